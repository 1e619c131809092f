#include "tavrel_cek/raster/decode/jpeg_header.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <tiff.h>

#include "tavrel_cek/raster/decode/codec.hpp"
#include "tavrel_cek/raster/decode/jpeg_markers.hpp"
#include "tavrel_cek/raster/decode/tiff_dir.hpp"

namespace tavrel_cek::raster::decode::jpeg {

namespace {

constexpr int QUANT_VALUES = 64;  // the entries of a quantization table

// JFIF density units.
constexpr int JFIF_DOTS_PER_INCH = 1, JFIF_DOTS_PER_CM = 2;

// An APP2 profile chunk: "ICC_PROFILE\0", its sequence number, the count of chunks, then data.
constexpr size_t ICC_SEQUENCE = 12, ICC_COUNT = 13, ICC_HEADER = 14;

// The multi-picture index's tag for the number of pictures (the MPF format of CIPA DC-007).
constexpr std::uint16_t MP_NUMBER_OF_IMAGES = 0xB001;

// The resolution of an EXIF block without a readable one.
constexpr std::int64_t EXIF_DEFAULT_DPI = 72;

class Reader {
 public:
  explicit Reader(std::string_view d) : d_(d) {}
  size_t pos() const { return pos_; }
  bool at_end() const { return pos_ >= d_.size(); }
  std::uint8_t byte() {
    if (pos_ >= d_.size()) throw_truncated();
    return static_cast<std::uint8_t>(d_[pos_++]);
  }
  int u16() {
    int hi = byte();
    return (hi << 8) | byte();
  }
  std::string_view take(size_t n) {
    if (d_.size() - pos_ < n) throw_truncated();
    std::string_view s = d_.substr(pos_, n);
    pos_ += n;
    return s;
  }

 private:
  std::string_view d_;
  size_t pos_ = 0;
};

bool starts(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool is_sof(int m) {
  using namespace marker;
  return m >= SOF0 && m <= SOF15 && m != DHT && m != JPG && m != DAC;
}

bool is_app(int m) {
  return m >= marker::APP0 && m <= marker::APP15;
}

// Markers whose segment is only skipped.
bool is_skipped(int m) {
  using namespace marker;
  return m == DHT || m == JPG || m == DAC || (m >= DNL && m <= EXP) || (m >= JPG0 && m <= COM);
}

void read_dqt(std::string_view s, std::vector<QuantTable>& tables) {
  while (!s.empty()) {
    const auto v = static_cast<std::uint8_t>(s[0]);
    const int precision = (v >> 4) == 0 ? 1 : 2;
    const size_t length = 1 + QUANT_VALUES * static_cast<size_t>(precision);
    if (s.size() < length) throw NotThisFormat();  // a table cut short
    std::vector<int> values(QUANT_VALUES);
    for (int k = 0; k < QUANT_VALUES; ++k)
      values[k] = precision == 1 ? static_cast<std::uint8_t>(s[1 + k]) : u16_at(s, 1 + 2 * k);
    const int number = v & 15;
    bool found = false;
    for (auto& t : tables) {
      if (t.number == number) {
        t.values = std::move(values);  // redefined: keeps its place, takes the new values
        found = true;
        break;
      }
    }
    if (!found) tables.push_back(QuantTable{number, std::move(values)});
    s.remove_prefix(length);
  }
}

// The ICC profile from its APP2 chunks: sorted by sequence number and joined, or nothing when
// the count written in the first one is not the number of chunks.
std::optional<std::string> join_icc(std::vector<std::string_view> chunks) {
  std::stable_sort(chunks.begin(), chunks.end(), [](std::string_view a, std::string_view b) {
    auto seq = [](std::string_view s) {
      return s.size() > ICC_SEQUENCE ? static_cast<std::uint8_t>(s[ICC_SEQUENCE]) : -1;
    };
    return seq(a) < seq(b);
  });
  if (chunks[0].size() < ICC_HEADER ||
      static_cast<std::uint8_t>(chunks[0][ICC_COUNT]) != chunks.size())
    return std::nullopt;
  std::string icc;
  for (auto c : chunks)
    if (c.size() > ICC_HEADER) icc.append(c.substr(ICC_HEADER));
  return icc;
}

// The resolution from EXIF, whose first directory takes the TIFF tags: the X resolution for both
// values, in inches; (72, 72) when the unit or the resolution is missing or unreadable.
std::pair<Num, Num> exif_dpi(std::string_view exif) {
  const std::pair<Num, Num> fallback{Num(EXIF_DEFAULT_DPI), Num(EXIF_DEFAULT_DPI)};
  auto dir = TiffDir::parse(exif);
  if (!dir) return fallback;
  auto unit = dir->number(TIFFTAG_RESOLUTIONUNIT);
  auto xres = dir->number(TIFFTAG_XRESOLUTION);
  if (!unit || !xres) return fallback;
  Num dpi = *xres;
  if (std::holds_alternative<double>(dpi) && std::isnan(std::get<double>(dpi))) return fallback;
  if (as_double(*unit) == RESUNIT_CENTIMETER) dpi = as_double(dpi) * CM_PER_INCH;
  return {dpi, dpi};
}

// More than one picture in the multi-picture index.
bool multi_picture(std::string_view mp) {
  auto dir = TiffDir::parse(mp);
  if (!dir) return false;
  auto n = dir->number(MP_NUMBER_OF_IMAGES);
  return n && as_double(*n) > 1;
}

}  // namespace

Info open(std::string_view data) {
  Reader r(data);
  r.take(3);
  Info info;
  info.format = "JPEG";
  bool have_sof = false;
  std::optional<std::string_view> exif, mp;
  std::vector<std::string_view> app1, icc_chunks;
  // Data that ends where a marker should stand: without a frame header that is no image at all
  // (SOI and EOI alone, say); after one, the image data is missing.
  auto marker_byte = [&]() -> int {
    if (r.at_end()) {
      if (!have_sof) throw NotThisFormat();
      throw_truncated();
    }
    return r.byte();
  };
  constexpr int MARKER_START = 0xFF;
  int b = MARKER_START;  // the byte that may start the next marker
  for (;;) {
    if (b != MARKER_START) {
      b = marker_byte();  // junk between segments
      continue;
    }
    const int m = (MARKER_START << 8) | marker_byte();
    if (m == marker::FILL) continue;  // fill byte: the second 0xFF may start the marker
    if (m == marker::STUFFED) {
      b = marker_byte();
      continue;
    }
    if (is_bare(m)) {
      b = marker_byte();
      continue;
    }
    if (!is_sof(m) && !is_skipped(m) && m != marker::SOS && m != marker::DQT && !is_app(m))
      throw NotThisFormat();  // no marker where one must be
    const int length = r.u16();
    const std::string_view s =
        length > 2 ? r.take(static_cast<size_t>(length - 2)) : std::string_view();
    if (m == marker::SOS) break;  // start of scan: the header is complete
    if (is_sof(m)) {
      // Sample precision, height, width, the number of components.
      if (s.size() < 6) throw NotThisFormat();
      if (static_cast<std::uint8_t>(s[0]) != 8) throw NotThisFormat();  // not 8-bit samples
      info.height = u16_at(s, 1);
      info.width = u16_at(s, 3);
      switch (static_cast<std::uint8_t>(s[5])) {
        case 1:
          info.mode = "L";
          break;
        case 3:
          info.mode = "RGB";
          break;
        case 4:
          info.mode = "CMYK";
          break;
        default:
          throw NotThisFormat();
      }
      have_sof = true;
    } else if (m == marker::DQT) {
      read_dqt(s, info.quantization);
    } else if (is_app(m)) {
      // JFIF: "JFIF\0", the version (two bytes), the density unit and the two densities.
      if (m == marker::APP0 && starts(s, "JFIF") && s.size() >= 12) {
        const int unit = static_cast<std::uint8_t>(s[7]);
        const int xd = u16_at(s, 8), yd = u16_at(s, 10);
        if (unit == JFIF_DOTS_PER_INCH)
          info.dpi = {Num(std::int64_t{xd}), Num(std::int64_t{yd})};
        else if (unit == JFIF_DOTS_PER_CM)
          info.dpi = {Num(xd * CM_PER_INCH), Num(yd * CM_PER_INCH)};
      } else if (m == marker::APP1) {
        app1.push_back(s);
        if (!exif && starts(s, std::string_view("Exif\0\0", 6))) exif = s.substr(6);
      } else if (m == marker::APP2) {
        if (starts(s, "ICC_PROFILE")) icc_chunks.push_back(s);
        if (starts(s, std::string_view("MPF\0", 4))) mp = s.substr(4);
      }
    }
    b = marker_byte();
  }
  if (!have_sof) throw NotThisFormat();
  // Every profile segment before the first scan counts, before or after the frame header.
  if (!icc_chunks.empty()) info.icc = join_icc(std::move(icc_chunks));
  if (!info.dpi && exif) info.dpi = exif_dpi(*exif);
  if (mp && multi_picture(*mp)) {
    // An Ultra HDR gain map also uses the multi-picture index; that is still a plain JPEG.
    bool gain_map = false;
    for (auto s : app1)
      gain_map = gain_map || s.find(" hdrgm:Version=\"") != std::string_view::npos;
    if (!gain_map) info.format = "MPO";
  }
  return info;
}

bool sniff(std::string_view d) {
  return d.size() >= 3 && u16_at(d, 0) == marker::SOI && static_cast<std::uint8_t>(d[2]) == 0xFF;
}

}  // namespace tavrel_cek::raster::decode::jpeg
