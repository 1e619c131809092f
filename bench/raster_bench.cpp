// Raster measurement kernels, the makers of the files that raster_vs_djpeg.sh and
// raster_memory.sh measure, and the plain library reads that raster_memory.sh compares with.
//
//   raster_bench                          runs the kernels (Google Benchmark flags apply)
//   raster_bench --photo OUT.jpg W H [progressive|restart]
//                                         writes a W x H photo-like JPEG (quality 92), progressive
//                                         or with a restart marker every MCU row
//   raster_bench --wide-png OUT.png W     writes a W x 1 RGB PNG of one grey
//   raster_bench --wide-tiff OUT.tif W    writes a W x 1 RGB TIFF of one grey, deflate-compressed
//   raster_bench --plain-read FILE        decodes a PNG, TIFF or JPEG the plain way, a row at a
//                                         time into one row buffer, and prints the row's bytes
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tavrel_cek/raster/filters.hpp"
#include "tavrel_cek/raster/sharpness.hpp"
#include "tavrel_cek/raster/stats.hpp"

namespace {

using tavrel_cek::raster::filters::Plane;

std::uint32_t hash(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
  std::uint32_t h = x * 374761393u + y * 668265263u + seed * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return h ^ (h >> 16);
}

// Smooth value noise in 0..1 with a feature size of `cell` pixels.
double value_noise(double x, double y, double cell, std::uint32_t seed) {
  const double fx = x / cell, fy = y / cell;
  const auto ix = static_cast<std::uint32_t>(fx), iy = static_cast<std::uint32_t>(fy);
  const double tx = fx - ix, ty = fy - iy;
  auto v = [&](std::uint32_t a, std::uint32_t b) { return (hash(a, b, seed) & 0xffff) / 65535.0; };
  const double sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
  const double top = v(ix, iy) + (v(ix + 1, iy) - v(ix, iy)) * sx;
  const double bottom = v(ix, iy + 1) + (v(ix + 1, iy + 1) - v(ix, iy + 1)) * sx;
  return top + (bottom - top) * sy;
}

// A scene with a sky gradient, textured ground, a few hard-edged objects and sensor grain.
void photo_row(int y, int w, int h, std::mt19937& rng, std::uint8_t* out) {
  std::normal_distribution<double> grain(0.0, 2.5);
  const double horizon = h * 0.45;
  for (int x = 0; x < w; ++x) {
    double r, g, b;
    if (y < horizon + 40 * std::sin(x * 0.002)) {
      const double t = y / horizon;
      const double cloud = value_noise(x, y, 180, 1) * 0.6 + value_noise(x, y, 45, 2) * 0.4;
      r = 90 + 80 * t + 60 * cloud;
      g = 140 + 60 * t + 60 * cloud;
      b = 220 - 20 * t + 30 * cloud;
    } else {
      const double tex = value_noise(x, y, 60, 3) * 0.45 + value_noise(x, y, 12, 4) * 0.3 +
                         value_noise(x, y, 3, 5) * 0.15 + value_noise(x, y, 1.5, 6) * 0.2;
      // Foliage-like detail down to the pixel scale.
      r = 40 + 150 * tex;
      g = 60 + 170 * tex;
      b = 30 + 90 * tex;
    }
    // Buildings: hard vertical edges with window texture.
    const int block = x / 400;
    if (block % 3 == 1 && y > horizon - 300 - 200 * (block % 4)) {
      const bool window = (x % 40 < 22) && (y % 60 < 30);
      r = g = b = window ? 200 : 110 + 10 * (block % 5);
    }
    // Sensor grain: mostly shared by the channels, partly their own.
    const double n = grain(rng);
    auto clamp = [](double v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
    out[3 * x] = clamp(r + n + 0.6 * grain(rng));
    out[3 * x + 1] = clamp(g + n + 0.6 * grain(rng));
    out[3 * x + 2] = clamp(b + n + 0.6 * grain(rng));
  }
}

int write_photo(const char* path, int w, int h, bool progressive, bool restart) {
  std::FILE* f = std::fopen(path, "wb");
  if (!f) {
    std::perror(path);
    return 1;
  }
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 92, TRUE);
  if (progressive) jpeg_simple_progression(&c);
  if (restart) c.restart_in_rows = 1;
  jpeg_start_compress(&c, TRUE);
  std::vector<std::uint8_t> row(static_cast<size_t>(w) * 3);
  std::mt19937 rng(7);
  for (int y = 0; y < h; ++y) {
    photo_row(y, w, h, rng, row.data());
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&c, &p, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(f);
  return 0;
}

// A zlib stream of one filter byte (PNG only) and then `bytes` bytes of one value, made a block
// at a time so that the row itself is never held.
std::string flat_zlib(std::uint64_t bytes, bool filter_byte) {
  z_stream z{};
  deflateInit(&z, 9);
  std::string out;
  std::vector<unsigned char> in(1 << 20, 0x80), buf(1 << 20);
  auto pump = [&](const unsigned char* p, size_t n, int flush) {
    z.next_in = const_cast<unsigned char*>(p);
    z.avail_in = static_cast<uInt>(n);
    do {
      z.next_out = buf.data();
      z.avail_out = static_cast<uInt>(buf.size());
      deflate(&z, flush);
      out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - z.avail_out);
    } while (z.avail_out == 0);
  };
  const unsigned char none = 0;
  if (filter_byte) pump(&none, 1, Z_NO_FLUSH);
  while (bytes > 0) {
    const size_t n = static_cast<size_t>(std::min<std::uint64_t>(bytes, in.size()));
    pump(in.data(), n, Z_NO_FLUSH);
    bytes -= n;
  }
  pump(nullptr, 0, Z_FINISH);
  deflateEnd(&z);
  return out;
}

int write_wide_png(const char* path, std::uint32_t w) {
  auto be32 = [](std::string& s, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  auto chunk = [&](const char* type, const std::string& data) {
    std::string c;
    be32(c, static_cast<std::uint32_t>(data.size()));
    c += type;
    c += data;
    const uLong crc =
        crc32(crc32(0, reinterpret_cast<const Bytef*>(type), 4),
              reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    be32(c, static_cast<std::uint32_t>(crc));
    return c;
  };
  std::string ihdr;
  be32(ihdr, w);
  be32(ihdr, 1);
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  const std::string file = std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) +
                           chunk("IDAT", flat_zlib(std::uint64_t{w} * 3, true)) + chunk("IEND", "");
  std::FILE* f = std::fopen(path, "wb");
  if (!f || std::fwrite(file.data(), 1, file.size(), f) != file.size()) {
    std::perror(path);
    return 1;
  }
  std::fclose(f);
  return 0;
}

int write_wide_tiff(const char* path, std::uint32_t w) {
  TIFF* t = TIFFOpen(path, "w");
  if (!t) return 1;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1);
  std::string z = flat_zlib(std::uint64_t{w} * 3, false);
  const bool ok = TIFFWriteRawStrip(t, 0, z.data(), static_cast<tmsize_t>(z.size())) >= 0;
  TIFFClose(t);
  return ok ? 0 : 1;
}

// Only trivially destructible locals here: libpng's errors jump back to the setjmp.
bool plain_png(std::FILE* f, size_t* row_bytes) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_bytep row = nullptr;
  if (setjmp(png_jmpbuf(png))) {
    std::free(row);
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_init_io(png, f);
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_read_info(png, info);
  png_read_update_info(png, info);
  *row_bytes = png_get_rowbytes(png, info);
  row = static_cast<png_bytep>(std::malloc(*row_bytes));
  if (!row) png_error(png, "out of memory");
  for (png_uint_32 y = 0; y < png_get_image_height(png, info); ++y) png_read_row(png, row, nullptr);
  std::free(row);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// The plain way to decode with each library: one row buffer of ours, filled row by row.
int plain_read(const char* path) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) {
    std::perror(path);
    return 1;
  }
  unsigned char sig[8] = {};
  const size_t got = std::fread(sig, 1, 8, f);
  std::rewind(f);
  size_t row_bytes = 0;
  if (got == 8 && png_sig_cmp(sig, 0, 8) == 0) {
    const bool ok = plain_png(f, &row_bytes);
    std::fclose(f);
    if (!ok) return 1;
  } else if (got >= 4 && (std::memcmp(sig, "II*", 4) == 0 || std::memcmp(sig, "MM\0*", 4) == 0)) {
    std::fclose(f);
    TIFF* t = TIFFOpen(path, "r");
    if (!t) return 1;
    std::uint32_t h = 0;
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    row_bytes = static_cast<size_t>(TIFFScanlineSize(t));
    std::vector<unsigned char> row(row_bytes);
    for (std::uint32_t y = 0; y < h; ++y) TIFFReadScanline(t, row.data(), y, 0);
    TIFFClose(t);
  } else {
    jpeg_decompress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_stdio_src(&c, f);
    jpeg_read_header(&c, TRUE);
    jpeg_start_decompress(&c);
    row_bytes = static_cast<size_t>(c.output_width) * c.output_components;
    std::vector<JSAMPLE> row(row_bytes);
    while (c.output_scanline < c.output_height) {
      JSAMPROW p = row.data();
      jpeg_read_scanlines(&c, &p, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    std::fclose(f);
  }
  std::printf("%zu\n", row_bytes);
  return 0;
}

Plane photo_window(int side) {
  Plane p(side, side);
  std::vector<std::uint8_t> row(static_cast<size_t>(side) * 3);
  std::mt19937 rng(3);
  for (int y = 0; y < side; ++y) {
    photo_row(y + 1500, side, 4000, rng, row.data());
    for (int x = 0; x < side; ++x)
      p.row(y)[x] = static_cast<float>(
          (row[3 * x] * 19595u + row[3 * x + 1] * 38470u + row[3 * x + 2] * 7471u + 0x8000u) >> 16);
  }
  return p;
}

// One full analysis window, its planes reused as in a measurement of several windows.
void BM_AnalyseWindow(benchmark::State& state) {
  const Plane L = photo_window(1024);
  std::vector<std::uint8_t> grey(L.size());
  for (size_t i = 0; i < L.size(); ++i) grey[i] = static_cast<std::uint8_t>(L.px[i]);
  tavrel_cek::raster::detail::WindowAnalysis a(1024, 1024);
  for (auto _ : state) {
    a.reset();
    benchmark::DoNotOptimize(a.finish(grey.data()));
  }
}
BENCHMARK(BM_AnalyseWindow)->Unit(benchmark::kMillisecond);

// One Gaussian smoothing of a window, a row at a time as the analysis does it: down the
// columns, then along the row.
void BM_Gaussian(benchmark::State& state) {
  namespace filters = tavrel_cek::raster::filters;
  const Plane L = photo_window(1024);
  Plane out(1024, 1024);
  const auto w = filters::gaussian_weights(static_cast<double>(state.range(0)) / 10.0);
  std::vector<float> column(1024);
  std::vector<double> line(1024 + 2 * w.size());
  for (auto _ : state) {
    for (int y = 0; y < 1024; ++y) {
      filters::column_symmetric_row(L, y, w, column.data());
      filters::row_symmetric(column.data(), 1024, w, out.row(y), line.data());
    }
    benchmark::DoNotOptimize(out.px.get());
  }
}
BENCHMARK(BM_Gaussian)->Arg(10)->Arg(25)->Unit(benchmark::kMillisecond);

// The 92nd percentile of a window's values: counting their keys, then the selection.
void BM_Percentile(benchmark::State& state) {
  const Plane L = photo_window(1024);
  tavrel_cek::raster::stats::KeyHistogram keys;
  for (auto _ : state) {
    keys.clear();
    keys.add(L.px.get(), L.size());
    benchmark::DoNotOptimize(keys.percentile(L.px.get(), L.size(), 92.0));
  }
}
BENCHMARK(BM_Percentile)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--photo") == 0) {
    const char* mode = argc == 6 ? argv[5] : "";
    if ((argc != 5 && argc != 6) ||
        (argc == 6 && std::strcmp(mode, "progressive") != 0 && std::strcmp(mode, "restart") != 0)) {
      std::fprintf(stderr, "usage: %s --photo OUT.jpg WIDTH HEIGHT [progressive|restart]\n",
                   argv[0]);
      return 2;
    }
    return write_photo(argv[2], std::atoi(argv[3]), std::atoi(argv[4]),
                       std::strcmp(mode, "progressive") == 0, std::strcmp(mode, "restart") == 0);
  }
  if (argc == 4 && std::strcmp(argv[1], "--wide-png") == 0)
    return write_wide_png(argv[2], static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)));
  if (argc == 4 && std::strcmp(argv[1], "--wide-tiff") == 0)
    return write_wide_tiff(argv[2], static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)));
  if (argc == 3 && std::strcmp(argv[1], "--plain-read") == 0) return plain_read(argv[2]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
