// The raster measurer: one JPEG, PNG, TIFF or WebP file into its raster facts.
#pragma once

#include <string>

#include "tavrel_cek/facts.hpp"

namespace tavrel_cek::raster {

// Reads the whole file and measures it; fails on a file it cannot read or decode.
RasterFacts measure(const std::string& path);

}  // namespace tavrel_cek::raster
