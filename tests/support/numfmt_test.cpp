/*
 * Pins the rounding and number formatting helpers by exact expected results. The rounding cases
 * turn on the binary value a double really holds, so a decimal that looks like a tie may lie to
 * one side of it. The formatting cases compare whole strings, with their exponents, signs and
 * trailing zeros.
 */
#include "support/numfmt.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace support {
namespace {

TEST(RoundTo, RoundsTheExactBinaryValueTiesToEven) {
  struct Case {
    double x;
    int n;
    double want;
  } cases[] = {
      {0.125, 2, 0.12},  // an exact tie goes to the even digit
      {0.375, 2, 0.38},  // likewise, upward
      {1.005, 2, 1.0},   // 1.005 is stored just below the half
      {1005000.0 / 1e6, 2, 1.0}, {4.32, 2, 4.32},     {2.675, 2, 2.67},  // stored below the half
      {-0.125, 2, -0.12},        {0.0001234, 3, 0.0}, {612.0, 1, 612.0}, {1e20, 2, 1e20},
  };
  for (const auto& c : cases) EXPECT_EQ(round_to(c.x, c.n), c.want) << c.x << " to " << c.n;
  EXPECT_TRUE(std::isinf(round_to(INFINITY, 2)));
  // NaN is unequal to itself, so it cannot be a row of the table above.
  EXPECT_TRUE(std::isnan(round_to(NAN, 2)));
}

TEST(RoundHalfEven, TakesHalvesToTheEvenInteger) {
  struct Case {
    double x, want;
  } cases[] = {{62.5, 62}, {63.5, 64},  {100.5, 100}, {-2.5, -2}, {0.4999999999999999, 0},
               {2.6, 3},   {-0.5, -0.0}};
  for (const auto& c : cases) EXPECT_EQ(round_half_even(c.x), c.want) << c.x;
}

// Six significant digits are kept, and the rounded value picks the form: 999999.5 becomes 1000000,
// whose exponent 6 reaches the precision, hence 1e+06. At the small end 0.0001234 stays plain and
// 0.00001 does not.
TEST(FmtG, MatchesPrintfGeneralFormat) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {{4, "4"},
               {4.5, "4.5"},
               {12.345678, "12.3457"},
               {24.999999, "25"},
               {0.0001234, "0.0001234"},
               {0.00001, "1e-05"},
               {1234567, "1.23457e+06"},
               {999999.5, "1e+06"},
               {0.5, "0.5"},
               {-2, "-2"}};
  for (const auto& c : cases) EXPECT_EQ(fmt_g(c.v), c.want) << c.v;
}

TEST(FmtFixed, OneDecimalRoundsTiesToEven) {
  // 1.25 and 1.75 are exact in binary, so both are true ties: one goes down to 1.2 and the other
  // up to 1.8.
  EXPECT_EQ(fmt_fixed(1.25, 1), "1.2");
  EXPECT_EQ(fmt_fixed(1.75, 1), "1.8");
  EXPECT_EQ(fmt_fixed(2.236, 1), "2.2");
  EXPECT_EQ(fmt_fixed(45.0, 1), "45.0");
  EXPECT_EQ(fmt_fixed(1.633, 1), "1.6");
}

TEST(GroupThousands, GroupsWithAPoint) {
  EXPECT_EQ(group_thousands(0), "0");
  EXPECT_EQ(group_thousands(999), "999");
  EXPECT_EQ(group_thousands(1500), "1.500");
  EXPECT_EQ(group_thousands(120000), "120.000");
  EXPECT_EQ(group_thousands(1234567), "1.234.567");
  EXPECT_EQ(group_thousands(-1500), "-1.500");
}

TEST(Repr, ShortestRoundTripForm) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {
      {10.0, "10.0"},
      {-30.0, "-30.0"},
      {1e-05, "1e-05"},
      {0.0001, "0.0001"},
      {1e+16, "1e+16"},
      {1e15, "1000000000000000.0"},
      {60.0000001, "60.0000001"},
      {30.019999999999985, "30.019999999999985"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.5e300, "1.5e+300"},
      {5e-324, "5e-324"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {123456789012345680.0, "1.2345678901234568e+17"},
      {INFINITY, "inf"},
      {-INFINITY, "-inf"},
      {NAN, "nan"},
  };
  // Comparing text tells -0.0 from 0.0 and lets NaN share the table, which comparing doubles would
  // not.
  for (const auto& c : cases) EXPECT_EQ(repr(c.v), c.want);
}

TEST(IntegerDigits, WritesWholeDoublesAsDigits) {
  EXPECT_EQ(integer_digits(200.0), "200");
  // 1e20 is beyond a 64-bit integer, so the digits cannot come from a cast to one.
  EXPECT_EQ(integer_digits(1e20), "100000000000000000000");
  EXPECT_EQ(integer_digits(-3.0), "-3");
}

}  // namespace
}  // namespace support
