// Raster measurement kernels, and the maker of the photo-like JPEG that raster_vs_djpeg.sh times.
//
//   raster_bench                       runs the kernels (Google Benchmark flags apply)
//   raster_bench --photo OUT.jpg W H   writes a W x H photo-like JPEG (quality 92)
#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tavrel_cek/raster/filters.hpp"
#include "tavrel_cek/raster/sharpness.hpp"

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

int write_photo(const char* path, int w, int h) {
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
  tavrel_cek::raster::detail::WindowAnalysis a(1024, 1024);
  for (auto _ : state) {
    a.reset();
    for (int y = 0; y < 1024; ++y) std::memcpy(a.luma_row(y), L.row(y), 1024 * sizeof(float));
    benchmark::DoNotOptimize(a.finish());
  }
}
BENCHMARK(BM_AnalyseWindow)->Unit(benchmark::kMillisecond);

void BM_Gaussian(benchmark::State& state) {
  const Plane L = photo_window(1024);
  Plane out(1024, 1024), tmp(1024, 1024);
  const double sigma = static_cast<double>(state.range(0)) / 10.0;
  for (auto _ : state) {
    tavrel_cek::raster::filters::gaussian(L, out, tmp, sigma);
    benchmark::DoNotOptimize(out.px.get());
  }
}
BENCHMARK(BM_Gaussian)->Arg(10)->Arg(25)->Unit(benchmark::kMillisecond);

void BM_Percentile(benchmark::State& state) {
  const Plane L = photo_window(1024);
  std::vector<float> v(L.size());
  for (auto _ : state) {
    std::memcpy(v.data(), L.px.get(), v.size() * sizeof(float));
    benchmark::DoNotOptimize(tavrel_cek::raster::filters::percentile(v.data(), v.size(), 92.0));
  }
}
BENCHMARK(BM_Percentile)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--photo") == 0) {
    if (argc != 5) {
      std::fprintf(stderr, "usage: %s --photo OUT.jpg WIDTH HEIGHT\n", argv[0]);
      return 2;
    }
    return write_photo(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
