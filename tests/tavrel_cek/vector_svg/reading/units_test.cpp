/*
 * Checks how the text of an SVG length becomes a number of pixels. A value can end in three ways,
 * and the tests keep them apart: a number times its unit's factor, no length at all (nullopt), or
 * a ValueError when the numeric part is malformed. The expected doubles are compared exactly, so a
 * change in how a factor is computed or rounded shows up here.
 */
#include "tavrel_cek/vector_svg/reading/units.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "svg_test_util.hpp"

namespace tavrel_cek::vector_svg {
namespace {

using detail::length;
using testing::error_of;

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(SvgUnits, PixelsPerUnit) {
  auto factor = [](std::string_view u) {
    for (auto [k, v] : UNIT_PX)
      if (k == u) return v;
    // No factor is negative, so -1.0 marks a unit that UNIT_PX lacks and fails the comparison.
    return -1.0;
  };
  EXPECT_EQ(factor("pt"), 1.3333333333333333);
  EXPECT_EQ(factor("mm"), 3.7795275590551185);
  EXPECT_EQ(factor("cm"), 37.79527559055118);
  EXPECT_EQ(factor("pc"), 16.0);
  EXPECT_EQ(factor("in"), 96.0);
  EXPECT_EQ(factor(""), 1.0);
}

struct LengthCase {
  const char* in;
  std::optional<double> want;
  // What a percentage is taken of: 50% of 200 gives 100, while a missing or zero reference gives
  // no length.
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
    // Comparing optionals keeps "no length" apart from a length of 0.0.
    EXPECT_EQ(length(std::string_view(c.in), c.ref), c.want);
  }
  // The pointer overload takes null to mean that there is no value, which is not an error.
  EXPECT_EQ(length(static_cast<const std::string_view*>(nullptr)), std::nullopt);
}

TEST(SvgLength, MalformedNumberIsValueErrorQuotingTheValue) {
  // 5 + 34 = 39 ASCII characters, then two of two bytes each: 41 characters in 43 bytes. Keeping
  // 40 characters therefore keeps 39 + 2 = 41 bytes, the substr below.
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
    EXPECT_EQ(error_of([&] { length(std::string_view(in)); }),
              "ValueError: panjang " + quoted + " bukan angka");
  }
}

}  // namespace
}  // namespace tavrel_cek::vector_svg
