// The markers of a JPEG file as they stand in its bytes, shared by the header reader and the
// decoder's cutting of the image at its restart markers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tavrel_cek::raster::decode::jpeg {

// Markers as the two bytes that stand in the file.
namespace marker {
inline constexpr int SOF0 = 0xFFC0, SOF15 = 0xFFCF;  // frame headers, but for the three below
inline constexpr int DHT = 0xFFC4, JPG = 0xFFC8, DAC = 0xFFCC;
inline constexpr int RST0 = 0xFFD0, RST7 = 0xFFD7, SOI = 0xFFD8, EOI = 0xFFD9;
inline constexpr int SOS = 0xFFDA, DQT = 0xFFDB, DNL = 0xFFDC, EXP = 0xFFDF;
inline constexpr int APP0 = 0xFFE0, APP1 = 0xFFE1, APP2 = 0xFFE2, APP15 = 0xFFEF;
inline constexpr int JPG0 = 0xFFF0, COM = 0xFFFE;
inline constexpr int STUFFED = 0xFF00;  // a data byte 0xFF, not a marker
inline constexpr int FILL = 0xFFFF;
}  // namespace marker

inline int u16_at(std::string_view s, size_t at) {
  return (static_cast<std::uint8_t>(s[at]) << 8) | static_cast<std::uint8_t>(s[at + 1]);
}

// Markers that stand alone, without a length.
inline bool is_bare(int m) {
  using namespace marker;
  return (m >= RST0 && m <= RST7) || m == SOI || m == EOI;
}

}  // namespace tavrel_cek::raster::decode::jpeg
