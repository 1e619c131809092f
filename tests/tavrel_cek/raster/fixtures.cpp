/*
 * Builds small image files and metadata blocks in memory for tests, as byte strings. Where a
 * library can write the wanted form, it does so: libpng, libjpeg and libwebp encode to memory, and
 * libtiff goes through a temporary file that is read back and deleted. Forms that need a
 * particular layout are put together by hand from little-endian and big-endian helpers, or made by
 * splicing chunks into an encoded file or overwriting its header fields. tiff_structure is the
 * shared base for the hand-made TIFF files and for the Exif and multi-picture blocks. Missing
 * pixels are filled from fixed seeds.
 */
#include "fixtures.hpp"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <lcms2.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

namespace fixtures {

namespace {

// Most significant byte first, as PNG stores its numbers: 0x01020304 becomes 01 02 03 04.
void put32be(std::string& s, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put32le(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put16le(std::string& s, std::uint16_t v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>(v >> 8));
}

// The length counts the data alone, while the checksum covers type and data. The type must be four
// characters long, because the checksum reads exactly four.
std::string png_chunk(const std::string& type, const std::string& data) {
  std::string c;
  put32be(c, static_cast<std::uint32_t>(data.size()));
  c += type + data;
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  put32be(c, static_cast<std::uint32_t>(crc));
  return c;
}

void on_png_write(png_structp png, png_bytep data, size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), n);
}
// There is nothing to flush in a string, but the function must be passed: without one libpng falls
// back to its own flush, which treats the io pointer as a FILE.
void on_png_flush(png_structp) {}

// A palette image has one channel, the index. The default branch serves RGB with alpha.
int png_channels(int color_type) {
  switch (color_type) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE:
      return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return 2;
    case PNG_COLOR_TYPE_RGB:
      return 3;
    default:
      return 4;
  }
}

// Only trivially destructible locals here: libpng's errors jump back to the setjmp.
bool encode_png(const PngSpec& s, png_bytep* rows, const png_color* pal, int pal_size,
                std::string* out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // Errors in the calls below land here with a nonzero value, so the structures are freed in one
  // place and the caller sees false.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, on_png_write, on_png_flush);
  png_set_IHDR(png, info, s.width, s.height, s.bit_depth, s.color_type,
               s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // The palette must be set before png_write_info, which writes the chunks that precede the image
  // data.
  if (pal_size > 0) png_set_PLTE(png, info, pal, pal_size);
  png_write_info(png, info);
  // png_write_image takes all the rows at once and runs the Adam7 passes itself, so interlaced
  // output needs no loop here.
  png_write_image(png, rows);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

// Gives a zlib stream. compressBound is the worst case; compress puts the real length in n, and
// the resize cuts off the unused tail.
std::string deflate(const std::string& data) {
  uLongf n = compressBound(static_cast<uLong>(data.size()));
  std::string out(n, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(data.data()),
           static_cast<uLong>(data.size()));
  out.resize(n);
  return out;
}

struct JpegError {
  // Must stay the first member: libjpeg knows just this part, and on_jpeg_error casts its address
  // back to the whole JpegError.
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};
// libjpeg does not expect error_exit to return, so control jumps back to encode_jpeg.
void on_jpeg_error(j_common_ptr c) {
  std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1);
}

// The output buffer is allocated by libjpeg through jpeg_mem_dest and belongs to the caller, who
// releases it with free.
bool encode_jpeg(const JpegSpec& s, const std::vector<std::uint8_t>& px, unsigned char** buf,
                 unsigned long* size) {
  jpeg_compress_struct c;
  JpegError err;
  c.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = on_jpeg_error;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&c);
    return false;
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, buf, size);
  c.image_width = static_cast<JDIMENSION>(s.width);
  c.image_height = static_cast<JDIMENSION>(s.height);
  c.input_components = s.components;
  // Must be set before jpeg_set_defaults, which picks the file's colour space from it.
  c.in_color_space = s.components == 1 ? JCS_GRAYSCALE : s.components == 3 ? JCS_RGB : JCS_CMYK;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, s.quality, TRUE);
  // Custom tables come after jpeg_set_quality, which would overwrite tables 0 and 1. A scale of
  // 100 keeps the values as given, and FALSE lets them exceed 255.
  for (const auto& [no, values] : s.tables) jpeg_add_quant_table(&c, no, values.data(), 100, FALSE);
  if (s.table_for_all)
    for (int i = 0; i < c.num_components; ++i) c.comp_info[i].quant_tbl_no = *s.table_for_all;
  // Runs after the setting for all components, so an entry here wins. Components beyond the end of
  // the list keep what they had, and surplus entries are ignored.
  for (size_t i = 0; i < s.component_tables.size() && i < static_cast<size_t>(c.num_components);
       ++i)
    c.comp_info[i].quant_tbl_no = s.component_tables[i];
  // This call fills in the component settings anew, sampling factors included, so the sampling is
  // set after it.
  if (s.ycck) jpeg_set_colorspace(&c, JCS_YCCK);
  if (s.components == 3 || s.ycck) {
    // Raising the factors of the first component alone makes the others coarser: 2 by 2 leaves one
    // sample of each colour component for four pixels.
    c.comp_info[0].h_samp_factor = s.sampling.first;
    c.comp_info[0].v_samp_factor = s.sampling.second;
  }
  // A restart distance in rows, when above zero, takes precedence: libjpeg then works out the
  // interval in blocks from it and replaces restart_interval.
  c.restart_in_rows = s.restart_rows;
  c.restart_interval = static_cast<unsigned>(s.restart_mcus);
  // The scan script depends on the number of components and the colour space, so both must be
  // settled by now.
  if (s.progressive) jpeg_simple_progression(&c);
  c.write_JFIF_header = s.jfif ? TRUE : FALSE;
  // The density goes into the JFIF header, so without that header these three values do not reach
  // the file.
  c.density_unit = static_cast<UINT8>(s.density_unit);
  c.X_density = static_cast<UINT16>(s.x_density);
  c.Y_density = static_cast<UINT16>(s.y_density);
  jpeg_start_compress(&c, TRUE);
  // Markers are accepted only between jpeg_start_compress and the first scanline. They therefore
  // land ahead of the frame header; segments that must follow it are spliced in by jpeg().
  for (const auto& [marker, data] : s.segments)
    jpeg_write_marker(&c, marker, reinterpret_cast<const JOCTET*>(data.data()),
                      static_cast<unsigned>(data.size()));
  const size_t stride = static_cast<size_t>(s.width) * s.components;
  for (int y = 0; y < s.height; ++y) {
    JSAMPROW row = const_cast<JSAMPROW>(px.data() + stride * y);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return true;
}

// A file that cannot be opened yields an empty string, not an error.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The process id keeps parallel test programs apart, and the atomic counter keeps calls within one
// program apart, even with equal names.
std::string temp_path(const std::string& name) {
  static std::atomic<int> counter{0};
  return testing::TempDir() + "tavrel_" + std::to_string(::getpid()) + "_" +
         std::to_string(counter++) + "_" + name;
}

// A little-endian TIFF header with one directory of the given entries; values longer than four
// bytes follow the directory.
struct IfdEntry {
  std::uint16_t tag, type;
  // Counts values, not bytes: one rational has a count of 1 and a value of eight bytes.
  std::uint32_t count;
  std::string value;  // already encoded
};
// Entries are written in the order given. TIFF wants them in ascending order of tag, so callers
// must list them that way.
std::string tiff_structure(std::vector<IfdEntry> entries) {
  std::string out = "II*";
  out.push_back('\0');
  put32le(out, 8);
  // Two bytes for the entry count, twelve for each entry and four for the link to the next
  // directory. Two entries make 30 bytes, so the first long value starts at 8 + 30 = 38.
  const std::uint32_t dir_size = 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
  std::string extra;
  put16le(out, static_cast<std::uint16_t>(entries.size()));
  for (auto& e : entries) {
    put16le(out, e.tag);
    put16le(out, e.type);
    put32le(out, e.count);
    // A value of up to four bytes sits in the entry itself, at the front of the field and padded
    // with zeros.
    if (e.value.size() <= 4) {
      std::string v = e.value;
      v.resize(4, '\0');
      out += v;
    } else {
      // Offsets count from the "II" mark, even when the caller puts a prefix in front of the
      // result.
      put32le(out, 8 + dir_size + static_cast<std::uint32_t>(extra.size()));
      extra += e.value;
    }
  }
  // A zero link ends the chain of directories.
  put32le(out, 0);
  return out + extra;
}

}  // namespace

Plane uniform(int rows, int cols, float v) {
  Plane p(rows, cols);
  for (size_t i = 0; i < p.size(); ++i) p.px[i] = v;
  return p;
}

// A slow ramp with a checkerboard of 37 by 23 cells and normal noise on top. Samples are whole
// numbers from 0 to 255.
Plane textured(int rows, int cols, unsigned seed, double grain) {
  Plane p(rows, cols);
  std::mt19937 rng(seed);
  std::normal_distribution<double> n(0.0, grain);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      // Before noise, x = 40 and y = 0 give 60 + 2 + 90 = 152, since 40 / 37 is 1 and makes the
      // cell odd.
      double v = 60 + 0.05 * x + 0.03 * y + ((x / 37 + y / 23) % 2 ? 90 : 0) + n(rng);
      p.row(y)[x] = static_cast<float>(std::lround(std::clamp(v, 0.0, 255.0)));
    }
  return p;
}

// Interleaved bytes with a diagonal ramp, each channel 30 brighter than the one before. Equal
// arguments give equal pixels, and a new seed changes the grain alone.
std::vector<std::uint8_t> picture(int w, int h, int channels, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> grain(0.0, 3.0);
  std::vector<std::uint8_t> px(static_cast<size_t>(w) * h * channels);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) {
        double v = 40 + 150.0 * (x + y) / (w + h) + 30 * c;
        if ((x / 7 + y / 5) % 3 == 0) v += 60;  // hard edges
        v += grain(rng);
        // The limits are applied before the cast, because converting a double outside the range of
        // the byte is undefined.
        px[(static_cast<size_t>(y) * w + x) * channels + c] =
            static_cast<std::uint8_t>(v < 0     ? 0
                                      : v > 255 ? 255
                                                : v);
      }
  return px;
}

// Encodes with libpng first and then splices in the ancillary chunks as raw bytes, so libpng does
// not check their content and a test can supply a malformed one.
std::string png(const PngSpec& s) {
  std::vector<std::uint8_t> px = s.pixels;
  if (px.empty()) {
    // Rows are rounded up to whole bytes: ten one-bit grey pixels take (10 + 7) / 8 = 2.
    const size_t stride =
        (static_cast<size_t>(s.width) * png_channels(s.color_type) * s.bit_depth + 7) / 8;
    std::mt19937 rng(5);
    px.resize(stride * s.height);
    for (auto& b : px) b = static_cast<std::uint8_t>(rng());
    if (s.color_type == PNG_COLOR_TYPE_PALETTE && !s.palette.empty()) {
      // Keep indexes inside the palette.
      const int entries = static_cast<int>(s.palette.size() / 3);
      if (s.bit_depth == 8)
        for (auto& b : px) b = static_cast<std::uint8_t>(b % entries);
    }
  }
  std::vector<png_color> pal;
  // The palette is a flat list of red, green and blue; an incomplete triple at the end is dropped.
  for (size_t i = 0; i + 2 < s.palette.size(); i += 3)
    pal.push_back(png_color{s.palette[i], s.palette[i + 1], s.palette[i + 2]});
  const size_t stride =
      (static_cast<size_t>(s.width) * png_channels(s.color_type) * s.bit_depth + 7) / 8;
  std::vector<png_bytep> rows(s.height);
  for (int y = 0; y < s.height; ++y) rows[y] = px.data() + stride * y;
  std::string base;
  if (!encode_png(s, rows.data(), pal.data(), static_cast<int>(pal.size()), &base))
    throw std::runtime_error("png fixture");
  std::string extra;
  if (s.iccp) {
    // The chunk starts with the profile's name, a zero that ends it and a zero for the compression
    // method; the compressed profile follows.
    std::string body = "test profile";
    body.push_back('\0');
    body.push_back('\0');
    extra += png_chunk("iCCP", body + deflate(*s.iccp));
  }
  // Taken as the complete chunk body, with no name added and no compression applied.
  if (s.iccp_raw) extra += png_chunk("iCCP", *s.iccp_raw);
  if (s.trns) extra += png_chunk("tRNS", *s.trns);
  if (s.phys) {
    std::string body;
    put32be(body, s.phys->first);
    put32be(body, s.phys->second);
    body.push_back(static_cast<char>(s.phys_unit));
    extra += png_chunk("pHYs", body);
  }
  // A chunk's four length bytes stand before its type, so the cut is made four bytes ahead of the
  // name to keep the image chunk whole.
  const size_t idat = base.find("IDAT") - 4;
  return base.substr(0, idat) + extra + base.substr(idat);
}

std::string jpeg(const JpegSpec& s) {
  std::vector<std::uint8_t> px = s.pixels;
  if (px.empty()) px = picture(s.width, s.height, s.components);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  const bool ok = encode_jpeg(s, px, &buf, &size);
  // The bytes are copied and the buffer freed before the failure is reported, so the throw does
  // not leak it.
  std::string out(reinterpret_cast<const char*>(buf), size);
  std::free(buf);
  if (!ok) throw std::runtime_error("jpeg fixture");
  if (!s.late_segments.empty()) {
    const size_t sof = out.find(s.progressive ? "\xFF\xC2" : "\xFF\xC0");
    // The header's length field counts itself but not the two marker bytes. With three components
    // it is 17, so the late segments go in 19 bytes after the marker's start.
    const size_t end =
        sof + 2 +
        (static_cast<std::uint8_t>(out[sof + 2]) << 8 | static_cast<std::uint8_t>(out[sof + 3]));
    std::string late;
    for (const auto& [marker, data] : s.late_segments) {
      // A segment's length includes its own two bytes: ten bytes of data are declared as 12.
      const size_t n = data.size() + 2;
      late += {'\xFF', static_cast<char>(marker), static_cast<char>(n >> 8),
               static_cast<char>(n & 0xff)};
      late += data;
    }
    out.insert(end, late);
  }
  return out;
}

std::vector<std::string> icc_chunks(const std::string& icc, size_t pieces, int declared_count) {
  std::vector<std::string> out;
  // Rounded up, so ten bytes in three pieces split into 4, 4 and 2. Too many pieces for a short
  // profile make substr throw: five bytes in four pieces would start the last one at 6.
  const size_t step = (icc.size() + pieces - 1) / pieces;
  for (size_t i = 0; i < pieces; ++i) {
    std::string c("ICC_PROFILE", 11);
    c.push_back('\0');
    // Sequence numbers start at 1.
    c.push_back(static_cast<char>(i + 1));
    // A negative count means the true number of pieces; another value is written as it is, so the
    // declaration can disagree with the pieces.
    c.push_back(static_cast<char>(declared_count < 0 ? static_cast<int>(pieces) : declared_count));
    c += icc.substr(i * step, step);
    out.push_back(c);
  }
  return out;
}

std::string exif(const ExifSpec& s) {
  std::vector<IfdEntry> entries;
  if (s.x_resolution) {
    std::string v;
    // Numerator, then denominator. At eight bytes the value is too long for its entry and moves
    // behind the directory.
    put32le(v, s.x_resolution->first);
    put32le(v, s.x_resolution->second);
    entries.push_back({TIFFTAG_XRESOLUTION, TIFF_RATIONAL, 1, v});
  }
  if (s.resolution_unit) {
    std::string v;
    put16le(v, *s.resolution_unit);
    entries.push_back({TIFFTAG_RESOLUTIONUNIT, TIFF_SHORT, 1, v});
  }
  // The length 6 is spelled out because the prefix contains zeros, at which a plain C string would
  // end.
  return std::string("Exif\0\0", 6) + tiff_structure(entries);
}

// The multi-picture index's tags for its version and for the number of pictures.
constexpr std::uint16_t MP_VERSION = 0xB000, MP_NUMBER_OF_IMAGES = 0xB001;

std::string mpf(std::uint32_t images) {
  // Four characters without a terminator, which just fit inside the entry.
  std::string version = "0100";
  std::string count;
  put32le(count, images);
  return std::string("MPF\0", 4) + tiff_structure({{MP_VERSION, TIFF_UNDEFINED, 4, version},
                                                   {MP_NUMBER_OF_IMAGES, TIFF_LONG, 1, count}});
}

// Reads sample i of a packed row. Samples of 16 and 32 bits are in the machine's byte order and go
// through memcpy because the row may not be aligned for them.
std::uint32_t get_sample(const std::uint8_t* row, size_t i, int bits) {
  if (bits == 8) return row[i];
  if (bits == 16) {
    std::uint16_t v;
    std::memcpy(&v, row + 2 * i, 2);
    return v;
  }
  if (bits == 32) {
    std::uint32_t v;
    std::memcpy(&v, row + 4 * i, 4);
    return v;
  }
  std::uint32_t v = 0;
  // Other depths are packed from the top bit down and may cross bytes. With four bits, sample 1 of
  // the byte 0xA5 is 5.
  for (int k = 0; k < bits; ++k) {
    const size_t bit = i * bits + k;
    v = (v << 1) | ((row[bit / 8] >> (7 - bit % 8)) & 1);
  }
  return v;
}

// The inverse of get_sample: 10 and 5 at four bits give the single byte 0xA5.
std::vector<std::uint8_t> pack_row(const std::vector<std::uint32_t>& values, int bits) {
  // Must start as zeros, since the bit loop sets ones and does not clear anything. Leftover bits
  // at the end stay zero.
  std::vector<std::uint8_t> row((values.size() * bits + 7) / 8, 0);
  for (size_t i = 0; i < values.size(); ++i) {
    if (bits == 16 || bits == 32) {
      const std::uint16_t v16 = static_cast<std::uint16_t>(values[i]);
      if (bits == 16)
        std::memcpy(row.data() + 2 * i, &v16, 2);
      else
        std::memcpy(row.data() + 4 * i, &values[i], 4);
      continue;
    }
    for (int k = 0; k < bits; ++k) {
      const size_t bit = i * bits + k;
      if ((values[i] >> (bits - 1 - k)) & 1)
        row[bit / 8] |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
    }
  }
  return row;
}

// Pixels are taken interleaved and in the machine's byte order, whatever the layout and byte order
// of the file; libtiff swaps wider samples where needed.
std::string tiff(const TiffSpec& s) {
  const std::string path = temp_path("fixture.tif");
  TIFF* t = TIFFOpen(path.c_str(), s.big_endian ? "wb" : "wl");
  if (!t) throw std::runtime_error("tiff fixture");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, s.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, s.height);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, s.samples);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, s.bits);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, s.photometric);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG,
               s.separate_planes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, s.sample_format);
  TIFFSetField(t, TIFFTAG_COMPRESSION, s.compression);
  // The codec then accepts RGB rows and converts them itself. The tag belongs to the JPEG codec,
  // so it can be set only once the compression is chosen.
  if (s.compression == COMPRESSION_JPEG && s.photometric == PHOTOMETRIC_YCBCR)
    TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  if (s.extra_sample) {
    std::uint16_t extra = static_cast<std::uint16_t>(*s.extra_sample);
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  if (!s.colormap.empty()) {
    // The map holds all reds, then all greens, then all blues, and libtiff wants a pointer to each
    // third.
    const size_t n = s.colormap.size() / 3;
    TIFFSetField(t, TIFFTAG_COLORMAP, s.colormap.data(), s.colormap.data() + n,
                 s.colormap.data() + 2 * n);
  }
  if (s.resolution) {
    TIFFSetField(t, TIFFTAG_XRESOLUTION, s.resolution->first);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, s.resolution->second);
  }
  if (s.resolution_unit) TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, *s.resolution_unit);
  if (s.icc)
    TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(s.icc->size()), s.icc->data());
  const size_t stride = (static_cast<size_t>(s.width) * s.samples * s.bits + 7) / 8;
  std::vector<std::uint8_t> px = s.pixels;
  if (px.empty()) {
    // picture makes one byte per sample, so other depths get random bytes instead.
    if (s.bits == 8) {
      px = picture(s.width, s.height, s.samples);
    } else {
      std::mt19937 rng(9);
      px.resize(stride * s.height);
      for (auto& b : px) b = static_cast<std::uint8_t>(rng());
    }
  }
  // The rows of each plane: the pixels themselves, or one plane per sample.
  const int planes = s.separate_planes ? s.samples : 1;
  const int per_plane = s.separate_planes ? 1 : s.samples;
  const size_t plane_stride = (static_cast<size_t>(s.width) * per_plane * s.bits + 7) / 8;
  // Returns a copy of row y as the file stores it. For separate planes it picks sample c out of
  // each pixel: with three samples and c = 1 these are samples 1, 4, 7 and so on.
  auto plane_row = [&](int c, int y) {
    const std::uint8_t* row = px.data() + stride * y;
    if (!s.separate_planes) return std::vector<std::uint8_t>(row, row + stride);
    std::vector<std::uint32_t> values(s.width);
    for (int x = 0; x < s.width; ++x)
      values[x] = get_sample(row, static_cast<size_t>(x) * s.samples + c, s.bits);
    return pack_row(values, s.bits);
  };
  if (s.tiled) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
    // Sixteen pixels are always whole bytes.
    const size_t tile_row = 16 * static_cast<size_t>(per_plane) * s.bits / 8;
    std::vector<std::uint8_t> tile(16 * tile_row);
    for (int c = 0; c < planes; ++c)
      for (int ty = 0; ty < s.height; ty += 16)
        for (int tx = 0; tx < s.width; tx += 16) {
          // Cleared for each tile, so the part of an edge tile outside the image is zero and not
          // left over from the tile before.
          std::fill(tile.begin(), tile.end(), 0);
          const size_t at = static_cast<size_t>(tx) * per_plane * s.bits / 8;
          for (int y = 0; y < 16 && ty + y < s.height; ++y) {
            const auto row = plane_row(c, ty + y);
            // The last tile of a row may be partly filled: at width 20 with one byte per pixel,
            // the second tile starts at 16 and copies 4 bytes.
            std::memcpy(&tile[y * tile_row], row.data() + at,
                        std::min(tile_row, plane_stride - at));
          }
          TIFFWriteTile(t, tile.data(), tx, ty, 0, static_cast<std::uint16_t>(c));
        }
  } else {
    // JPEG strips must hold whole rows of coding blocks, and 16 lines are enough for colour
    // sampled 2 by 2, so the requested height is not used there.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP,
                 s.compression == COMPRESSION_JPEG ? 16 : s.rows_per_strip);
    for (int c = 0; c < planes; ++c)
      for (int y = 0; y < s.height; ++y) {
        // libtiff may swap bytes in the buffer it is given, so it gets a copy of its own.
        auto row = plane_row(c, y);
        TIFFWriteScanline(t, row.data(), y, static_cast<std::uint16_t>(c));
      }
  }
  // Closing writes the directory and the remaining data, so the file can be read only after this.
  TIFFClose(t);
  std::string bytes = slurp(path);
  std::remove(path.c_str());
  return bytes;
}

// Puts the directory ahead of the pixels, whereas libtiff by default writes it behind them. The
// image is one uncompressed strip of eight-bit grey.
std::string tiff_directory_first(int width, int height) {
  // Also used for the two-byte entries: in little-endian order a small value fills the first two
  // bytes and the rest are zero.
  auto u32 = [](std::uint32_t v) {
    std::string s;
    put32le(s, v);
    return s;
  };
  const auto px = picture(width, height, 1);
  const std::uint32_t w = static_cast<std::uint32_t>(width), h = static_cast<std::uint32_t>(height);
  // All values fit inside their entries, so the pixels start right after the directory, at 8 + 2 +
  // 96 + 4 = 110. Adding an entry means changing the 8, which the size check below enforces.
  const std::uint32_t entries = 8, data_at = 8 + 2 + 12 * entries + 4;
  const std::string structure =
      tiff_structure({{TIFFTAG_IMAGEWIDTH, TIFF_LONG, 1, u32(w)},
                      {TIFFTAG_IMAGELENGTH, TIFF_LONG, 1, u32(h)},
                      {TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, 1, u32(8)},
                      {TIFFTAG_COMPRESSION, TIFF_SHORT, 1, u32(1)},
                      {TIFFTAG_PHOTOMETRIC, TIFF_SHORT, 1, u32(1)},
                      {TIFFTAG_STRIPOFFSETS, TIFF_LONG, 1, u32(data_at)},
                      {TIFFTAG_ROWSPERSTRIP, TIFF_LONG, 1, u32(h)},
                      {TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, 1, u32(w * h)}});
  if (structure.size() != data_at) throw std::runtime_error("tiff fixture layout");
  return structure + std::string(px.begin(), px.end());
}

std::string tiff_tiled_raw(int width, int height, int bits, int tile_width, int tile_height) {
  auto u32 = [](std::uint32_t v) {
    std::string s;
    put32le(s, v);
    return s;
  };
  // Rounded up, so a partly covered tile at the right or bottom edge is stored in full: 20 pixels
  // with tiles of 16 need two.
  const int across = (width + tile_width - 1) / tile_width;
  const int down = (height + tile_height - 1) / tile_height;
  const auto tiles = static_cast<std::uint32_t>(across * down);
  const auto tile_bytes =
      static_cast<std::uint32_t>((tile_width * bits + 7) / 8 * static_cast<size_t>(tile_height));
  // Called twice. The length does not depend on at, so a first call with 0 measures where the tile
  // data will begin and the second writes the real offsets.
  auto structure = [&](std::uint32_t at) {
    std::string offsets, counts;
    for (std::uint32_t k = 0; k < tiles; ++k) {
      put32le(offsets, at + k * tile_bytes);
      put32le(counts, tile_bytes);
    }
    return tiff_structure(
        {{TIFFTAG_IMAGEWIDTH, TIFF_LONG, 1, u32(static_cast<std::uint32_t>(width))},
         {TIFFTAG_IMAGELENGTH, TIFF_LONG, 1, u32(static_cast<std::uint32_t>(height))},
         {TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, 1, u32(static_cast<std::uint32_t>(bits))},
         {TIFFTAG_COMPRESSION, TIFF_SHORT, 1, u32(1)},
         {TIFFTAG_PHOTOMETRIC, TIFF_SHORT, 1, u32(1)},
         {TIFFTAG_TILEWIDTH, TIFF_LONG, 1, u32(static_cast<std::uint32_t>(tile_width))},
         {TIFFTAG_TILELENGTH, TIFF_LONG, 1, u32(static_cast<std::uint32_t>(tile_height))},
         {TIFFTAG_TILEOFFSETS, TIFF_LONG, tiles, offsets},
         {TIFFTAG_TILEBYTECOUNTS, TIFF_LONG, tiles, counts}});
  };
  const auto at = static_cast<std::uint32_t>(structure(0).size());
  // One picture row per tile, as long as the tile's bytes. The content is therefore not a coherent
  // image once the tiles are laid out.
  const auto px = picture(static_cast<int>(tile_bytes), static_cast<int>(tiles), 1);
  return structure(at) + std::string(px.begin(), px.end());
}

// Wraps a complete JPEG stream in a TIFF of compression 6, the old JPEG form. The strip and the
// interchange-format tag both point at the same bytes.
std::string tiff_old_jpeg(int width, int height) {
  const std::string jpg = jpeg({.width = width, .height = height, .quality = 95});
  auto u32 = [](std::uint32_t v) {
    std::string s;
    put32le(s, v);
    return s;
  };
  auto u16s = [](std::initializer_list<std::uint16_t> vs) {
    std::string s;
    for (auto v : vs) put16le(s, v);
    return s;
  };
  const auto w = static_cast<std::uint32_t>(width), h = static_cast<std::uint32_t>(height);
  auto structure = [&](std::uint32_t at) {
    return tiff_structure(
        {{TIFFTAG_IMAGEWIDTH, TIFF_LONG, 1, u32(w)},
         {TIFFTAG_IMAGELENGTH, TIFF_LONG, 1, u32(h)},
         {TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, 3, u16s({8, 8, 8})},
         {TIFFTAG_COMPRESSION, TIFF_SHORT, 1, u16s({6})},
         {TIFFTAG_PHOTOMETRIC, TIFF_SHORT, 1, u16s({6})},
         {TIFFTAG_STRIPOFFSETS, TIFF_LONG, 1, u32(at)},
         {TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, 1, u16s({3})},
         {TIFFTAG_ROWSPERSTRIP, TIFF_LONG, 1, u32(h)},
         {TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, 1, u32(static_cast<std::uint32_t>(jpg.size()))},
         {TIFFTAG_JPEGIFOFFSET, TIFF_LONG, 1, u32(at)},
         {TIFFTAG_JPEGIFBYTECOUNT, TIFF_LONG, 1, u32(static_cast<std::uint32_t>(jpg.size()))},
         {TIFFTAG_YCBCRSUBSAMPLING, TIFF_SHORT, 2, u16s({2, 2})}});
  };
  // The three bit depths take six bytes and land behind the directory, so the start of the stream
  // is measured and not computed from the entry count.
  const auto at = static_cast<std::uint32_t>(structure(0).size());
  return structure(at) + jpg;
}

// Works on little-endian files and their first directory. If the tag is absent, the bytes come
// back unchanged.
std::string patch_tiff_tag(std::string tiff, std::uint16_t tag, std::uint32_t value) {
  auto u16 = [&](size_t at) {
    return static_cast<unsigned>(static_cast<std::uint8_t>(tiff[at])) |
           (static_cast<unsigned>(static_cast<std::uint8_t>(tiff[at + 1])) << 8);
  };
  std::uint32_t ifd = 0;
  for (int i = 3; i >= 0; --i) ifd = (ifd << 8) | static_cast<std::uint8_t>(tiff[4 + i]);
  const unsigned n = u16(ifd);
  for (unsigned k = 0; k < n; ++k) {
    // Within an entry the tag is at 0, the type at 2, the count at 4 and the value at 8.
    const size_t e = ifd + 2 + 12 * k;
    if (u16(e) != tag) continue;
    const unsigned type = u16(e + 2);
    // Type 3 is a two-byte value, so just the low half is written: 70000 would be stored as 4464.
    for (int i = 0; i < (type == 3 ? 2 : 4); ++i)
      tiff[e + 8 + i] = static_cast<char>((value >> (8 * i)) & 0xff);
  }
  return tiff;
}

// Changes element k of an array of four-byte values that lies outside its entry. The array needs
// at least two elements, since a single one is stored in the entry and would be taken for an
// offset. The caller's count is left alone if the tag is not found.
std::string patch_tiff_offset(std::string tiff, std::uint16_t tag, std::size_t k, std::uint32_t to,
                              std::uint32_t* count) {
  auto u32_at = [&](size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(tiff[at + i]);
    return v;
  };
  const std::uint32_t ifd = u32_at(4);
  for (size_t e = ifd + 2; e < ifd + 2 + 12 * (u32_at(ifd) & 0xffff); e += 12) {
    if ((u32_at(e) & 0xffff) != tag) continue;
    if (count) *count = u32_at(e + 4);
    // The entry holds the array's position: for an array at 200, element 3 is at 212.
    const size_t at = u32_at(e + 8) + 4 * k;
    for (int i = 0; i < 4; ++i) tiff[at + i] = static_cast<char>((to >> (8 * i)) & 0xff);
  }
  return tiff;
}

// Alters the declared size and leaves the pixel data and its byte counts as they were. Rows per
// strip follows the height, so the image is still declared as one strip.
std::string patch_tiff_size(std::string tiff, std::uint32_t width, std::uint32_t height) {
  tiff = patch_tiff_tag(std::move(tiff), TIFFTAG_IMAGEWIDTH, width);
  tiff = patch_tiff_tag(std::move(tiff), TIFFTAG_IMAGELENGTH, height);
  return patch_tiff_tag(std::move(tiff), TIFFTAG_ROWSPERSTRIP, height);
}

std::string webp(int w, int h, bool alpha, const std::optional<std::string>& icc) {
  const auto px = picture(w, h, alpha ? 4 : 3);
  std::uint8_t* out = nullptr;
  const size_t n = alpha ? WebPEncodeLosslessRGBA(px.data(), w, h, w * 4, &out)
                         : WebPEncodeLosslessRGB(px.data(), w, h, w * 3, &out);
  // Copied out first, because the encoder's buffer has to be released with WebPFree.
  std::string simple(reinterpret_cast<const char*>(out), n);
  WebPFree(out);
  if (!icc) return simple;
  // The extended container: VP8X (with the ICC flag), ICCP, then the image chunk.
  auto chunk = [](const std::string& type, const std::string& data) {
    std::string c = type;
    put32le(c, static_cast<std::uint32_t>(data.size()));
    c += data;
    // Chunks are padded to an even length, but the size field leaves the padding out.
    if (data.size() % 2) c.push_back('\0');
    return c;
  };
  std::string vp8x;
  vp8x.push_back(static_cast<char>(0x20 | (alpha ? 0x10 : 0)));
  vp8x.append(3, '\0');
  auto put24 = [&](std::uint32_t v) {
    for (int i = 0; i < 3; ++i) vp8x.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  // Sizes are stored less one in three bytes: a width of 640 is written as 639, or 7F 02 00.
  put24(static_cast<std::uint32_t>(w - 1));
  put24(static_cast<std::uint32_t>(h - 1));
  // The first 12 bytes of the simple file are its RIFF header and the WEBP mark, which are
  // replaced here; the image chunk behind them is kept.
  const std::string body = "WEBP" + chunk("VP8X", vp8x) + chunk("ICCP", *icc) + simple.substr(12);
  std::string riff = "RIFF";
  // The RIFF size starts counting at the WEBP mark, so it leaves out the eight bytes before it.
  put32le(riff, static_cast<std::uint32_t>(body.size()));
  return riff + body;
}

std::string webp_animated(int w, int h, int frames) {
  auto chunk = [](const std::string& type, const std::string& data) {
    std::string c = type;
    put32le(c, static_cast<std::uint32_t>(data.size()));
    c += data;
    if (data.size() % 2) c.push_back('\0');
    return c;
  };
  auto put24 = [](std::string& s, std::uint32_t v) {
    for (int i = 0; i < 3; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  std::string vp8x;
  vp8x.push_back(static_cast<char>(0x02 | 0x10));  // animation, alpha
  vp8x.append(3, '\0');
  put24(vp8x, static_cast<std::uint32_t>(w - 1));
  put24(vp8x, static_cast<std::uint32_t>(h - 1));
  std::string anim(4, '\0');  // background colour
  put16le(anim, 0);           // loop forever
  std::string body = "WEBP" + chunk("VP8X", vp8x) + chunk("ANIM", anim);
  for (int k = 0; k < frames; ++k) {
    // A seed of its own gives each frame different grain, so the frames can be told apart.
    const auto px = picture(w, h, 4, static_cast<unsigned>(k + 1));
    std::uint8_t* out = nullptr;
    const size_t n = WebPEncodeLosslessRGBA(px.data(), w, h, w * 4, &out);
    const std::string simple(reinterpret_cast<const char*>(out), n);
    WebPFree(out);
    std::string anmf;
    // The first two fields place the frame at the top left corner; with the full size below, each
    // frame covers the whole canvas.
    put24(anmf, 0);
    put24(anmf, 0);
    put24(anmf, static_cast<std::uint32_t>(w - 1));
    put24(anmf, static_cast<std::uint32_t>(h - 1));
    put24(anmf, 100);        // duration
    anmf.push_back('\x02');  // no blending, no disposal
    anmf += simple.substr(12);
    body += chunk("ANMF", anmf);
  }
  std::string riff = "RIFF";
  put32le(riff, static_cast<std::uint32_t>(body.size()));
  return riff + body;
}

// An sRGB profile whose description is replaced by the given text, or removed when there is none.
std::string icc_profile(const std::optional<std::string>& description) {
  cmsHPROFILE p = cmsCreate_sRGBProfile();
  if (description) {
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", description->c_str());
    cmsWriteTag(p, cmsSigProfileDescriptionTag, mlu);
    // cmsWriteTag keeps its own copy, so the text can be freed before the profile is saved.
    cmsMLUfree(mlu);
  } else {
    // Writing a null pointer deletes the tag.
    cmsWriteTag(p, cmsSigProfileDescriptionTag, nullptr);
  }
  cmsUInt32Number size = 0;
  // Without a buffer this call just reports the size needed; the second call fills the string.
  cmsSaveProfileToMem(p, nullptr, &size);
  std::string out(size, '\0');
  cmsSaveProfileToMem(p, out.data(), &size);
  cmsCloseProfile(p);
  return out;
}

std::string write_temp(const std::string& name, const std::string& bytes) {
  const std::string path = temp_path(name);
  // The stream is a temporary that closes at the end of this statement, so the bytes are on file
  // before the path is returned. Removing the file is left to the caller.
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

}  // namespace fixtures
