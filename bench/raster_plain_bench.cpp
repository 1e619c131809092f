// The files and the plain library reads that raster_vs_plain.sh compares tavrelCek with, and the
// memory that the analysis windows allocate of their own.
//
//   raster_plain_bench --make png|tiff|webp OUT W H
//                      writes a photo-like W x H RGB image: an 8-bit PNG, a deflate TIFF in
//                      256 x 256 tiles, or a lossless WebP
//   raster_plain_bench --plain-read FILE
//                      decodes a PNG, TIFF or WebP with its library alone into one image buffer
//                      (png_read_row, TIFFReadEncodedTile/Strip, WebPDecodeRGB)
//   raster_plain_bench --windows W H LAYOUT
//                      feeds a W x H image of a layout (G8, RGB8, RGBA8) to the analysis windows
//                      and prints the peak bytes they held at once and the wall time
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "tavrel_cek/raster/decode/image.hpp"
#include "tavrel_cek/raster/windows.hpp"

// Every allocation of the process is counted, so that the windows' own share can be told.
namespace {
// Only memory taken through operator new is counted here. What libpng, libtiff or libwebp take
// with malloc does not show up in these two totals.
std::atomic<std::int64_t> live_bytes{0}, peak_bytes{0};
// The header sits directly before each block handed out, so that a free can find the size again.
// With an 8-byte size_t it is 16 bytes, and pad is there to reach that: the block after it keeps
// the 16-byte alignment that malloc gives.
struct Header {
  std::size_t size;
  std::size_t pad;
};
// The count takes the size asked for, n, without the header, so the totals show what the callers
// wanted and not what the bookkeeping adds.
void* counted_alloc(std::size_t n) {
  auto* h = static_cast<Header*>(std::malloc(n + sizeof(Header)));
  if (!h) throw std::bad_alloc();
  h->size = n;
  // The atomic addition returns the total after this very allocation, so each thread compares its
  // own total with the peak, even when others allocate in between.
  const std::int64_t now = live_bytes += static_cast<std::int64_t>(n);
  std::int64_t peak = peak_bytes.load();
  // A failed exchange reloads peak. The loop therefore ends either when this total is stored or
  // when another thread has stored one at least as high, and the peak is not lowered here.
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
  return h + 1;
}
void counted_free(void* p) {
  if (!p) return;
  auto* h = static_cast<Header*>(p) - 1;
  // The size must be read before the free, because the header is part of the block that goes back.
  live_bytes -= static_cast<std::int64_t>(h->size);
  std::free(h);
}
}  // namespace

// The new and delete forms have to be replaced together: they hand out a pointer 16 bytes into the
// malloc block, which a plain free would not accept.
void* operator new(std::size_t n) {
  return counted_alloc(n);
}
void* operator new[](std::size_t n) {
  return counted_alloc(n);
}
void operator delete(void* p) noexcept {
  counted_free(p);
}
void operator delete[](void* p) noexcept {
  counted_free(p);
}
// The size passed by the compiler is ignored in the sized forms, since the header already holds
// it.
void operator delete(void* p, std::size_t) noexcept {
  counted_free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  counted_free(p);
}

namespace {

// The arithmetic wraps in 32 bits and depends on nothing but the arguments, so a given pixel gets
// the same grain in every run and the images can be reproduced.
std::uint32_t hash(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
  std::uint32_t h = x * 374761393u + y * 668265263u + seed * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return h ^ (h >> 16);
}

// A photo-like scene: smooth gradients, texture at several scales, hard edges and some grain, so
// that the compressors work about as hard as on a photo.
void scene_row(int y, int w, std::uint8_t* out) {
  for (int x = 0; x < w; ++x) {
    const double fx = x, fy = y;
    double v = 120 + 60 * std::sin(fx * 0.004 + fy * 0.003) +
               30 * std::sin(fx * 0.05) * std::cos(fy * 0.04);
    // One block in three of 300 x 200 pixels gets hard vertical stripes, 20 pixels bright and 17
    // dark. The block at (0, 0) is striped, the one at x = 300 is not, and the one at x = 300, y =
    // 400 is again, as 1 + 2 is divisible by 3.
    if ((x / 300 + y / 200) % 3 == 0) v = (x % 37 < 20) ? 210 : 60;
    // The grain runs from -3.5 to 3.5 and is the same for the three channels. With v = 210 and a
    // grain of 0.5 the pixel becomes 210, 188, 166, the fractions being cut off.
    const double grain = static_cast<double>(hash(x, y, 1) & 7) - 3.5;
    auto c = [](double t) { return static_cast<std::uint8_t>(t < 0 ? 0 : t > 255 ? 255 : t); };
    out[3 * x] = c(v + grain);
    out[3 * x + 1] = c(v * 0.8 + 20 + grain);
    out[3 * x + 2] = c(v * 0.6 + 40 + grain);
  }
}

std::vector<std::uint8_t> scene(int w, int h) {
  // The cast comes first so that the product is formed in size_t: 30000 x 30000 x 3 is 2.7
  // billion, too much for an int.
  std::vector<std::uint8_t> px(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) scene_row(y, w, px.data() + static_cast<size_t>(y) * w * 3);
  return px;
}

int make_png(const char* path, int w, int h) {
  const auto px = scene(w, h);
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return 1;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // With no error handler given, libpng prints its message and jumps back here. The pixels, the
  // file and both structs are set up before this point, so the jump skips no destructor and their
  // values still hold.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return 1;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < h; ++y)
    png_write_row(png, const_cast<png_bytep>(px.data() + static_cast<size_t>(y) * w * 3));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
  return 0;
}

constexpr std::uint32_t TILE = 256;

int make_tiff(const char* path, int w, int h) {
  const auto px = scene(w, h);
  TIFF* t = TIFFOpen(path, "w");
  if (!t) return 1;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(w));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(h));
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // The compression has to be set before the predictor, because libtiff knows the predictor tag
  // only once the codec is chosen.
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  TIFFSetField(t, TIFFTAG_TILEWIDTH, TILE);
  TIFFSetField(t, TIFFTAG_TILELENGTH, TILE);
  std::vector<std::uint8_t> tile(TILE * TILE * 3);
  bool ok = true;
  for (std::uint32_t y0 = 0; y0 < static_cast<std::uint32_t>(h); y0 += TILE)
    for (std::uint32_t x0 = 0; x0 < static_cast<std::uint32_t>(w); x0 += TILE) {
      // Tiles at the right and bottom edges are only partly covered by the image. Clearing first
      // pads them with zeros instead of pixels left from the tile before.
      std::fill(tile.begin(), tile.end(), 0);
      for (std::uint32_t r = 0; r < TILE && y0 + r < static_cast<std::uint32_t>(h); ++r) {
        // At a width of 600 the third tile starts at 512 and takes 88 pixels per row. The rows
        // within the tile still lie 256 pixels apart.
        const std::uint32_t n = std::min<std::uint32_t>(TILE, w - x0);
        std::memcpy(tile.data() + r * TILE * 3,
                    px.data() + ((y0 + r) * static_cast<size_t>(w) + x0) * 3, n * 3);
      }
      // After a failed write the remaining tiles are skipped, but the loop runs out and the file
      // is still closed.
      ok = ok && TIFFWriteTile(t, tile.data(), x0, y0, 0, 0) >= 0;
    }
  TIFFClose(t);
  return ok ? 0 : 1;
}

int make_webp(const char* path, int w, int h) {
  const auto px = scene(w, h);
  std::uint8_t* out = nullptr;
  // A result of 0 means that encoding failed. Otherwise the buffer belongs to libwebp's allocator
  // and goes back through WebPFree, whether or not the file could be opened.
  const size_t n = WebPEncodeLosslessRGB(px.data(), w, h, w * 3, &out);
  if (n == 0) return 1;
  std::FILE* f = std::fopen(path, "wb");
  const bool ok = f && std::fwrite(out, 1, n, f) == n;
  if (f) std::fclose(f);
  WebPFree(out);
  return ok ? 0 : 1;
}

// Only trivially destructible locals here: libpng's errors jump back to the setjmp.
bool plain_png(std::FILE* f) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_bytep image = nullptr;
  if (setjmp(png_jmpbuf(png))) {
    std::free(image);
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  // No transformation is asked for, so the rows come in the file's own depth and channels, and the
  // row size is taken from that.
  png_read_update_info(png, info);
  const size_t stride = png_get_rowbytes(png, info);
  const png_uint_32 h = png_get_image_height(png, info);
  image = static_cast<png_bytep>(std::malloc(stride * h));
  // png_error does not return: it jumps to the setjmp branch, and the function ends with false.
  if (!image) png_error(png, "out of memory");
  for (png_uint_32 y = 0; y < h; ++y) png_read_row(png, image + stride * y, nullptr);
  std::free(image);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

bool plain_tiff(const char* path) {
  TIFF* t = TIFFOpen(path, "r");
  if (!t) return false;
  std::uint32_t w = 0, h = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  bool ok = true;
  if (TIFFIsTiled(t)) {
    // The tiles are stored one after another at full size, edge padding included, and are not put
    // together into rows. For 600 x 300 pixels in 256 x 256 RGB tiles that is 6 tiles of 196,608
    // bytes.
    const tmsize_t size = TIFFTileSize(t);
    std::vector<std::uint8_t> image(static_cast<size_t>(size) * TIFFNumberOfTiles(t));
    for (std::uint32_t i = 0; i < TIFFNumberOfTiles(t); ++i)
      ok = ok && TIFFReadEncodedTile(t, i, image.data() + static_cast<size_t>(size) * i, size) >= 0;
  } else {
    const tmsize_t size = TIFFStripSize(t);
    std::vector<std::uint8_t> image(static_cast<size_t>(size) * TIFFNumberOfStrips(t));
    for (std::uint32_t i = 0; i < TIFFNumberOfStrips(t); ++i)
      ok =
          ok && TIFFReadEncodedStrip(t, i, image.data() + static_cast<size_t>(size) * i, size) >= 0;
  }
  TIFFClose(t);
  return ok;
}

bool plain_webp(std::FILE* f) {
  // WebPDecodeRGB needs the whole compressed file in memory, so it is gathered first in pieces of
  // 64 KiB.
  std::vector<std::uint8_t> data;
  std::uint8_t buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
  int w = 0, h = 0;
  std::uint8_t* px = WebPDecodeRGB(data.data(), data.size(), &w, &h);
  if (!px) return false;
  WebPFree(px);
  return true;
}

int plain_read(const char* path) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) {
    std::perror(path);
    return 1;
  }
  // A WebP has "RIFF" at byte 0 and "WEBP" at byte 8, with a length in between, hence 12 bytes. A
  // shorter file leaves zeros, and the checks on got keep them from being compared.
  unsigned char sig[12] = {};
  const size_t got = std::fread(sig, 1, sizeof sig, f);
  // The decoders read from the current position, so the signature bytes must be given back.
  std::rewind(f);
  bool ok;
  if (got >= 8 && png_sig_cmp(sig, 0, 8) == 0) {
    ok = plain_png(f);
  } else if (got >= 12 && std::memcmp(sig, "RIFF", 4) == 0 &&
             std::memcmp(sig + 8, "WEBP", 4) == 0) {
    ok = plain_webp(f);
  } else {
    // Whatever is neither PNG nor WebP is left to libtiff, which opens the path by itself and
    // fails if it is no TIFF.
    std::fclose(f);
    return plain_tiff(path) ? 0 : 1;
  }
  std::fclose(f);
  return ok ? 0 : 1;
}

int windows(int w, int h, const std::string& layout_name) {
  using tavrel_cek::raster::decode::Layout;
  Layout layout;
  if (layout_name == "G8")
    layout = Layout::G8;
  else if (layout_name == "RGB8")
    layout = Layout::RGB8;
  else if (layout_name == "RGBA8")
    layout = Layout::RGBA8;
  else
    return 2;
  const tavrel_cek::raster::decode::RowFormat fmt{layout, {}};
  const int bpp = tavrel_cek::raster::decode::bytes_per_pixel(layout);
  std::vector<std::uint8_t> row(static_cast<size_t>(w) * bpp);
  std::vector<std::uint8_t> rgb(static_cast<size_t>(w) * 3);
  // Both row buffers exist before this reading and so stay out of the result. Setting the peak
  // back to the current total drops earlier peaks.
  const std::int64_t before = live_bytes.load();
  peak_bytes = before;
  const auto start = std::chrono::steady_clock::now();
  double detail = 0;
  {
    tavrel_cek::raster::WindowSampler sampler(
        h, w, bpp, [fmt](const std::uint8_t* px, int n, std::uint8_t* grey) {
          tavrel_cek::raster::decode::to_grey(fmt, px, 0, n, grey);
        });
    for (int y = 0; y < h; ++y) {
      scene_row(y, w, rgb.data());
      // The channels are filled in turn from red, green and blue: G8 takes red alone, and the
      // fourth channel of RGBA8 repeats red.
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < bpp; ++c) row[static_cast<size_t>(x) * bpp + c] = rgb[3 * x + c % 3];
      sampler.row(y, row.data());
    }
    detail = sampler.finish().detail.value_or(-1);
  }
  // The clock stops after the sampler is destroyed. The time thus covers its construction, all
  // rows and its release, and also the making of each row.
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // Prints the peak in bytes, the milliseconds and the detail value, which is -1 when the sampler
  // gives none.
  std::printf("%lld %.1f %.3f\n", static_cast<long long>(peak_bytes.load() - before), ms, detail);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // An unknown kind falls through to the usage text and exit status 2, which is also what an
  // unknown layout gives.
  if (argc == 6 && std::strcmp(argv[1], "--make") == 0) {
    const std::string kind = argv[2];
    const int w = std::atoi(argv[4]), h = std::atoi(argv[5]);
    if (kind == "png") return make_png(argv[3], w, h);
    if (kind == "tiff") return make_tiff(argv[3], w, h);
    if (kind == "webp") return make_webp(argv[3], w, h);
  }
  if (argc == 3 && std::strcmp(argv[1], "--plain-read") == 0) return plain_read(argv[2]);
  if (argc == 5 && std::strcmp(argv[1], "--windows") == 0)
    return windows(std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
  std::fprintf(stderr,
               "usage: %s --make png|tiff|webp OUT W H | --plain-read FILE | --windows W H "
               "G8|RGB8|RGBA8\n",
               argv[0]);
  return 2;
}
