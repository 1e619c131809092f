/*
 * These tests check the six-number matrices and the reader that turns a transform list into one of
 * them. A matrix {a, b, c, d, e, f} sends (x, y) to (a*x + c*y + e, b*x + d*y + f), and the
 * functions of a list are multiplied from left to right. Most results are compared exactly, so the
 * expected values include the rounding of the floating point steps.
 */
#include "tavrel_cek/vector_svg/reading/transform.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "svg_test_util.hpp"

namespace tavrel_cek::vector_svg {
namespace {

using detail::apply;
using detail::mul;
using testing::error_of;

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(SvgMatrix, Identity) {
  EXPECT_EQ(IDENT, (Matrix{1, 0, 0, 1, 0, 0}));
  EXPECT_EQ(apply(IDENT, 3, -4), (Point{3, -4}));
}

TEST(SvgMatrix, ProductAppliesRightFactorFirst) {
  // With t on the left, (1,1) is first scaled to (2,2) and then moved to (12,22). In the other
  // order the shift is scaled too, and (10,20) becomes (20,40).
  Matrix t{1, 0, 0, 1, 10, 20}, s{2, 0, 0, 2, 0, 0};
  Matrix m = mul(t, s);
  EXPECT_EQ(m, (Matrix{2, 0, 0, 2, 10, 20}));
  EXPECT_EQ(apply(m, 1, 1), (Point{12, 22}));
  EXPECT_EQ(mul(s, t), (Matrix{2, 0, 0, 2, 20, 40}));
}

TEST(SvgTransform, Table) {
  // The cosine of 90 degrees in double arithmetic: pi/2 has no exact double, so the result is not
  // quite zero.
  const double c90 = 6.123233995736766e-17;
  // A function counts only with a fitting number of values: matrix needs exactly six and otherwise
  // changes nothing, and rotate uses a centre only with exactly three. Names keep their letter
  // case but may follow other letters, as in "xtranslate". For rotate(90 10 10), the centre 10
  // plus the rotated offset 10 gives e = 20, and f = 10 - 10 = 0.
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
    EXPECT_EQ(parse_transform(std::string_view(in)), want);
  }
  EXPECT_EQ(parse_transform("rotate(45deg)"), parse_transform("rotate(45)"));
  // Without this check the line above would also pass if both texts gave the identity.
  EXPECT_NE(parse_transform("rotate(45)"), IDENT);
  EXPECT_EQ(parse_transform(static_cast<const std::string_view*>(nullptr)), IDENT);
}

TEST(SvgTransform, InfiniteNumbersPassThrough) {
  // translate takes them without error; the product then holds inf and NaN entries.
  Matrix m = parse_transform("translate(1e999)");
  EXPECT_EQ(m[4], kInf);
  // Multiplying with the identity adds 0 * inf to the last entry, which is NaN. NaN never equals
  // itself, so isnan is needed here.
  EXPECT_TRUE(std::isnan(m[5]));
  Matrix s = parse_transform("scale(-1e999)");
  EXPECT_EQ(s[0], -kInf);
}

TEST(SvgTransform, RotationAboutCentre) {
  Matrix m = parse_transform("rotate(90 10 10)");
  // The point lies 10 to the right of the centre and turns to 10 below it in y-down terms,
  // (10,20). The tiny excess in x comes from the cosine that is not quite zero, times 20.
  EXPECT_EQ(apply(m, 20, 10), (Point{10.000000000000002, 20.0}));
}

TEST(SvgTransform, ListComposesFromTheLeft) {
  // The last function moves a point first.
  Matrix m = parse_transform("translate(5 0) scale(2)");
  // (1,1) is doubled to (2,2) and then shifted to (7,2). In the reversed list below, the shift of
  // 5 is doubled to 10.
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
    // The message names the function that has the infinite angle, even when a valid one stands
    // before it in the list.
    EXPECT_EQ(error_of([&] { parse_transform(s); }),
              std::string("ValueError: sudut ") + function +
                  " pada transform terlalu besar untuk dihitung");
  }
  // A huge finite angle is fine.
  EXPECT_NO_THROW(parse_transform("rotate(1e308)"));
}

}  // namespace
}  // namespace tavrel_cek::vector_svg
