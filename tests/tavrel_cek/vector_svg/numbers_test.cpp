/*
 * Checks hypot_cr against exact expected doubles and match_number against expected token ends.
 * Both tests walk a table and stream the failing input, so a mismatch names its case.
 */
#include "tavrel_cek/vector_svg/numbers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavrel_cek::vector_svg {
namespace {

using detail::hypot_cr;

// Segment lengths are correctly rounded; the C library's hypot is one unit off on these.
TEST(HypotCr, CorrectlyRounded) {
  struct Case {
    double x, y, want;
  };
  const Case cases[] = {
      {-42.245, -20.091, 46.77914392119634},
      {-15.801, 4.875, 16.535937409170366},
      {74.933, -74.928, 105.96772939437741},
      {-49.198, 83.423, 96.84957476932978},
      {90.679, -58.057, 107.67217045272191},
      {-59.377, -65.154, 88.15141431083225},
      {3, 4, 5},
      {1e300, 1e300, 1.4142135623730952e+300},   // no overflow on the way
      {1e-200, 1e-200, 1.414213562373095e-200},  // no underflow on the way
      {3e-320, 4e-320, 5e-320},
      {-7.5, 0, 7.5},
      {0, -0.0, 0},
      {5e-324, 0, 5e-324},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hypot_cr(c.x, c.y), c.want) << c.x << ", " << c.y;
    // Swapping the arguments must give the identical double, so the result cannot depend on which
    // one is larger.
    EXPECT_EQ(hypot_cr(c.y, c.x), c.want) << c.y << ", " << c.x;
  }
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  // An infinite argument wins over NaN, whatever its sign or position; NaN comes through only
  // beside a finite value.
  EXPECT_EQ(hypot_cr(inf, nan), inf);
  EXPECT_EQ(hypot_cr(nan, -inf), inf);
  EXPECT_TRUE(std::isnan(hypot_cr(nan, 1)));
  EXPECT_EQ(hypot_cr(1.7976931348623157e308, 1.7976931348623157e308), inf);
}

TEST(NumberToken, Extent) {
  struct Case {
    const char* s;
    size_t end;
  };
  // The end is a byte offset: two-byte Arabic-Indic digits around a dot give 2 + 1 + 2 = 5. Zero
  // means no number starts there, and an exponent without digits is left out, so "1e+" ends at 1.
  const Case cases[] = {
      {"12", 2},      {"-12.5e-3x", 8}, {"1.", 2},   {".5", 2},
      {"1.5.5", 3},   {"1e", 1},        {"1e+", 1},  {"1E+7", 4},
      {"+.5", 3},     {"--5", 0},       {".", 0},    {"-", 0},
      {"e5", 0},      {"00012", 5},     {"1..2", 2}, {"\u0661.\u0662", 5},
      {"5\u00a0", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::match_number(c.s, 0).end, c.end) << c.s;
  }
  EXPECT_FALSE(detail::match_number("\u0661", 0).ascii);
  EXPECT_TRUE(detail::match_number("1", 0).ascii);
}

}  // namespace
}  // namespace tavrel_cek::vector_svg
