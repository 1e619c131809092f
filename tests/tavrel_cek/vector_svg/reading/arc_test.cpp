#include "tavrel_cek/vector_svg/reading/arc.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "svg_test_util.hpp"

namespace tavrel_cek::vector_svg {
namespace {

using testing::error_of;

// The samples of one arc; an infinite rotation gives none.
std::vector<Point> arc_points(double x1, double y1, double rx, double ry, double phi, double fa,
                              double fs, double x2, double y2, int n = 12) {
  std::vector<Point> out;
  const auto result = detail::append_arc_points(out, x1, y1, rx, ry, phi, fa, fs, x2, y2, n);
  EXPECT_EQ(result == detail::ArcResult::infinite_rotation, out.empty());
  return out;
}

struct ArcCase {
  double x1, y1, rx, ry, phi, fa, fs, x2, y2;
  Point sixth, twelfth;
};

// Exact samples: every step evaluated left to right in double precision.
TEST(ArcPoints, Samples) {
  const ArcCase cases[] = {
      {0, 0, 5, 5, 0, 0, 0, 10, 0, {5.0, 5.0}, {10.0, 0.0}},
      {0, 0, 5, 5, 0, 0, 1, 10, 0, {4.999999999999999, -5.0}, {10.0, -1.2246467991473533e-15}},
      // Radii too small for the chord are scaled up (here by 5).
      {0, 0, 1, 1, 0, 0, 0, 10, 0, {5.0, 5.0}, {10.0, 0.0}},
      {0, 0, 5, 5, 0, 0, 0, 6, 0, {3.0000000000000004, 1.0}, {6.0, -4.440892098500626e-16}},
      {0, 0, 5, 5, 0, 1, 0, 6, 0, {2.999999999999999, 9.0}, {6.0, 4.440892098500626e-16}},
      {0, 0, 5, 5, 0, 1, 1, 6, 0, {2.999999999999999, -9.0}, {6.0, -4.440892098500626e-16}},
      {0, 0, 5, 5, 0, 0, 1, 6, 0, {3.0000000000000004, -1.0}, {6.0, 4.440892098500626e-16}},
      {40, 50, 10, 10, 0, 0, 0, 50, 60, {42.928932188134524, 57.071067811865476}, {50.0, 60.0}},
      {10,
       20,
       3,
       7,
       0.5,
       1,
       0,
       -4,
       9,
       {13.374889725124294, -3.176387197638487},
       {-3.9999999999999973, 8.999999999999995}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.x1 << "," << c.y1 << " r " << c.rx << "," << c.ry << " flags " << c.fa << c.fs
                 << " to " << c.x2 << "," << c.y2);
    auto s = arc_points(c.x1, c.y1, c.rx, c.ry, c.phi, c.fa, c.fs, c.x2, c.y2);
    ASSERT_EQ(s.size(), 12u);
    EXPECT_EQ(s[5], c.sixth);
    EXPECT_EQ(s[11], c.twelfth);
  }
}

TEST(ArcPoints, QuarterArcOfACircle) {
  const std::vector<Point> want = {
      {40.0855513862619, 51.305261922200515}, {40.34074173710932, 52.58819045102521},
      {40.76120467488713, 53.8268343236509},  {41.33974596215561, 55.0},
      {42.06646659708765, 56.08761429008721}, {42.928932188134524, 57.071067811865476},
      {43.9123857099128, 57.93353340291235},  {45.0, 58.66025403784438},
      {46.1731656763491, 59.23879532511287},  {47.411809548974794, 59.65925826289068},
      {48.694738077799485, 59.9144486137381}, {50.0, 60.0}};
  EXPECT_EQ(arc_points(40, 50, 10, 10, 0, 0, 0, 50, 60), want);
}

TEST(ArcPoints, FlagsAndSigns) {
  // Flags other than 0 and 1 compare as they come: 2 differs from 1, so the centre keeps its side.
  EXPECT_EQ(arc_points(0, 0, 5, 5, 0, 2, 1, 6, 0), arc_points(0, 0, 5, 5, 0, 0, 1, 6, 0));
  EXPECT_NE(arc_points(0, 0, 5, 5, 0, 2, 1, 6, 0), arc_points(0, 0, 5, 5, 0, 1, 1, 6, 0));
  // Any nonzero sweep flag sweeps positively.
  EXPECT_EQ(arc_points(0, 0, 5, 5, 0, 0, -3, 6, 0), arc_points(0, 0, 5, 5, 0, 0, 1, 6, 0));
  EXPECT_EQ(arc_points(0, 0, -5, -5, 0, 1, 0, 6, 0), arc_points(0, 0, 5, 5, 0, 1, 0, 6, 0));
  auto n = arc_points(0, 0, 5, 5, 0, 0, 0, 10, 0, 4);
  EXPECT_EQ(n.size(), 4u);
  EXPECT_EQ(n[1], (Point{5.0, 5.0}));
}

TEST(ArcPoints, Degenerate) {
  const std::vector<Point> end = {{7, 8}};
  EXPECT_EQ(arc_points(0, 0, 0, 5, 0, 0, 0, 7, 8), end);
  EXPECT_EQ(arc_points(0, 0, 5, -0.0, 0, 0, 0, 7, 8), end);
  EXPECT_EQ(arc_points(7, 8, 5, 5, 0, 1, 1, 7, 8), end);
  // Degenerate arcs never look at the rotation.
  EXPECT_EQ(arc_points(0, 0, 0, 5, std::numeric_limits<double>::infinity(), 0, 0, 7, 8), end);
}

TEST(ArcPoints, Failures) {
  const double inf = std::numeric_limits<double>::infinity();
  // An infinite rotation is reported, with nothing appended to what is there.
  std::vector<Point> before = {{1, 2}};
  EXPECT_EQ(detail::append_arc_points(before, 0, 0, 5, 5, -inf, 0, 0, 6, 0),
            detail::ArcResult::infinite_rotation);
  EXPECT_EQ(before, (std::vector<Point>{{1, 2}}));
  EXPECT_EQ(error_of([] { arc_points(0, 0, 1e155, 5, 0, 0, 0, 6, 0); }),
            "OverflowError: busur pada data path terlalu besar untuk dihitung");
  EXPECT_EQ(error_of([] { arc_points(0, 0, 5, 5, 0, 0, 0, 4e154, 0); }),  // x1' squared
            "OverflowError: busur pada data path terlalu besar untuk dihitung");
  // The radii scaled up to reach the end point square out of range.
  EXPECT_EQ(error_of([] { arc_points(0, 0, 1e150, 1, 0, 0, 0, 0, -2e10); }),
            "OverflowError: busur pada data path terlalu besar untuk dihitung");
  EXPECT_EQ(error_of([] { arc_points(0, 0, 1e-170, 5, 0, 0, 0, 6, 0); }),
            "ZeroDivisionError: busur pada data path terlalu kecil untuk dihitung");
  // Infinite inputs other than the rotation are carried as infinities and NaNs.
  auto s = arc_points(0, 0, inf, 5, 0, 0, 0, 6, 0);
  ASSERT_EQ(s.size(), 12u);
  auto nan_phi = arc_points(0, 0, 5, 5, std::nan(""), 0, 0, 6, 0);
  ASSERT_EQ(nan_phi.size(), 12u);
  EXPECT_TRUE(std::isnan(nan_phi[0].x));
}

}  // namespace
}  // namespace tavrel_cek::vector_svg
