// Duplicate shapes: the keys of documents, and the white-space rule of their geometry texts.
#include "tavrel_cek/vector_svg/walk/duplicates.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tavrel_cek/vector_svg/measure_util.hpp"

using namespace svg_measure_test;

namespace {

// n rects, each with a transform of its own, then copies of the last `copies` of them: the matrix
// table has grown many times before the copies come.
std::string many_moved_rects(int n, int copies) {
  auto rect = [](int i) {
    return "<rect width=\"1\" height=\"1\" transform=\"translate(" + std::to_string(i % 97) + " " +
           std::to_string(i / 97) + ")\"/>";
  };
  std::string out;
  for (int i = 0; i < n; ++i) out += rect(i);
  for (int i = n - copies; i < n; ++i) out += rect(i);
  return out;
}

}  // namespace

TEST(SvgDuplicates, KeysOfDocuments) {
  const std::string d = "<path d=\"M0 0 L10 10\" stroke=\"red\"/>";
  run({
      {"three equal paths", d + d + d,
       "shapes=3 subpaths=3 anchors=6 open_filled=3 strokes=3 duplicates=2"},
      {"ids do not matter beside path data",
       "<path id=\"a\" d=\"M0 0 L10 10\"/><path id=\"b\" d=\"M0  0&#10; L10 10\"/>",
       "shapes=2 subpaths=2 anchors=4 open_filled=2 duplicates=1"},
      {"a leading blank makes a difference", "<path d=\"M0 0 L10 10\"/><path d=\" M0 0 L10 10\"/>",
       "shapes=2 subpaths=2 anchors=4 open_filled=2"},
      {"Unicode white space is white space",
       "<path d=\"M0 0 L10 10\"/><path d=\"M0\u00a00\u3000L10\u2003 10\"/>",
       "shapes=2 subpaths=2 anchors=4 open_filled=2 duplicates=1"},
      {"point lists too", "<polygon points=\"0,0 5,5 0,5\"/><polygon points=\"0,0  5,5\t0,5\"/>",
       "shapes=2 subpaths=2 anchors=6 duplicates=1"},
      {"other shapes compare all their attributes, in any order",
       "<rect width=\"10\" height=\"10\"/><rect height=\"10\" width=\"10\"/>"
       "<rect id=\"a\" width=\"10\" height=\"10\"/><rect id=\"b\" width=\"10\" height=\"10\"/>",
       "shapes=4 subpaths=4 anchors=16 duplicates=1"},
      {"the paints count, lower-cased",
       "<path d=\"M0 0h5v5z\" fill=\"RED\"/><path d=\"M0 0h5v5z\" style=\"fill: red\"/>"
       "<path d=\"M0 0h5v5z\" fill=\"blue\"/><path d=\"M0 0h5v5z\" fill=\"blue\" stroke=\"red\"/>",
       "shapes=4 subpaths=4 anchors=12 strokes=1 duplicates=1"},
      {"and the matrix",
       "<path d=\"M0 0h5v5z\"/><g transform=\"translate(0 0)\"><path d=\"M0 0h5v5z\"/></g>"
       "<path d=\"M0 0h5v5z\" transform=\"translate(1)\"/>",
       "shapes=3 subpaths=3 anchors=9 duplicates=1"},
      {"a hidden shape never becomes the first of a pair",
       "<path d=\"M0 0h5v5z\" display=\"none\"/><path d=\"M0 0h5v5z\"/>",
       "shapes=2 subpaths=2 anchors=6 hidden=1"},
      {"0 and -0 in a matrix are equal",
       "<path d=\"M0 0h5v5z\" transform=\"matrix(0 0 0 1 0 0)\"/>"
       "<path d=\"M0 0h5v5z\" transform=\"matrix(-0 0 0 1 0 0)\"/>",
       "shapes=2 subpaths=2 anchors=6 specks=2 duplicates=1"},
      {"a matrix holding a NaN equals none, not even itself",
       "<g transform=\"translate(1e999)\"><path d=\"M0 0h5v5z\"/><path d=\"M0 0h5v5z\"/></g>",
       "shapes=2 subpaths=2 anchors=8"},
      {"many shapes, each with its own matrix, and their copies", many_moved_rects(3000, 200),
       "shapes=3200 subpaths=3200 anchors=12800 duplicates=200"},
      {"nor does an unpainted one",
       "<path d=\"M0 0h5v5z\" fill=\"none\"/><path d=\"M0 0h5v5z\" fill=\"none\"/>",
       "shapes=2 subpaths=2 anchors=6 hidden=2"},
  });
}

TEST(SvgDuplicates, WhiteSpaceRunsOfGeometryTexts) {
  using tavrel_cek::vector_svg::detail::collapse_space;
  using tavrel_cek::vector_svg::detail::needs_collapse;
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"M0 0", "M0 0"},
      {"M0  0", "M0 0"},
      {" \t\n\r M0", " M0"},
      {"M0\u00a0\u3000\u20030", "M0 0"},  // Unicode white space, of two and three bytes
      {"\u00a0", " "},
      {"\u00e9\u00a0\u00e9", "\u00e9 \u00e9"},
      {"caf\u00e9 0", "caf\u00e9 0"},
      {"\x01x", "\x01x"},
      {"1234567 8 0", "1234567 8 0"},  // blanks on both sides of an eight-byte boundary
      {"1234567  8", "1234567 8"},     // two blanks across it
      {"12345678 ", "12345678 "},
      {"1234567\t8", "1234567 8"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(collapse_space(in), want);
    if (collapse_space(in) != in) {
      EXPECT_TRUE(needs_collapse(in));
    }
  }
  // Over printable ASCII and blanks the answer is exact, at every place of the words read at once.
  std::mt19937 rng(7);
  for (int round = 0; round < 20000; ++round) {
    std::string s(rng() % 40, 'a');
    for (char& c : s) c = rng() % 3 == 0 ? ' ' : static_cast<char>('!' + rng() % 94);
    ASSERT_EQ(needs_collapse(s), collapse_space(s) != s) << '"' << s << '"';
  }
  // With other white space, control and non-ASCII bytes it may say yes, never a wrong no.
  const std::string pieces[] = {"a", " ", "\t", "\n", "\x01", "\u00e9", "\u3000", "\u00a0"};
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    for (int k = static_cast<int>(rng() % 20); k > 0; --k) s += pieces[rng() % std::size(pieces)];
    if (!needs_collapse(s)) {
      ASSERT_EQ(collapse_space(s), s) << '"' << s << '"';
    }
  }
}
