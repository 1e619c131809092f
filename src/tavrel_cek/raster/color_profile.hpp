// The name of a raster image's embedded colour profile, from the profile's description, which
// LittleCMS reads.
#pragma once

#include <string>
#include <string_view>

#include "tavrel_cek/raster/decode/image.hpp"

namespace tavrel_cek::raster {

// "sRGB", "Adobe RGB", "Display P3", "ProPhoto RGB", the profile's own description, "tanpa
// nama" without one, "tidak terbaca" when the profile cannot be read, or the empty text when
// there is no profile.
std::string color_profile(const decode::Info& im);

// The description text of an ICC profile (empty when it has none). Fails with an error when the
// bytes are no valid profile. Each call has a colour-management context of its own, so that
// concurrent calls share nothing.
std::string profile_description(std::string_view icc);

}  // namespace tavrel_cek::raster
