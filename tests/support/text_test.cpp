/*
 * Pins the text helpers on single code points and UTF-8 strings: white space, digits, lower
 * casing, decoding, cutting and percent encoding. Cutting and counting go by code point but
 * percent encoding by byte, so é is one character to first_chars and two escapes to
 * percent_encode.
 */
#include "support/text.hpp"

#include <gtest/gtest.h>

namespace support {
namespace {

TEST(Text, UnicodeWhiteSpace) {
  // U+001C and U+001F count as space here, though the Unicode White_Space property leaves them
  // out.
  for (char32_t cp :
       {U' ', U'\t', U'\n', U'\r', U'\v', U'\f', char32_t(0x1C), char32_t(0x1F), char32_t(0x85),
        char32_t(0xA0), char32_t(0x1680), char32_t(0x2000), char32_t(0x200A), char32_t(0x2028),
        char32_t(0x2029), char32_t(0x202F), char32_t(0x205F), char32_t(0x3000)})
    EXPECT_TRUE(is_space(cp)) << std::hex << static_cast<unsigned>(cp);
  for (char32_t cp :
       {U'a', U'0', char32_t(0x200B), char32_t(0xFEFF), char32_t(0x180E), char32_t(0)})
    EXPECT_FALSE(is_space(cp)) << std::hex << static_cast<unsigned>(cp);
}

TEST(Text, TrimAndSplitAtUnicodeWhiteSpace) {
  EXPECT_EQ(trim("  a b \t"), "a b");
  EXPECT_EQ(trim("\u00a0\u3000x\u2028"), "x");
  EXPECT_EQ(trim(" \n "), "");
  EXPECT_EQ(trim(""), "");
  // The two tabs make one break and the outer spaces make no empty parts, hence three parts.
  auto parts = split_ws("  one\u00a0two\t\tthree ");
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0], "one");
  EXPECT_EQ(parts[1], "two");
  EXPECT_EQ(parts[2], "three");
  EXPECT_TRUE(split_ws(" \t").empty());
}

TEST(Text, DecimalDigitsInTheUnicodeSense) {
  EXPECT_EQ(decimal_value(U'7'), 7);
  EXPECT_EQ(decimal_value(0x0663), 3);   // ARABIC-INDIC DIGIT THREE
  EXPECT_EQ(decimal_value(0xFF19), 9);   // FULLWIDTH DIGIT NINE
  EXPECT_EQ(decimal_value(0x1D7D8), 0);  // MATHEMATICAL DOUBLE-STRUCK DIGIT ZERO, after other runs
  EXPECT_EQ(decimal_value(0x1D7E1), 9);
  EXPECT_FALSE(decimal_value(0x00B2).has_value());  // superscript two is no decimal digit
  EXPECT_FALSE(decimal_value(U'x').has_value());
}

TEST(Text, LowerCasing) {
  EXPECT_EQ(lower("Bunga Merah.EPS"), "bunga merah.eps");
  EXPECT_EQ(lower("ÇAFÉ"), "çafé");
  // One code point lowers to two here, so the result can hold more characters than the input.
  EXPECT_EQ(lower("\u0130"), "i\u0307");
  EXPECT_EQ(lower("ΟΔΟΣ"), "\u03bf\u03b4\u03bf\u03c2");  // final sigma
  // This sigma opens its word, so it takes the ordinary form U+03C3, not the final U+03C2.
  EXPECT_EQ(lower("ΣΑ"), "\u03c3\u03b1");
}

TEST(Text, InvalidUtf8SurvivesARoundTrip) {
  // 0xff never occurs in UTF-8, and 0xc3 needs a continuation byte, which the bracket is not.
  // Decoding must keep both bytes in a form that encoding can turn back.
  std::string bad = "a\xff\xc3(b";
  EXPECT_FALSE(is_valid_utf8(bad));
  EXPECT_EQ(encode_utf8(decode_utf8(bad)), bad);
  EXPECT_TRUE(is_valid_utf8("héllo \U0001F600"));
}

TEST(Text, CharactersAreCodePoints) {
  EXPECT_EQ(first_chars("héllo", 2), "hé");
  EXPECT_EQ(first_chars("ab", 5), "ab");
  EXPECT_EQ(char_count("漢字\U0001F600"), 3u);
  EXPECT_EQ(latin1_to_utf8("caf\xe9"), "café");
}

TEST(Text, PercentEncodingKeepsOnlyLettersDigitsAndTheNamedBytes) {
  // The row with a NUL gives its length, as a view made from a plain literal would end before it.
  const struct {
    std::string_view in, plain, out;
  } cases[] = {
      {"Az09", "", "Az09"},
      {"a b\"<'>", "", "a%20b%22%3C%27%3E"},
      {"/home/x y/f.html", "-._~/", "/home/x%20y/f.html"},
      {"http://127.0.0.1:8000/?k=a&b", "-._~:/?=", "http://127.0.0.1:8000/?k=a%26b"},
      {"caf\xc3\xa9", "", "caf%C3%A9"},
      {std::string_view("\0\xff", 2), "", "%00%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode(c.in, c.plain), c.out) << c.in;
}

}  // namespace
}  // namespace support
