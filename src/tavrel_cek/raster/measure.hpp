// The raster measurer: one JPEG, PNG, TIFF or WebP file into its raster facts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tavrel_cek/facts.hpp"
#include "tavrel_cek/raster/decode/image.hpp"

namespace tavrel_cek::raster {

// Reads the whole file and measures it; fails on a file it cannot read or decode.
RasterFacts measure(const std::string& path);

// The quality setting (1..100) of the encoder that made a JPEG, estimated from its luminance
// quantization table; none without tables.
std::optional<std::int64_t> jpeg_quality(const decode::Info& im);

// The name of the embedded colour profile: "sRGB", "Adobe RGB", "Display P3", "ProPhoto RGB",
// the profile's own description, "tanpa nama" without one, "tidak terbaca" when the profile
// cannot be read, or the empty text when there is no profile.
std::string color_profile(const decode::Info& im);

}  // namespace tavrel_cek::raster
