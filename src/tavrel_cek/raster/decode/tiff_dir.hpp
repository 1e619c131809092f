// A reader for the first image file directory of a TIFF structure in memory: the TIFF files
// themselves, and the EXIF and multi-picture segments of JPEG files, which use the same layout.
// It reads only what is inside the bytes: an entry or value that lies outside them is left out.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tavrel_cek/facts.hpp"

namespace tavrel_cek::raster::decode {

class TiffDir {
 public:
  struct Entry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint64_t count = 0;
    std::string_view value;  // count values of the type
  };

  // Nothing when the header is not a TIFF header.
  static std::optional<TiffDir> parse(std::string_view bytes);

  // The tag's first value: integer types as integers, RATIONAL and SRATIONAL as the quotient
  // (NaN for a zero denominator), FLOAT and DOUBLE as they are. Nothing when the tag is
  // missing, empty or not numeric.
  std::optional<Num> number(std::uint16_t tag) const;

 private:
  const Entry* find(std::uint16_t tag) const;

  bool big_endian_ = false;
  std::vector<Entry> entries_;
};

}  // namespace tavrel_cek::raster::decode
