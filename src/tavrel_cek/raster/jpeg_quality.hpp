// The quality setting of the encoder that made a JPEG, estimated from its quantization tables.
#pragma once

#include <cstdint>
#include <optional>

#include "tavrel_cek/raster/decode/image.hpp"

namespace tavrel_cek::raster {

// The quality setting (1..100), found by inverting the usual quality-to-scale rule of JPEG
// encoders on the luminance table (table 0, else the first the file defines); none without
// tables or when that table does not hold 64 values.
std::optional<std::int64_t> jpeg_quality(const decode::Info& im);

}  // namespace tavrel_cek::raster
