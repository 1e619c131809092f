#include "tavrel_cek/webapp/check_memory.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "support/file_names.hpp"
#include "support/files.hpp"
#include "support/text.hpp"
#include "tavrel_cek/raster/decode/image.hpp"
#include "tavrel_cek/raster/windows.hpp"
#include "tavrel_cek/report/report.hpp"
#include "tavrel_common/platform/system.hpp"

namespace tavrel_cek::webapp {

namespace {

namespace decode = raster::decode;
using u64 = std::uint64_t;

// How much of a raster file is read to find its header: decoders find it near the start, and a
// TIFF often at the end.
constexpr std::size_t HEAD = std::size_t{4} << 20;
constexpr std::size_t TAIL = std::size_t{1} << 20;

// What the analysis holds for each pixel of its windows: the window's grey values and the middle
// band of its analysis, a byte and four, and the rest of the analysis's rows and counts; every
// window is analysed at once, all but the first keeping their middle band
// (bench/raster_vs_plain.sh measures 5.1 to 5.4 bytes).
constexpr u64 WINDOW_BYTES = 6;

// A JPEG coefficient: 16 bits, 64 to a block.
constexpr u64 BLOCK_BYTES = 64 * 2;

// The bytes of a pixel as the decoder hands it on.
u64 bytes_per_pixel(const std::string& mode) {
  if (mode == "1" || mode == "L" || mode == "P") return 1;
  if (mode == "LA" || mode == "PA" || support::starts_with(mode, "I;16")) return 2;
  if (mode == "RGB" || mode == "YCbCr" || mode == "LAB" || mode == "HSV") return 3;
  return 4;
}

u64 be16(std::string_view d, std::size_t at) {
  return (u64{static_cast<unsigned char>(d[at])} << 8) | static_cast<unsigned char>(d[at + 1]);
}

// The rows a PNG decoder holds: the current and the previous raw row, which its filters read; an
// interlaced image is put together whole first.
u64 png_bytes(std::string_view d, const decode::Info& info) {
  // The IHDR chunk comes first: width, height, bit depth, colour type, ..., interlace method.
  if (d.size() < 29) return 0;
  const u64 depth = static_cast<unsigned char>(d[24]);
  u64 channels = 1;  // grey, or a palette index
  switch (d[25]) {
    case 2:
      channels = 3;  // RGB
      break;
    case 4:
      channels = 2;  // grey and alpha
      break;
    case 6:
      channels = 4;  // RGB and alpha
      break;
    default:
      break;
  }
  const auto w = static_cast<u64>(info.width), h = static_cast<u64>(info.height);
  if (d[28] != 0) return w * h * bytes_per_pixel(info.mode);
  return 2 * ((w * channels * depth + 7) / 8 + 1);
}

// A progressive JPEG, and one whose scans hold the components apart, is decoded through a buffer
// of every coefficient of the image; a JPEG of one interleaved scan needs a few rows of blocks,
// and with restart markers the pixels of the bands decoded side by side.
u64 jpeg_bytes(std::string_view d, const decode::Info& info) {
  struct Component {
    u64 h = 1, v = 1;
  };
  std::vector<Component> components;
  bool progressive = false;
  bool restarts = false;
  std::size_t at = 2;
  while (at + 4 <= d.size()) {
    if (static_cast<unsigned char>(d[at]) != 0xFF) return 0;
    const unsigned marker = static_cast<unsigned char>(d[at + 1]);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    const u64 length = be16(d, at + 2);
    const bool frame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame && at + 10 <= d.size()) {
      progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
      const std::size_t n = static_cast<unsigned char>(d[at + 9]);
      components.clear();
      for (std::size_t i = 0; i < n && at + 12 + 3 * i <= d.size(); ++i) {
        const auto sampling = static_cast<unsigned char>(d[at + 11 + 3 * i]);
        components.push_back({std::max<u64>(1, sampling >> 4u), std::max<u64>(1, sampling & 15u)});
      }
    }
    if (marker == 0xDD && at + 6 <= d.size()) restarts = be16(d, at + 4) != 0;  // DRI
    if (marker == 0xDA) {                                                       // the first scan
      if (components.empty() || at + 5 > d.size()) return 0;
      const std::size_t in_scan = static_cast<unsigned char>(d[at + 4]);
      u64 hmax = 1, vmax = 1;
      for (const auto& c : components) {
        hmax = std::max(hmax, c.h);
        vmax = std::max(vmax, c.v);
      }
      if (!progressive && in_scan >= components.size()) {
        if (!restarts) return 0;
        const int mcu_height = components.size() == 1 ? 8 : static_cast<int>(vmax) * 8;
        return decode::jpeg_band_bytes(info.width, info.height, mcu_height,
                                       static_cast<int>(bytes_per_pixel(info.mode)));
      }
      const auto w = static_cast<u64>(info.width), h = static_cast<u64>(info.height);
      u64 total = 0;
      for (const auto& c : components)
        total += ((w * c.h + hmax - 1) / hmax + 7) / 8 * (((h * c.v + vmax - 1) / vmax + 7) / 8);
      return total * BLOCK_BYTES;
    }
    at += 2 + length;
  }
  return 0;
}

// What the decoder of the image holds at once, beyond the rows that it hands on.
u64 decoder_bytes(std::string_view data, const decode::Info& info) {
  const auto pixels = static_cast<u64>(info.width) * static_cast<u64>(info.height);
  const u64 bpp = bytes_per_pixel(info.mode);
  if (info.format == "PNG") return png_bytes(data, info);
  if (info.format == "JPEG" || info.format == "MPO") return jpeg_bytes(data, info);
  if (info.format == "WEBP") return pixels * bpp;  // decoded whole
  return static_cast<u64>(info.width) * bpp;       // TIFF: a row at a time
}

// The pixels of the analysis windows, each distinct window once.
u64 window_pixels(const decode::Info& info) {
  u64 total = 0;
  const auto corners = raster::detail::windows(info.height, info.width);
  for (std::size_t i = 0; i < corners.size(); ++i) {
    if (std::find(corners.begin(), corners.begin() + static_cast<std::ptrdiff_t>(i), corners[i]) !=
        corners.begin() + static_cast<std::ptrdiff_t>(i))
      continue;
    total += static_cast<u64>(std::min<std::int64_t>(raster::CROP, info.height - corners[i].y)) *
             static_cast<u64>(std::min<std::int64_t>(raster::CROP, info.width - corners[i].x));
  }
  return total;
}

// What the header of a raster file tells of its check's memory.
struct Header {
  std::optional<u64> memory;  // beyond the file's bytes, when the header could be read
  bool refused = false;       // the decoding layer refuses the file before any pixel
};

Header header_of(std::string_view data) {
  try {
    const decode::Image image = decode::Image::open(data);
    const decode::Info& info = image.info();
    return {decoder_bytes(data, info) + WINDOW_BYTES * window_pixels(info), false};
  } catch (const support::DecompressionBombError&) {
    return {std::nullopt, true};
  } catch (const std::exception&) {
    return {};
  }
}

// The header of a raster file. A file larger than the bytes read for it is seen through its first
// and last bytes: the bytes between them read as zeros, and a buffer from calloc takes no memory
// for them until they are written.
Header raster_header(const std::string& path, std::int64_t size) {
  auto n = static_cast<std::size_t>(size);
  if (n <= HEAD + TAIL) return header_of(support::read_file(path));
  std::unique_ptr<char, decltype(&std::free)> buf(static_cast<char*>(std::calloc(n, 1)),
                                                  &std::free);
  if (!buf) return {};
  std::string head = support::read_file_range(path, 0, HEAD);
  std::string tail = support::read_file_range(path, size - static_cast<std::int64_t>(TAIL), TAIL);
  if (head.size() != HEAD || tail.size() != TAIL) return {};
  std::memcpy(buf.get(), head.data(), HEAD);
  std::memcpy(buf.get() + n - TAIL, tail.data(), TAIL);
  return header_of(std::string_view(buf.get(), n));
}

}  // namespace

std::uint64_t check_memory(const std::string& path) {
  std::int64_t size = 0;
  try {
    size = support::file_size(path);
  } catch (const std::exception&) {
    return 0;  // the check fails at once
  }
  auto bytes = static_cast<u64>(size);
  const std::string suffix = support::lower(support::suffix(support::last_component(path)));
  if (suffix == ".ai") return 0;  // judged without being read
  if (suffix == ".svg") return 3 * bytes;
  if (!report::RASTER_EXT().count(suffix)) return bytes;
  Header h;
  try {
    h = raster_header(path, size);
  } catch (const std::exception&) {
    h = {};
  }
  // Too many pixels, or a small file whose header no decoder takes, is refused before any pixel
  // memory exists. A large file whose header its first and last bytes do not show may need any
  // amount: its check runs alone.
  if (h.refused || (!h.memory && size <= static_cast<std::int64_t>(HEAD + TAIL))) return bytes;
  if (!h.memory) return UNKNOWN_MEMORY;
  return bytes + *h.memory;
}

std::uint64_t default_memory_budget() { return tavrel_common::platform::physical_memory() / 4; }

}  // namespace tavrel_cek::webapp
