// The header of a JPEG (and multi-picture JPEG) file, read marker by marker up to the first scan
// for what libjpeg does not keep: the application segments (JFIF density, EXIF resolution, ICC
// profile, multi-picture index) and the quantization tables as the file defines them.
#pragma once

#include <string_view>

#include "tavrel_cek/raster/decode/image.hpp"

namespace tavrel_cek::raster::decode::jpeg {

// SOI and the first byte of the next marker.
bool sniff(std::string_view data);

// The header's facts; fails with the truncation error or NotThisFormat as a decoder's open does.
Info open(std::string_view data);

}  // namespace tavrel_cek::raster::decode::jpeg
