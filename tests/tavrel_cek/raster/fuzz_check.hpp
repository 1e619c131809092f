// What the raster fuzz entries check: bytes of one format, measured from memory, give a facts
// record whose values keep their ranges, or one of the errors the decoding layer names. Inputs
// that do not start like the entry's format are left to the other entries.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>

#include "support/errors.hpp"
#include "support/json.hpp"
#include "tavrel_cek/facts.hpp"
#include "tavrel_cek/raster/decode/codec.hpp"
#include "tavrel_cek/raster/measure.hpp"

namespace raster_fuzz {

inline void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "raster fuzz: %s\n", what);
  std::abort();
}

inline bool one_of(const std::string& s, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names)
    if (s == n) return true;
  return false;
}

inline void check_facts(const tavrel_cek::RasterFacts& f, size_t size,
                        std::initializer_list<std::string_view> formats) {
  namespace decode = tavrel_cek::raster::decode;
  check(one_of(f.format, formats), "format of another decoder");
  check(one_of(f.mode, {"1", "L", "LA", "P", "PA", "RGB", "RGBA", "RGBX", "CMYK", "YCbCr", "LAB",
                        "I;16", "I;16B", "I;16S", "I", "F"}),
        "unknown mode");
  check(f.width >= 1 && f.height >= 1, "no pixels");
  check(f.width * f.height <= decode::MAX_PIXELS, "more pixels than the limit");
  check(f.mp >= 0 && f.mp <= 179, "megapixels out of range");
  check(f.bytes == static_cast<std::int64_t>(size), "bytes not the input's length");
  if (one_of(f.mode, {"RGBA", "LA", "PA"})) check(f.alpha, "alpha mode without alpha");
  if (f.jpeg_quality) {
    check(f.format == "JPEG", "a quality estimate for another format");
    check(*f.jpeg_quality >= 1 && *f.jpeg_quality <= 100, "quality out of 1..100");
  }
  if (f.dpi)
    check(!std::isnan(tavrel_cek::as_double(f.dpi->first)) &&
              !std::isnan(tavrel_cek::as_double(f.dpi->second)),
          "resolution not a number");
  // The fine band is at most 255 where the middle band is above 2; the noise response is at
  // most 16 x 255.
  if (f.detail) check(*f.detail >= 0 && *f.detail <= 127.5, "detail out of range");
  if (f.noise) check(*f.noise >= 0 && *f.noise <= 853, "noise out of range");
  const std::string json = support::json::dump(tavrel_cek::to_json(f));
  check(json.starts_with("{\"kind\": \"raster\""), "facts JSON");
}

// The whole check of one input for the decoder `codec`, whose images have the format names
// `formats`.
inline int run(const std::uint8_t* data, size_t size,
               const tavrel_cek::raster::decode::Codec& codec,
               std::initializer_list<std::string_view> formats) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (!codec.sniff(bytes)) return 0;
  try {
    check_facts(tavrel_cek::raster::detail::measure_bytes(bytes), size, formats);
  } catch (const support::Error& e) {
    check(one_of(e.kind(), {"OSError", "UnidentifiedImageError", "DecompressionBombError"}),
          "an error of another kind");
    check(*e.what() != '\0', "an error without a message");
  }
  return 0;
}

}  // namespace raster_fuzz
