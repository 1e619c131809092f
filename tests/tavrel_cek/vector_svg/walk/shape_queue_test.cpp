// Shapes queued and measured in batches, on several threads, and paths measured ahead while the
// document is parsed, give the same record (or the same error) as shapes measured one by one as
// the walk meets them: the marks in the walk's order, the caps, the duplicates, the style that
// decides what an open path or a speck is, the matrix a path is drawn with wherever it is met,
// and the first fault of the document winning.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavrel_cek/vector_svg/measure_util.hpp"

using namespace svg_measure_test;
using tavrel_cek::vector_svg::detail::measure_bytes;
using tavrel_cek::vector_svg::detail::ShapeBatching;

namespace {

// The record's JSON, or "Kind: message" of the error.
std::string outcome(const std::string& bytes, const ShapeBatching& b) {
  // Only support::Error becomes text. An exception of another type leaves the function and fails
  // the running test, so it cannot pass for a matching result.
  try {
    return json_of(measure_bytes(bytes, b));
  } catch (const support::Error& e) {
    return e.kind() + ": " + e.what();
  }
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// n paths with a problem each, in turn: a stray point, an open filled path, a speck, an
// over-noded square, an open unpainted path, and a copy of the first square.
std::string many_problems(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    // x runs from 0 to 89 and y grows by one after each 90 paths, so path 95 starts at 5 1.
    // Starting points repeat only after 8100 paths, more than the calls here ask for. Each call
    // starts again at 0 0, so documents that join several calls hold the same paths again.
    const std::string x = std::to_string(i % 90), y = std::to_string(i / 90 % 90);
    switch (i % 6) {
      case 0:
        out += "<path d=\"M" + x + " " + y + "\"/>";
        break;
      case 1:
        out += "<path d=\"M" + x + " " + y + " l5 0 l0 5\"/>";
        break;
      case 2:
        // Closed, so its size of 0.01 is the problem and not its ends.
        out += "<path d=\"M" + x + " " + y + " l0.01 0 l0 0.01 z\"/>";
        break;
      case 3:
        // Thirty steps of 0.0001 cover 0.003 units in all before the two sides of 5, so more than
        // thirty points draw what three would.
        out += "<path d=\"M" + x + " " + y + repeat(" l0.0001 0", 30) + " l5 0 l0 5 z\"/>";
        break;
      case 4:
        out += "<path fill=\"none\" d=\"M" + x + " " + y + " l3 3\"/>";
        break;
      default:
        // The place is fixed, so paths 5, 11, 17 and so on have the same text, and each one after
        // the first is a duplicate.
        out += "<path d=\"M0 0 l5 0 l0 5 z\"/>";
    }
  }
  return out;
}

struct QueueCase {
  // Shown when a comparison fails, and also the key by which the second test looks a document up,
  // so a name changed here must be changed there too.
  const char* name;
  std::string svg;
  bool slow = false;  // measured in one of the batched ways only
};

std::vector<QueueCase> cases() {
  // The attribute alone, not the element, so each case can set it beside its own id, class or
  // transform. The square is 20 by 20 and closed.
  const std::string sq = "d=\"M10 10 h20 v20 h-20 z\"";
  // The sizes matter against the limits in the tests below: 2000 paths go past batches of 1, 7, 64
  // and 100 shapes but stay under 1 << 20, and 320 repeats go past the 300 entries a list keeps.
  // Where a fault such as 1e999 stands among the paths decides which error must come out.
  return {
      {"one path referenced by several uses",
       doc("<defs><path id=\"p\" " + sq +
           "/></defs><use href=\"#p\"/><use href=\"#p\" x=\"5\"/>"
           "<use xlink:href=\"#p\" x=\"5\"/><use href=\"#p\" transform=\"scale(2)\"/>")},
      {"paths in defs, symbol, clipPath and mask",
       doc("<defs><path id=\"a\" d=\"M1 1 l50 0\"/></defs><symbol id=\"s\"><path " + sq +
           "/></symbol><clipPath id=\"c\"><path " + sq + "/></clipPath><mask id=\"m\"><path " + sq +
           "/></mask><use href=\"#s\"/><use href=\"#a\"/><path clip-path=\"url(#c)\" " + sq +
           "/>")},
      {"transforms on groups and paths",
       doc("<g transform=\"translate(5 5) rotate(30)\"><path transform=\"scale(0.5 2)\" " + sq +
           "/><g transform=\"matrix(1 0 0 1 200 0)\"><path " + sq + "/></g></g>")},
      {"styles from a sheet decide fill and visibility",
       doc("<style>.o{fill:none;stroke:red}.h{visibility:hidden}#k{display:none}</style>"
           "<path class=\"o\" d=\"M1 1 l20 0 l0 20\"/><path d=\"M1 1 l20 0 l0 20\"/>"
           "<path class=\"h\" " +
           sq + "/><path id=\"k\" " + sq +
           "/>"
           "<path class=\"o\" d=\"M50 50 l0.01 0 l0 0.01 z\"/>")},
      {"path data with entities and character references",
       "<!DOCTYPE svg [<!ENTITY d \"M10 10 h20 v20 h-20\">]>" +
           doc("<path d=\"&d; z\"/><path d=\"&#77;5 5&#x20;l1 1\"/><path d=\"&d; z\"/>")},
      {"stray points and open paths past the cap",
       doc(repeat("<path d=\"M3 3\"/><path d=\"M1 1 l5 5\"/><path fill=\"none\" d=\"M1 1 l5 5\"/>",
                  320))},
      {"marks of many kinds across batches", doc(many_problems(2000))},
      {"one path of many subpaths",
       doc("<path d=\"" + repeat("M1 1 l4 0 l0 4 z M2 2 M5 5 l0.00001 0 ", 700) + "\"/>")},
      {"duplicates far apart", doc(repeat("<path " + sq +
                                              "/><rect width=\"3\" height=\"4\"/>"
                                              "<circle r=\"2\" cx=\"9\"/>",
                                          200))},
      {"a path whose arc flag cannot be read, after many shapes",
       doc(many_problems(500) + "<path d=\"M0 0 a1 1 0 1e999 0 5 5\"/>" + many_problems(50))},
      {"a bad transform after many shapes",
       doc(many_problems(500) + "<path transform=\"rotate(1e999)\" " + sq + "/>")},
      {"a bad arc flag before a bad transform",
       doc(many_problems(20) + "<path d=\"M0 0 a1 1 0 1e999 0 5 5\"/>" + many_problems(20) +
           "<path transform=\"rotate(1e999)\" " + sq + "/>")},
      {"a bad rect after many paths",
       doc(many_problems(300) + "<rect width=\"0\" x=\"q\"/>" + many_problems(300))},
      {"paths drawn again by uses, with and without a matrix of their own",
       doc(many_problems(40) + "<g id=\"grp\" transform=\"translate(3 4)\"><path id=\"q\" " + sq +
           "/>" + many_problems(10) + "</g><use href=\"#q\"/><use href=\"#q\" x=\"0\"/>" +
           "<use href=\"#grp\"/><use href=\"#grp\" transform=\"scale(1)\"/>" +
           "<g transform=\"translate(-3 -4)\"><use href=\"#q\"/></g>" + many_problems(10))},
      {"matrices from nested groups, an inner svg and overflowing numbers",
       doc("<g transform=\"matrix(1e308 0 0 1e308 0 0)\"><g transform=\"scale(10)\">" +
           many_problems(12) + "</g></g><svg x=\"5\"><g transform=\"skewX(30) rotate(10)\">" +
           many_problems(12) + "</g></svg><g transform=\"scale(0)\">" + many_problems(12) +
           "</g><g transform=\"scale(1 -1)\">" + many_problems(12) + "</g>")},
      {"duplicates whose path data differs only in white space",
       doc(many_problems(10) + "<path d=\"M0 0 l5 0 l0 5 z\"/>" + many_problems(10) +
           "<path d=\"M0  0 l5 0&#10; l0 5 z\"/><path d=\"M0 0\tl5 0 l0 5 z\"/>")},
      {"matrices of shapes and groups that come and go between paths",
       doc(repeat("<rect transform=\"translate(1 1)\" width=\"4\" height=\"4\"/>"
                  "<g transform=\"scale(2)\"><circle transform=\"rotate(5)\" r=\"3\"/>"
                  "<path d=\"M1 1 l5 0 l0 5\"/><g transform=\"scale(3)\"/></g>"
                  "<path transform=\"translate(4 0)\" d=\"M1 1 l0.01 0 l0 0.01 z\"/>"
                  "<g transform=\"rotate(7)\"><rect transform=\"scale(2)\" width=\"1\" "
                  "height=\"1\"/></g><path d=\"M2 2 l5 5\"/>",
                  150))},
      {"paths the walk never reaches, or reaches past the depth limit",
       doc("<text>" + many_problems(30) + "</text><defs>" + many_problems(30) + "</defs>" +
           repeat("<g>", 70) + many_problems(30) + repeat("</g>", 70) + many_problems(30))},
      {"path data in another namespace, empty data, a style sheet that sets a transform",
       doc("<style>path{transform:scale(3)}</style>" + many_problems(20) +
           "<path xmlns:q=\"urn:q\" q:d=\"M0 0 l9 9\" d=\"M1 1 l2 0\"/><path d=\"\"/>" +
           "<q:path xmlns:q=\"urn:q\" d=\"M0 0 l5 5\"/>" + many_problems(20))},
      {"a bad transform on a group above many paths",
       doc(many_problems(30) + "<g transform=\"skewY(1e999)\">" + many_problems(30) + "</g>")},
      {"a bad transform in defs above paths drawn elsewhere",
       doc("<defs><g transform=\"rotate(1e999)\"><path id=\"z\" " + sq + "/></g></defs>" +
           many_problems(30) + "<use href=\"#z\"/>")},
      {"a document cut short after many paths", doc(many_problems(3000)).substr(0, 90000)},
      {"a root that is not svg, holding many paths",
       "<g xmlns=\"http://www.w3.org/2000/svg\">" + many_problems(600) + "</g>"},
      {"a root without an artboard, holding many paths", doc(many_problems(600), "width=\"0\"")},
      {"use references that spend the work bound on points",
       doc("<defs><path id=\"p0\" d=\"M0 0" + repeat(" l0.5 0.5", 2100) + "\"/>" +
           [] {
             // Each group uses the one before it twice, so the work doubles at each level: p1
             // reaches the path p0 twice, p2 four times and p13 2^13 = 8192 times. With the 2101
             // points of p0 that would be 17,211,392 points from a short document. The loop starts
             // at 1 because p0 is the path itself.
             std::string g;
             for (int i = 1; i <= 13; ++i)
               g += "<g id=\"p" + std::to_string(i) + "\"><use href=\"#p" + std::to_string(i - 1) +
                    "\"/><use href=\"#p" + std::to_string(i - 1) + "\"/></g>";
             return g;
           }() +
           "</defs><use href=\"#p13\"/>" + many_problems(10)),
       true},
  };
}

}  // namespace

TEST(SvgShapeQueue, BatchesGiveTheSameRecordAsShapesOneByOne) {
  // A slow case is measured with the entry at index 2 alone, so an entry put in before it changes
  // which one that is. Fields not named keep the defaults of ShapeBatching. The size_t in the
  // shift is needed because 1 << 40 does not fit a 32-bit int.
  const std::vector<ShapeBatching> ways = {
      // Batches of one shape, of a few, of whatever fits in a few hundred bytes, all at once;
      // on several threads but for the first and the last.
      {.queued = true, .shapes = 1, .bytes = 1 << 20, .side_by_side_from = size_t{1} << 40},
      {.queued = true, .shapes = 7, .bytes = 1 << 20, .side_by_side_from = 0},
      {.queued = true, .shapes = 100, .bytes = 2000, .side_by_side_from = 0},
      {.queued = true, .shapes = 1 << 20, .bytes = 1 << 30, .side_by_side_from = 0},
      {.queued = true, .shapes = 64, .bytes = 1 << 30, .side_by_side_from = size_t{1} << 40},
      // Every path measured ahead one at a time, in batches of a few or of a few bytes, and in
      // batches while the walk queues the rest.
      {.ahead = true, .ahead_paths = 1, .ahead_bytes = 1 << 20, .ahead_every_path = true},
      {.ahead = true, .ahead_paths = 5, .ahead_bytes = 64, .ahead_every_path = true},
      {.queued = true,
       .shapes = 7,
       .bytes = 1 << 20,
       .side_by_side_from = 0,
       .ahead = true,
       .ahead_paths = 3,
       .ahead_bytes = 1 << 20,
       .ahead_every_path = true},
      // Only the paths whose data outweighs their entry.
      {.ahead = true, .ahead_paths = 2, .ahead_bytes = 1 << 20},
  };
  for (const QueueCase& c : cases()) {
    const std::string one_by_one = outcome(c.svg, ShapeBatching{});
    // A record and an error both give some text. ASSERT ends the whole test here, since the
    // comparisons below need a reference.
    ASSERT_FALSE(one_by_one.empty()) << c.name;
    // For a slow case k takes only the value 2; for the others it runs over all nine ways, and
    // EXPECT lets the rest run after a mismatch.
    for (size_t k = c.slow ? 2 : 0; k < (c.slow ? 3 : ways.size()); ++k)
      EXPECT_EQ(outcome(c.svg, ways[k]), one_by_one) << c.name << ", way " << k;
  }
}

// The cases above do show what they claim: the caps are reached, the errors are the first ones.
TEST(SvgShapeQueue, CasesReachWhatTheyTest) {
  const std::vector<QueueCase> all = cases();
  auto find = [&all](const char* name) {
    for (const QueueCase& c : all)
      if (std::string(c.name) == name) return c.svg;
    // A name that matches no case hands an empty document to the checks.
    return std::string();
  };
  // Each of the 320 repeats holds one stray point, one open filled path and one open path without
  // fill. The two lists stop at 300 entries while the plain count goes on to 320.
  const tavrel_cek::SvgFacts capped = facts(find("stray points and open paths past the cap"));
  EXPECT_EQ(capped.stray.size(), 300u);
  EXPECT_EQ(capped.open_filled.size(), 300u);
  EXPECT_EQ(capped.open_stroked, 320);
  // Of the 2000 paths 333 are specks, 333 are over-noded and 333 are copies of one outline, so
  // each of the three lists must hold something.
  const tavrel_cek::SvgFacts many = facts(find("marks of many kinds across batches"));
  EXPECT_FALSE(many.specks.empty());
  EXPECT_FALSE(many.overnoded.empty());
  EXPECT_FALSE(many.duplicates.empty());
  EXPECT_NE(error_of(find("a path whose arc flag cannot be read, after many shapes")), "");
  // This document has both faults. Getting the same error as the document with the bad arc alone
  // shows that the fault met first is the one reported.
  EXPECT_EQ(error_of(find("a bad arc flag before a bad transform")),
            error_of(find("a path whose arc flag cannot be read, after many shapes")));
  EXPECT_NE(error_of(find("a bad transform after many shapes")), "");
  EXPECT_NE(error_of(find("a bad rect after many paths")), "");
  EXPECT_NE(error_of(find("use references that spend the work bound on points")), "");
  // The use visits the path z itself and not the group around it in defs, so the group's
  // unreadable angle is no error here and the document is measured with its one use.
  EXPECT_EQ(facts(find("a bad transform in defs above paths drawn elsewhere")).uses, 1);
  // The reference has one plain copy where the case has three spellings of it. The difference of 2
  // shows that a double blank, a tab or a line break from a character reference does not make a
  // path distinct.
  EXPECT_EQ(facts(find("duplicates whose path data differs only in white space")).duplicates.size(),
            facts(doc(many_problems(10) + "<path d=\"M0 0 l5 0 l0 5 z\"/>" + many_problems(10)))
                    .duplicates.size() +
                2);
  EXPECT_NE(error_of(find("a bad transform on a group above many paths")), "");
  // The 500 over-noded paths alone hold 150,000 characters of small steps, so the cut at 90000
  // falls among the paths and the root is left unclosed. rfind with position 0 tests only the
  // start of the text.
  EXPECT_EQ(error_of(find("a document cut short after many paths")).rfind("ParseError", 0), 0u);
  EXPECT_NE(error_of(find("a root that is not svg, holding many paths")), "");
  EXPECT_NE(error_of(find("a root without an artboard, holding many paths")), "");
}
