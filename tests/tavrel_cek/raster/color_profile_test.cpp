/*
 * Checks the name that color_profile reports for an embedded ICC profile, feeding it an Info in
 * which only the icc field is set.
 */
#include "tavrel_cek/raster/color_profile.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace {

using namespace tavrel_cek::raster;

TEST(ColorProfile, NamesTheEmbeddedProfile) {
  // Known names are found as substrings: "HP3800" contains "P3" and so gives Display P3. Order
  // matters too, as "sRGB with p3 in it" gives sRGB. Other names come back trimmed, and an empty
  // profile counts as none.
  struct Case {
    std::optional<std::string> icc;
    std::string want;
  } cases[] = {
      {fixtures::icc_profile("sRGB IEC61966-2.1"), "sRGB"},
      {fixtures::icc_profile("IEC 61966 nope, but iec61966 yes"), "sRGB"},
      {fixtures::icc_profile("Adobe RGB (1998)"), "Adobe RGB"},
      {fixtures::icc_profile("AdobeRGB compatible"), "Adobe RGB"},
      {fixtures::icc_profile("Display P3"), "Display P3"},
      {fixtures::icc_profile("HP3800 Glossy"), "Display P3"},
      {fixtures::icc_profile("sRGB with p3 in it"), "sRGB"},
      {fixtures::icc_profile("ProPhoto RGB"), "ProPhoto RGB"},
      {fixtures::icc_profile("  My Own Profile \t"), "My Own Profile"},
      {fixtures::icc_profile("   "), "tanpa nama"},
      {fixtures::icc_profile(std::nullopt), "tanpa nama"},
      {std::string("definitely not an ICC profile"), "tidak terbaca"},
      {std::string(), ""},
      {std::nullopt, ""},
  };
  for (const auto& c : cases) {
    decode::Info info;
    info.icc = c.icc;
    EXPECT_EQ(c.want, color_profile(info)) << c.want;
  }
}

}  // namespace
