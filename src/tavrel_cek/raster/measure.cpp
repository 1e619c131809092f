#include "tavrel_cek/raster/measure.hpp"

#include "support/errors.hpp"

namespace tavrel_cek::raster {

RasterFacts measure(const std::string&) {
  throw support::Error("NotImplementedError", "pengukur raster belum dibuat");
}

}  // namespace tavrel_cek::raster
