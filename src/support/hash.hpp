#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace support {

// FNV-1a with a final fold: cheaper than std::hash for the short keys of the lookup tables that
// are consulted once per element (selector names, paint texts).
inline std::size_t short_text_hash(std::string_view s) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
  return static_cast<std::size_t>(h ^ (h >> 29));
}

}  // namespace support
