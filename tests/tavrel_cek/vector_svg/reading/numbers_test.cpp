#include "tavrel_cek/vector_svg/reading/numbers.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <utility>

namespace tavrel_cek::vector_svg {
namespace {

using detail::hypot_cr;
using detail::num;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Equal as doubles and in the sign of a zero.
bool same(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// The value of an ASCII number token by every reader of this module, each of which must give the
// nearest double, the value the C library's strtod gives (in its default "C" locale).
void expect_nearest(const std::string& token) {
  SCOPED_TRACE(token.size() > 80 ? token.substr(0, 80) + "..." : token);
  const double want = std::strtod(token.c_str(), nullptr);
  double fast = -1, slow = -1;
  EXPECT_EQ(detail::read_number(token, 0, fast), token.size());
  EXPECT_EQ(detail::read_number_slow(token, 0, slow), token.size());
  EXPECT_TRUE(same(fast, want)) << fast << " != " << want;
  EXPECT_TRUE(same(slow, want)) << slow << " != " << want;
  const std::optional<double> whole = detail::parse_float(token);
  ASSERT_TRUE(whole.has_value());
  EXPECT_TRUE(same(*whole, want)) << *whole << " != " << want;
}

TEST(NumberValue, NearestDoubleWithoutALocale) {
  const char* const cases[] = {
      // Plain numbers of drawings, and the forms of the token.
      "0",
      "-0",
      "+0",
      "12",
      "-12.5",
      "1.",
      ".5",
      "-.5",
      "5.e3",
      "1E+7",
      "1e-0",
      "00012.000",
      // Subnormals, the smallest and the boundaries where they round to zero or up.
      "4.9406564584124654e-324",
      "5e-324",
      "3e-324",
      "2.4703282292062328e-324",
      "2.4703282292062327e-324",
      "2e-324",
      "-1e-310",
      "2.2250738585072011e-308",
      "2.2250738585072014e-308",
      "0.000000000000000000000000000001e-290",
      // Past the range: zero or an infinity with the sign.
      "1e-400",
      "-1e-400",
      "1e-99999999999999999999",
      "0.0e99999",
      "1e309",
      "-1e309",
      "1.7976931348623157e308",
      "1.7976931348623158e308",
      "1.7976931348623159e308",
      "-1.7976931348623159e308",
      "1e99999999999999999999",
      "123456e-99999999999",
      "0.00001e314",
      // Many digits, beyond what one multiplication rounds exactly.
      "9007199254740993",
      "9007199254740992.5",
      "12345678901234567890123",
      "1.00000000000000011102230246251565404236316680908203125",
      "1.000000000000000111022302462515654042363166809082031250000000000000000000001",
      "0.1000000000000000055511151231257827021181583404541015625",
      "3.14159265358979323846264338327950288419716939937510582097494459",
      "1e22",
      "1e23",
      "123456789012345678e-40",
      "0.3",
      "2.5e-5",
  };
  for (const char* c : cases) expect_nearest(c);
  // Millions of digits, and a number whose first nonzero digit comes after thousands of zeros.
  expect_nearest("1." + std::string(2000000, '0') + "1");
  expect_nearest("0." + std::string(5000, '0') + "7e5100");
  expect_nearest("0." + std::string(5000, '0') + "7e4000");
  expect_nearest(std::string(400, '9') + "e-100");
}

TEST(NumberValue, RandomTokensMatchTheCLibrary) {
  std::mt19937_64 rng(20240601);
  for (int round = 0; round < 20000; ++round) {
    std::string t = rng() % 4 == 0 ? "-" : "";
    const int digits = 1 + static_cast<int>(rng() % (rng() % 3 == 0 ? 40 : 19));
    const int point = static_cast<int>(rng() % static_cast<unsigned>(digits + 2)) - 1;
    for (int k = 0; k < digits; ++k) {
      if (k == point) t += '.';
      t += static_cast<char>('0' + rng() % 10);
    }
    if (point == digits) t += '.';
    if (rng() % 2) {
      const int range = rng() % 5 == 0 ? 700 : 60;
      t += 'e' + std::to_string(static_cast<int>(rng() % (2 * range + 1)) - range);
    }
    expect_nearest(t);
    if (::testing::Test::HasFailure()) break;
  }
}

TEST(NumberValue, OtherDigitsReadByTheirValue) {
  double v = 0;
  const std::string arabic = "\u0661.\u0665e\u0663";  // 1.5e3 in Arabic-Indic digits
  EXPECT_EQ(detail::read_number(arabic, 0, v), arabic.size());
  EXPECT_EQ(v, 1500.0);
  const std::string tiny = "\uff11e-400";  // fullwidth 1
  EXPECT_EQ(detail::read_number(tiny, 0, v), tiny.size());
  EXPECT_TRUE(same(v, 0.0));
  EXPECT_EQ(detail::parse_float("-\u0669e999"), -kInf);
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
    EXPECT_EQ(num(std::string_view(in)), want);
  }
  EXPECT_EQ(num(static_cast<const std::string_view*>(nullptr)), 1.0);
  EXPECT_EQ(num(std::string_view("x"), 0.25), 0.25);
  EXPECT_TRUE(std::isnan(num(std::string_view("NaN"))));
}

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
    EXPECT_EQ(hypot_cr(c.y, c.x), c.want) << c.y << ", " << c.x;
  }
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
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
