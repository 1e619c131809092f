// libFuzzer entry for the raster measurer on WebP: bytes that start like one are
// measured from memory, and give facts within their ranges or one of the decoding layer's errors.
// Run: scripts/fuzz SECONDS webp
#include <cstddef>
#include <cstdint>

#include "tavrel_cek/raster/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return raster_fuzz::run(data, size, tavrel_cek::raster::decode::WEBP_CODEC, {"WEBP"});
}
