// Image files made in the tests with the same libraries the decoders use, so that every case
// states exactly what its file holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tavrel_cek/raster/filters.hpp"

namespace fixtures {

// ---- grey planes ----
using tavrel_cek::raster::filters::Plane;
Plane uniform(int rows, int cols, float v);
// Grey values with edges, gradients and grain of the given standard deviation: something every
// estimate can measure.
Plane textured(int rows, int cols, unsigned seed, double grain = 3.0);

// Pixels of a synthetic picture: a soft gradient with a few hard edges and some grain.
std::vector<std::uint8_t> picture(int w, int h, int channels, unsigned seed = 1);

// ---- PNG ----
struct PngSpec {
  int width = 8, height = 8;
  int color_type = 2;  // PNG_COLOR_TYPE_*
  int bit_depth = 8;
  bool interlaced = false;
  std::vector<std::uint8_t> pixels{};     // packed rows as libpng takes them; filled in when empty
  std::vector<std::uint8_t> palette{};    // RGB triples
  std::optional<std::string> trns{};      // raw tRNS chunk data
  std::optional<std::string> iccp{};      // the profile bytes, compressed into an iCCP chunk
  std::optional<std::string> iccp_raw{};  // the raw chunk data instead
  std::optional<std::pair<std::uint32_t, std::uint32_t>> phys{};
  int phys_unit = 1;
};
std::string png(const PngSpec& s);

// ---- JPEG ----
struct JpegSpec {
  int width = 16, height = 16;
  int components = 3;  // 1, 3 or 4 (CMYK)
  bool ycck = false;   // CMYK stored as YCCK, as Photoshop writes it
  int quality = 90;
  std::vector<std::uint8_t> pixels{};  // filled in when empty
  bool jfif = true;
  int density_unit = 0, x_density = 1, y_density = 1;
  bool progressive = false;
  // The luma's sampling factors, horizontal and vertical, for three components or YCCK (the
  // others' are 1): 2 x 2 is 4:2:0, 2 x 1 is 4:2:2, 1 x 1 is 4:4:4.
  std::pair<int, int> sampling{2, 2};
  int restart_rows = 0;  // a restart marker every this many MCU rows; 0 for none
  int restart_mcus = 0;  // or every this many MCUs
  // Quantization tables to use instead of the quality scaling: table number -> 64 values in
  // natural order. All components use the table given by `table_for_all` when set.
  std::vector<std::pair<int, std::vector<unsigned>>> tables{};
  std::optional<int> table_for_all{};
  std::vector<int> component_tables{};  // or one table number per component
  // Extra segments written after the JFIF header: marker (0xE1, 0xE2, ...) and data.
  std::vector<std::pair<int, std::string>> segments{};
  // Extra segments put right after the frame header, before the first scan.
  std::vector<std::pair<int, std::string>> late_segments{};
};
std::string jpeg(const JpegSpec& s);

// The APP2 chunks of an ICC profile: "ICC_PROFILE\0", sequence number, count, data.
std::vector<std::string> icc_chunks(const std::string& icc, size_t pieces, int declared_count = -1);

// An EXIF APP1 payload ("Exif\0\0" and a little-endian TIFF directory) with the given
// resolution entries; a missing value leaves the tag out.
struct ExifSpec {
  std::optional<std::pair<std::uint32_t, std::uint32_t>> x_resolution{};  // rational
  std::optional<std::uint16_t> resolution_unit{};
};
std::string exif(const ExifSpec& s);

// An APP2 multi-picture payload ("MPF\0" and a TIFF directory) declaring `images` pictures.
std::string mpf(std::uint32_t images);

// ---- TIFF ----
struct TiffSpec {
  int width = 8, height = 8;
  int samples = 3, bits = 8;
  int photometric = 2;  // PHOTOMETRIC_*
  int compression = 1;
  bool big_endian = false;
  bool tiled = false;
  int rows_per_strip = 3;
  int sample_format = 1;              // SAMPLEFORMAT_*
  bool separate_planes = false;       // one plane per sample, in strips or tiles
  std::optional<int> extra_sample{};  // EXTRASAMPLE_* for one extra sample
  // Contiguous samples, each row packed as pack_row does; filled in when empty.
  std::vector<std::uint8_t> pixels{};
  std::vector<std::uint16_t> colormap{};                  // 3 x 2^bits for palette images
  std::optional<std::pair<double, double>> resolution{};  // written as rationals
  std::optional<int> resolution_unit{};
  std::optional<std::string> icc{};
};
std::string tiff(const TiffSpec& s);

// One row of samples as libtiff takes them: 8, 16 and 32 bits in host order, other widths packed
// from the most significant bit on and padded to a whole byte.
std::vector<std::uint8_t> pack_row(const std::vector<std::uint32_t>& values, int bits);
std::uint32_t get_sample(const std::uint8_t* row, size_t i, int bits);

// An uncompressed grey TIFF in tiles of any size, even against the rule that their width is a
// multiple of 16; the tiles hold some pattern.
std::string tiff_tiled_raw(int width, int height, int bits, int tile_width, int tile_height);

// An old-style JPEG TIFF (compression 6) of a picture: YCbCr subsampled 2 x 2, its one strip a
// whole JPEG stream that the interchange-format tags point at.
std::string tiff_old_jpeg(int width, int height);

// An uncompressed 8-bit grey TIFF laid out as many writers other than libtiff do: the directory
// first, then the pixels of one strip.
std::string tiff_directory_first(int width, int height);

// The TIFF with the value of one entry of its first directory changed (a little-endian file).
std::string patch_tiff_tag(std::string tiff, std::uint16_t tag, std::uint32_t value);

// The TIFF with item k of the 32-bit offsets of one entry of its first directory (tile or strip
// offsets, more than one of them) set to `to`; count, when given, is set to how many the entry
// holds.
std::string patch_tiff_offset(std::string tiff, std::uint16_t tag, std::size_t k, std::uint32_t to,
                              std::uint32_t* count = nullptr);

// The TIFF with its first directory's width, length and rows-per-strip entries changed.
std::string patch_tiff_size(std::string tiff, std::uint32_t width, std::uint32_t height);

// ---- WebP ----
// A lossless WebP of w x h pixels (RGB or RGBA), optionally in an extended container with an
// ICCP chunk.
std::string webp(int w, int h, bool alpha, const std::optional<std::string>& icc = std::nullopt);

// An animated WebP of `frames` lossless frames, each w x h and covering the canvas; frame k
// is picture(w, h, 4, k + 1).
std::string webp_animated(int w, int h, int frames);

// ---- ICC ----
// An sRGB profile whose description tag says `description`, or has no description tag.
std::string icc_profile(const std::optional<std::string>& description);

// Writes bytes to a fresh file in the test's temporary folder; the path.
std::string write_temp(const std::string& name, const std::string& bytes);

}  // namespace fixtures
