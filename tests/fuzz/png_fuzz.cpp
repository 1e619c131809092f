// libFuzzer entry for the raster measurer on PNG files: bytes that start like one are measured
// from memory, and give facts within their ranges or one of the decoding layer's errors. Each
// chunk's CRC is made right first, so that a changed byte reaches the decoder rather than
// failing at the check of its chunk.
// Run: scripts/fuzz SECONDS png
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tavrel_cek/raster/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> bytes(data, data + size);
  // The signature (8 bytes), then chunks of a length (4), a type (4), the data and a CRC (4).
  std::size_t at = 8;
  while (at + 12 <= size) {
    const std::uint8_t* c = bytes.data() + at;
    const std::uint64_t length =
        (std::uint64_t{c[0]} << 24) | (std::uint64_t{c[1]} << 16) | (c[2] << 8) | c[3];
    if (length > size - at - 12) break;
    const auto n = static_cast<std::size_t>(length);
    const uLong crc = crc32(0, c + 4, static_cast<uInt>(4 + n));
    for (int i = 0; i < 4; ++i)
      bytes[at + 8 + n + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    at += 12 + n;
  }
  return raster_fuzz::run(bytes.data(), size, tavrel_cek::raster::decode::PNG_CODEC, {"PNG"});
}
