// The raster measurer: one JPEG, PNG, TIFF or WebP file into its raster facts.
#pragma once

#include <string>
#include <string_view>

#include "tavrel_cek/facts.hpp"

namespace tavrel_cek::raster {

// Reads the whole file and measures it; fails on a file it cannot read or decode.
RasterFacts measure(const std::string& path);

namespace detail {

// The facts of an image given as its bytes; the format is found from the content, and `path`
// names it only where the decoder gives no name.
RasterFacts measure_bytes(std::string_view data, const std::string& path = "");

}  // namespace detail

}  // namespace tavrel_cek::raster
