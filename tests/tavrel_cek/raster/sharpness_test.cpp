#include "tavrel_cek/raster/sharpness.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "support/numfmt.hpp"

namespace {

using tavrel_cek::raster::sharpness_and_noise;
using tavrel_cek::raster::filters::Plane;
namespace detail = tavrel_cek::raster::detail;

Plane uniform(int rows, int cols, float v) {
  Plane p(rows, cols);
  for (size_t i = 0; i < p.size(); ++i) p.px[i] = v;
  return p;
}

// Grey values with edges, gradients and grain: something every estimate can measure.
Plane textured(int rows, int cols, unsigned seed, double grain = 3.0) {
  Plane p(rows, cols);
  std::mt19937 rng(seed);
  std::normal_distribution<double> n(0.0, grain);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      double v = 60 + 0.05 * x + 0.03 * y + ((x / 37 + y / 23) % 2 ? 90 : 0) + n(rng);
      p.row(y)[x] = static_cast<float>(std::lround(std::clamp(v, 0.0, 255.0)));
    }
  return p;
}

Plane crop(const Plane& p, std::int64_t y0, std::int64_t x0, int rows, int cols) {
  Plane c(rows, cols);
  for (int y = 0; y < rows; ++y)
    std::memcpy(c.row(y), p.row(static_cast<int>(y0) + y) + x0, sizeof(float) * cols);
  return c;
}

TEST(Windows, CornersFollowTheImageShape) {
  using C = detail::Corner;
  struct Case {
    std::int64_t h, w;
    std::vector<C> want;
  } cases[] = {
      {1000, 800, {{0, 0}}},
      {1024, 1024, {{0, 0}}},
      {800, 3000, {{0, 988}, {0, 238}, {0, 1738}, {0, 238}, {0, 1738}}},
      {1500, 1500, {{238, 238}, {0, 0}, {0, 476}, {476, 0}, {476, 476}}},
      {1025, 1025, {{0, 0}, {0, 0}, {0, 1}, {1, 0}, {1, 1}}},
      {4000, 6000, {{1488, 2488}, {488, 988}, {488, 3988}, {2488, 988}, {2488, 3988}}},
  };
  for (const auto& c : cases) {
    const auto got = detail::windows(c.h, c.w);
    ASSERT_EQ(c.want.size(), got.size()) << c.h << "x" << c.w;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(c.want[i].y, got[i].y) << c.h << "x" << c.w << " corner " << i;
      EXPECT_EQ(c.want[i].x, got[i].x) << c.h << "x" << c.w << " corner " << i;
    }
  }
}

TEST(SharpnessAndNoise, UniformImageHasNoEdgesAndZeroNoise) {
  const auto r = sharpness_and_noise(uniform(49, 49, 128.0f));
  EXPECT_FALSE(r.detail);
  ASSERT_TRUE(r.noise);
  EXPECT_EQ(0.0, *r.noise);
}

TEST(SharpnessAndNoise, NoiseNeedsMoreThanTwoThousandFlatPixelsInsideTheBorder) {
  // A uniform h x w window has (h - 4) x (w - 4) flat pixels inside its two-pixel border.
  EXPECT_FALSE(sharpness_and_noise(uniform(44, 54, 10.0f)).noise);  // exactly 2000
  EXPECT_TRUE(sharpness_and_noise(uniform(45, 54, 10.0f)).noise);   // 2050
}

TEST(SharpnessAndNoise, SingleLinesGiveNeither) {
  for (auto [rows, cols] : {std::pair{1, 300}, std::pair{300, 1}, std::pair{1, 1}}) {
    const auto r = sharpness_and_noise(textured(rows, cols, 2));
    EXPECT_FALSE(r.detail) << rows << "x" << cols;
    EXPECT_FALSE(r.noise) << rows << "x" << cols;
  }
}

TEST(SharpnessAndNoise, GrainRaisesNoise) {
  const auto calm = sharpness_and_noise(textured(200, 260, 5, 0.5));
  const auto grainy = sharpness_and_noise(textured(200, 260, 5, 2.0));
  ASSERT_TRUE(calm.noise && grainy.noise);
  EXPECT_LT(*calm.noise, *grainy.noise);
}

// The analysis follows the rows as they come; how they are handed over changes nothing.
TEST(AnalyseWindow, RowsHandedOverInAnyBatchesGiveTheSameResult) {
  const Plane L = textured(301, 257, 9);
  const auto whole = detail::analyse_window(L);
  ASSERT_TRUE(whole.detail && whole.noise);
  detail::WindowAnalysis a(301, 257);
  for (int batch : {1, 7, 64, 300}) {
    a.reset();
    for (int y = 0; y < 301; ++y) {
      std::memcpy(a.luma_row(y), L.row(y), sizeof(float) * 257);
      if ((y + 1) % batch == 0) a.advance(y + 1);
    }
    const auto r = a.finish();
    EXPECT_EQ(*whole.detail, *r.detail) << batch;
    EXPECT_EQ(*whole.noise, *r.noise) << batch;
  }
}

// Over the windows of an image larger than one window, each result is the median of the
// per-window values, coinciding windows counted every time.
TEST(SharpnessAndNoise, MedianOverTheWindowsCountsCoincidingOnesTwice) {
  for (auto [rows, cols] : {std::pair{1025, 1025}, std::pair{700, 2100}}) {
    const Plane img = textured(rows, cols, 13);
    std::vector<double> details, noises;
    for (const auto& c : detail::windows(rows, cols)) {
      const int h = std::min(1024, rows - static_cast<int>(c.y));
      const int w = std::min(1024, cols - static_cast<int>(c.x));
      const auto r = detail::analyse_window(crop(img, c.y, c.x, h, w));
      if (r.detail) details.push_back(*r.detail);
      if (r.noise) noises.push_back(*r.noise);
    }
    ASSERT_EQ(5u, details.size());
    const auto got = sharpness_and_noise(img);
    EXPECT_EQ(support::round_to(tavrel_cek::raster::filters::median(details), 3), got.detail);
    EXPECT_EQ(support::round_to(tavrel_cek::raster::filters::median(noises), 2), got.noise);
  }
}

}  // namespace
