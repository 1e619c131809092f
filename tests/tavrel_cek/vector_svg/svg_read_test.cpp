/*
 * Pins, to the last bit, how SVG attribute text becomes numbers: tag names, lengths, plain numbers
 * and transform lists, along with the constant tables behind them. The larger tests loop over
 * input and expected pairs, with SCOPED_TRACE naming the input that failed. Doubles are compared
 * with plain equality, so a change in the order of arithmetic can break a case, and NaN needs
 * std::isnan. Unusable input either yields a fallback value or throws, and error_of turns what was
 * thrown into a string to compare.
 */
#include "tavrel_cek/vector_svg/svg_read.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "svg_test_util.hpp"

namespace tavrel_cek::vector_svg {
namespace {

using detail::apply;
using detail::length;
using detail::mul;
using detail::num;
using testing::error_of;

// Expected wherever text such as 1e999 exceeds the range of a double; infinity equals itself, so
// EXPECT_EQ works on it.
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(SvgConstants, NamesAndFactors) {
  EXPECT_EQ(SVG_NS, "{http://www.w3.org/2000/svg}");
  EXPECT_EQ(XLINK, "{http://www.w3.org/1999/xlink}href");
  EXPECT_TRUE(NON_RENDERED.contains("clipPath"));
  EXPECT_TRUE(NON_RENDERED.contains("desc"));
  EXPECT_FALSE(NON_RENDERED.contains("clippath"));
  EXPECT_FALSE(NON_RENDERED.contains("g"));
  EXPECT_TRUE(SHAPES.contains("polygon"));
  EXPECT_FALSE(SHAPES.contains("text"));
  EXPECT_TRUE(INHERITED.contains("visibility"));
  EXPECT_FALSE(INHERITED.contains("opacity"));
  EXPECT_EQ(MAX_MARKS, 300u);
  EXPECT_EQ(IDENT, (Matrix{1, 0, 0, 1, 0, 0}));
  // Returns -1.0 for a unit missing from the table, a value no expected factor has, so a dropped
  // entry fails instead of passing as 1.0.
  auto factor = [](std::string_view u) {
    for (auto [k, v] : UNIT_PX)
      if (k == u) return v;
    return -1.0;
  };
  // Factors are pixels at 96 to the inch: a point is 96/72 and a millimetre 96/25.4, each as the
  // nearest double.
  EXPECT_EQ(factor("pt"), 1.3333333333333333);
  EXPECT_EQ(factor("mm"), 3.7795275590551185);
  EXPECT_EQ(factor("cm"), 37.79527559055118);
  EXPECT_EQ(factor("pc"), 16.0);
  EXPECT_EQ(factor("in"), 96.0);
  EXPECT_EQ(factor(""), 1.0);
}

TEST(SvgTag, LocalName) {
  EXPECT_EQ(detail::tag(testing::element("{http://www.w3.org/2000/svg}rect")), "rect");
  EXPECT_EQ(detail::tag(testing::element("rect")), "rect");
  // Only the first closing brace ends the namespace; later ones stay in the name.
  EXPECT_EQ(detail::tag(testing::element("{a}b}c")), "b}c");
}

// An empty `want` means that no length can be read, which differs from 0.0. `ref` is what a
// percentage is taken of, and rows that leave it out pass none.
struct LengthCase {
  const char* in;
  std::optional<double> want;
  std::optional<double> ref = std::nullopt;
};

TEST(SvgLength, Table) {
  const LengthCase cases[] = {
      {"", std::nullopt},
      {"0", 0.0},
      {"12", 12.0},
      {"12px", 12.0},
      {"12PX", 12.0},
      {"12 px", 12.0},
      {"  12", 12.0},
      {"\u00a0\u300012", 12.0},  // Unicode white space
      {"1in", 96.0},
      {"72pt", 96.0},
      {"2pc", 32.0},
      {"10mm", 37.795275590551185},
      {"1cm", 37.79527559055118},
      {"2em", 2.0},
      {"3ex", 3.0},
      {"-5", -5.0},
      {"+5", 5.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"1e2", 100.0},
      {"1E2px", 100.0},
      {"1e-3mm", 0.0037795275590551186},
      {"10px 20px", 10.0},
      {"1e3.5", 1000.0},
      {"1e", 1.0},  // no exponent without a digit: the e is the unit
      {"1e999", kInf},
      {"\u0661\u0662px", 12.0},  // Arabic-Indic digits
      {"\uff11in", 96.0},        // fullwidth digit
      {"1ptx", 1.0},             // unknown units count 1.0
      {"1pt\u212a", 1.0},        // the Kelvin sign is a unit letter, so the unit is no longer pt
      {"50%\u212a", 50.0},
      {"50%%", 50.0},
      {"50%", std::nullopt},
      {"50 %", std::nullopt},
      {"50%", 100.0, 200.0},
      {"50 %", 100.0, 200.0},
      {"50%", std::nullopt, 0.0},
      {"auto", std::nullopt},
      {"-", std::nullopt},
      {"+-5", std::nullopt},
      {"e5", std::nullopt},
      {"%5", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // A percentage needs a nonzero reference: 50% of 200 gives 100, while a reference of 0 gives
    // no length, just as a missing one does. The percent sign counts only as the whole unit, so
    // 50%% falls under the unknown units and stays 50.
    EXPECT_EQ(length(std::string_view(c.in), c.ref), c.want);
  }
  // The cast selects the pointer overload; a null pointer reads like the empty string.
  EXPECT_EQ(length(static_cast<const std::string_view*>(nullptr)), std::nullopt);
}

TEST(SvgLength, MalformedNumberIsValueErrorQuotingTheValue) {
  // The first 39 characters are ASCII and each é takes two bytes, so 40 characters are 41 bytes.
  // That is why the expected text keeps substr(0, 41) and drops the second é.
  const std::string long_value = "1.2.3" + std::string(34, '4') + "\u00e9\u00e9";
  const std::pair<std::string, std::string> cases[] = {
      {"1.2.3", "\"1.2.3\""},
      {".", "\".\""},
      {"1..5", "\"1..5\""},
      {".e5", "\".e5\""},
      {"1.5.px", "\"1.5.px\""},
      {" -..1e2mm", "\" -..1e2mm\""},
      // Cut after 40 characters, never inside one.
      {long_value, "\"" + long_value.substr(0, 41) + "\u2026\""},
  };
  for (const auto& [in, quoted] : cases) {
    SCOPED_TRACE(in);
    // error_of gives an empty string when nothing is thrown, so a value that is wrongly accepted
    // fails here too.
    EXPECT_EQ(error_of([&] { length(std::string_view(in)); }),
              "ValueError: panjang " + quoted + " bukan angka");
  }
}

TEST(SvgNum, Table) {
  const std::pair<const char*, double> cases[] = {
      {"", 1.0},     {"%", 1.0},         {"abc", 1.0},    {"0.5", 0.5},  {"50%", 0.5},
      {"50 %", 0.5}, {"50%%", 0.5},      {"1e-1", 0.1},   {"inf", kInf}, {"-Infinity", -kInf},
      {"1_0", 10.0}, {"1_0.2_5", 10.25}, {"1__0", 1.0},   {"_1", 1.0},   {"1_", 1.0},
      {" 2 ", 2.0},  {"\u00a02", 2.0},   {"\u0663", 3.0}, {"5.", 5.0},   {".5", 0.5},
      {".", 1.0},    {"1e", 1.0},        {"0x10", 1.0},   {"1 2", 1.0},  {"+.5e1", 5.0},
  };
  for (auto [in, want] : cases) {
    SCOPED_TRACE(in);
    // Unlike length, num answers malformed text with its default instead of throwing: "." gives
    // 1.0 here but a ValueError there. Underscores are accepted only singly between digits, so 1_0
    // is 10 while 1__0 falls back.
    EXPECT_EQ(num(std::string_view(in)), want);
  }
  EXPECT_EQ(num(static_cast<const std::string_view*>(nullptr)), 1.0);
  // The second argument replaces the default of 1.0.
  EXPECT_EQ(num(std::string_view("x"), 0.25), 0.25);
  EXPECT_TRUE(std::isnan(num(std::string_view("NaN"))));
}

TEST(SvgMatrix, ProductAppliesRightFactorFirst) {
  Matrix t{1, 0, 0, 1, 10, 20}, s{2, 0, 0, 2, 0, 0};
  // The scale acts first: (1, 1) becomes (2, 2), then the translation moves it to (12, 22). With
  // the factors swapped, the offset itself is doubled to (20, 40).
  Matrix m = mul(t, s);
  EXPECT_EQ(m, (Matrix{2, 0, 0, 2, 10, 20}));
  EXPECT_EQ(apply(m, 1, 1), (Point{12, 22}));
  EXPECT_EQ(mul(s, t), (Matrix{2, 0, 0, 2, 20, 40}));
}

TEST(SvgTransform, Table) {
  // The cosine of 90 degrees in doubles: pi/2 is not exactly representable, so a tiny residue
  // remains where 0 would be expected.
  const double c90 = 6.123233995736766e-17;
  const std::pair<const char*, Matrix> cases[] = {
      {"", IDENT},
      {"   ", IDENT},
      {"translate(10)", {1, 0, 0, 1, 10, 0}},
      {"translate(10,20) scale(2)", {2, 0, 0, 2, 10, 20}},
      {"translate(10,20), scale(2)", {2, 0, 0, 2, 10, 20}},
      {"scale(2)", {2, 0, 0, 2, 0, 0}},
      {"scale(2 3)", {2, 0, 0, 3, 0, 0}},
      {"translate()", IDENT},
      {"scale()", IDENT},
      {"rotate()", IDENT},
      {"rotate(90)", {c90, 1, -1, c90, 0, 0}},
      {"rotate(90 10 10)", {c90, 1, -1, c90, 20, 0}},
      {"rotate(90 10)", {c90, 1, -1, c90, 0, 0}},
      {"rotate(90 10 10 10)", {c90, 1, -1, c90, 0, 0}},
      {"skewX(45)", {1, 0, 0.9999999999999999, 1, 0, 0}},
      {"skewY(45)", {1, 0.9999999999999999, 0, 1, 0, 0}},
      {"matrix(1,2,3,4,5,6)", {1, 2, 3, 4, 5, 6}},
      {"matrix(1 0 0 1 5) translate(3)", {1, 0, 0, 1, 3, 0}},
      {"matrix(1 0 0 1 5 6 7)", IDENT},
      {"Scale(2)", IDENT},
      {"skewx(30)", IDENT},
      {"translateX(5)", IDENT},
      {"scaleY(2) rotateZ(9) matrix3d(1,2,3,4,5,6)", IDENT},
      {"translate(1.5.5)", {1, 0, 0, 1, 1.5, 0.5}},
      {"translate(-.5-.5)", {1, 0, 0, 1, -0.5, -0.5}},
      {"translate (4 5)", {1, 0, 0, 1, 4, 5}},
      {"translate\u3000(4 5)", {1, 0, 0, 1, 4, 5}},
      {"translate(1 2 scale(2))", {1, 0, 0, 1, 1, 2}},
      {"translate(1px, 2e1)", {1, 0, 0, 1, 1, 20}},
      {"xtranslate(3)", {1, 0, 0, 1, 3, 0}},
      {"translate rotate translate(7)", {1, 0, 0, 1, 7, 0}},
      {"translate(3", IDENT},
      {") translate(3) (", {1, 0, 0, 1, 3, 0}},
      {"translate(\u0662 \u0663)", {1, 0, 0, 1, 2, 3}},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    // Argument counts decide much of the table. rotate uses a centre only with exactly three
    // numbers, so two or four turn about the origin, and matrix without exactly six has no effect.
    // About (10, 10), a quarter turn carries the origin to (20, 0), hence that offset.
    EXPECT_EQ(parse_transform(std::string_view(in)), want);
  }
  EXPECT_EQ(parse_transform("rotate(45deg)"), parse_transform("rotate(45)"));
  // Without this line, the comparison above would also hold if both strings were ignored and gave
  // the identity.
  EXPECT_NE(parse_transform("rotate(45)"), IDENT);
  EXPECT_EQ(parse_transform(static_cast<const std::string_view*>(nullptr)), IDENT);
}

TEST(SvgTransform, InfiniteNumbersPassThrough) {
  // translate takes them without error; the product then holds inf and NaN entries.
  Matrix m = parse_transform("translate(1e999)");
  EXPECT_EQ(m[4], kInf);
  // The y offset comes from multiplying the infinite x offset by a zero matrix entry, which is
  // NaN.
  EXPECT_TRUE(std::isnan(m[5]));
  Matrix s = parse_transform("scale(-1e999)");
  EXPECT_EQ(s[0], -kInf);
}

TEST(SvgTransform, RotationAboutCentre) {
  Matrix m = parse_transform("rotate(90 10 10)");
  // The point lies 10 to the right of the centre and lands 10 further along y. The excess in x
  // comes from the cosine residue times 20, about 1.2e-15.
  EXPECT_EQ(apply(m, 20, 10), (Point{10.000000000000002, 20.0}));
}

TEST(SvgTransform, ListComposesFromTheLeft) {
  // The last function moves a point first.
  Matrix m = parse_transform("translate(5 0) scale(2)");
  // (1, 1) is doubled to (2, 2) and then shifted by 5 to (7, 2).
  EXPECT_EQ(apply(m, 1, 1), (Point{7, 2}));
  EXPECT_EQ(parse_transform("scale(2) translate(5 0)"), (Matrix{2, 0, 0, 2, 10, 0}));
}

TEST(SvgTransform, InfiniteAngleIsValueError) {
  const std::pair<const char*, const char*> cases[] = {
      {"rotate(1e999)", "rotate"},
      {"skewX(1e999)", "skewX"},
      {"skewY(-1e999)", "skewY"},
      {"rotate(-1e999 1 2)", "rotate"},
      {"translate(1) rotate(1e999)", "rotate"},
  };
  for (auto [s, function] : cases) {
    SCOPED_TRACE(s);
    // The message names the function holding the infinite angle, even when a valid one precedes it
    // in the list.
    EXPECT_EQ(error_of([&] { parse_transform(s); }),
              std::string("ValueError: sudut ") + function +
                  " pada transform terlalu besar untuk dihitung");
  }
  // A huge finite angle is fine.
  EXPECT_NO_THROW(parse_transform("rotate(1e308)"));
}

}  // namespace
}  // namespace tavrel_cek::vector_svg
