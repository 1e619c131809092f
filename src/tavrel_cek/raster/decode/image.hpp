// The image decoding layer: opens JPEG, PNG, TIFF and WebP images from bytes in memory, the
// format found from the content alone, and decodes the first frame or page row by row.
//
// Opening reads only the header: format, pixel mode, size and the info entries (embedded ICC
// profile, transparency, resolution, JPEG quantization tables), and refuses images of more than
// MAX_PIXELS pixels before any pixel memory exists. Decoding hands every row to a sink, top to
// bottom, and fails on truncated or corrupt data; all the data is read even where the sink
// looks at only a part of the image.
//
// Errors: UnidentifiedImageError "cannot identify image file" for content that no decoder takes,
// DecompressionBombError for too many pixels, OSError for data that ends early ("image file is
// truncated", with the count of bytes left where the decoder knows it) or is corrupt (the
// decoder library's own message, or CORRUPT_DATA where it gives none).
//
// Nothing here keeps global state; different images may be opened and decoded on different
// threads at the same time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavrel_cek/facts.hpp"

namespace tavrel_cek::raster::decode {

// The most pixels an image may have: twice the pixels of three 4-byte samples each that fit in
// 1 GiB (2 x 89478485).
inline constexpr std::int64_t MAX_PIXELS = 2 * ((std::int64_t{1} << 30) / 4 / 3);
static_assert(MAX_PIXELS == 178956970);

// The texts of corrupt data that the decoder library says nothing about, and of memory that
// could not be had.
inline constexpr char CORRUPT_DATA[] = "data gambar di file ini rusak";
inline constexpr char OUT_OF_MEMORY[] = "memori tidak cukup untuk membaca gambar ini";

// A JPEG quantization table: its number (the low four bits of its identifier) and 64 values.
struct QuantTable {
  int number = 0;
  std::vector<int> values;
};

struct Info {
  std::string format;  // "JPEG", "MPO", "PNG", "TIFF", "WEBP"
  std::string mode;    // "1", "L", "LA", "P", "PA", "RGB", "RGBA", "RGBX", "CMYK", "I;16", ...
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::optional<std::string> icc;          // the embedded ICC profile's bytes
  bool transparency = false;               // declared without an alpha channel (PNG tRNS)
  std::optional<std::pair<Num, Num>> dpi;  // horizontal, vertical
  std::vector<QuantTable> quantization;    // JPEG only, in the order the file defines them
};

// How a decoded row holds its pixels. The layouts keep only what the conversion to 8-bit RGB
// needs: an alpha channel is dropped by that conversion, so some decoders leave it out here.
enum class Layout {
  G8,     // grey, one byte
  GA8,    // grey and alpha
  G16,    // grey, 16 bits in host order; values above 255 read as 255
  I32,    // signed 32-bit grey, clipped to 0..255
  F32,    // 32-bit float grey, clipped to 0..255 and truncated
  P8,     // palette index
  PA8,    // palette index and alpha
  RGB8,   // red, green, blue
  RGBA8,  // red, green, blue and a fourth byte (alpha or padding)
  CMYK8,  // cyan, magenta, yellow, black; 0 is no ink
};

struct RowFormat {
  Layout layout = Layout::RGB8;
  // For P8 and PA8: 256 entries of red, green, blue.
  std::vector<std::uint8_t> palette;
};

// Bytes per pixel of a layout.
int bytes_per_pixel(Layout l);

// The part of an image that a sink reads: ascending, disjoint ranges of rows and one range of
// columns, each from its first up to but not including its end.
struct Region {
  std::vector<std::pair<std::int64_t, std::int64_t>> rows;
  std::int64_t x0 = 0, x1 = 0;
};

class RowSink {
 public:
  virtual ~RowSink() = default;
  // Called before the first row. A decoder that starts over from the top calls it again, and
  // then every row comes again.
  virtual void start(const RowFormat& format) = 0;
  // Row y, 0 at the top; `pixels` holds width pixels in the layout given to start (only those of
  // the region's columns when the sink has a region).
  virtual void row(std::int64_t y, const std::uint8_t* pixels) = 0;
  // The part of the image this sink reads, or nothing for all of it. A decoder may then leave
  // out the other rows, reporting them to skip instead of row, and the other columns.
  virtual std::optional<Region> region() const { return std::nullopt; }
  // Rows y up to y + n that were decoded but not converted, being outside the region.
  virtual void skip(std::int64_t /*y*/, std::int64_t /*n*/) {}
};

struct Codec;

class Image {
 public:
  // Identifies the content and reads its header. `data` must outlive the image.
  static Image open(std::string_view data);

  const Info& info() const { return info_; }

  // Decodes every pixel of the first frame or page.
  void decode(RowSink& sink) const;

 private:
  Image(const Codec* codec, std::string_view data, Info info)
      : codec_(codec), data_(data), info_(std::move(info)) {}
  const Codec* codec_;
  std::string_view data_;
  Info info_;
};

// What the JPEG decoder holds at once when it decodes the bands of an image with restart markers
// side by side: their pixels and the rows of their decoders, for MCU rows `mcu_height` high.
std::uint64_t jpeg_band_bytes(std::int64_t width, std::int64_t height, int mcu_height,
                              int components);

// Conversion of one pixel to 8-bit RGB (alpha dropped, palette looked up, grey copied to all
// three channels), three bytes.
void pixel_to_rgb(const RowFormat& f, const std::uint8_t* pixel, std::uint8_t* rgb);

// ITU-R 601-2 luma of an 8-bit RGB pixel: R 299/1000 + G 587/1000 + B 114/1000, in 16-bit fixed
// point with rounding.
inline std::uint8_t grey_of(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return static_cast<std::uint8_t>((r * 19595u + g * 38470u + b * 7471u + 0x8000u) >> 16);
}

// Pixels x0 .. x0 + n - 1 of a row converted to RGB and then to grey.
void to_grey(const RowFormat& f, const std::uint8_t* row, std::int64_t x0, std::int64_t n,
             std::uint8_t* grey);

}  // namespace tavrel_cek::raster::decode
