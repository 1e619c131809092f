#include "tavrel_cek/raster/windows.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "fixtures.hpp"
#include "reference.hpp"
#include "support/numfmt.hpp"

namespace {

using tavrel_cek::raster::CROP;
using tavrel_cek::raster::SharpnessNoise;
using tavrel_cek::raster::WindowSampler;
using tavrel_cek::raster::filters::Plane;
namespace detail = tavrel_cek::raster::detail;
namespace stats = tavrel_cek::raster::stats;

// The rows are handed over as the plane's floats, whole numbers of 0 .. 255.
void floats_to_grey(const std::uint8_t* px, int n, std::uint8_t* grey) {
  for (int i = 0; i < n; ++i) {
    float v;
    std::memcpy(&v, px + sizeof(float) * i, sizeof v);
    grey[i] = static_cast<std::uint8_t>(v);
  }
}

// The image's rows given to a sampler as they would come from a decoder.
SharpnessNoise sample(const Plane& luma) {
  WindowSampler sampler(luma.rows, luma.cols, sizeof(float), floats_to_grey);
  for (int y = 0; y < luma.rows; ++y)
    sampler.row(y, reinterpret_cast<const std::uint8_t*>(luma.row(y)));
  return sampler.finish();
}

TEST(Windows, CornersFollowTheImageShape) {
  using C = detail::Corner;
  struct Case {
    std::int64_t h, w;
    std::vector<C> want;
  } cases[] = {
      {1000, 800, {{0, 0}}},
      {1024, 1024, {{0, 0}}},
      {1, 1, {{0, 0}}},
      {800, 3000, {{0, 988}, {0, 238}, {0, 1738}, {0, 238}, {0, 1738}}},
      {1500, 1500, {{238, 238}, {0, 0}, {0, 476}, {476, 0}, {476, 476}}},
      {1025, 1025, {{0, 0}, {0, 0}, {0, 1}, {1, 0}, {1, 1}}},
      {2048, 1, {{512, 0}, {0, 0}, {0, 0}, {1024, 0}, {1024, 0}}},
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

// Over the windows of an image larger than one window, each result is the median of the
// per-window values, coinciding windows counted every time they are listed. The shapes have
// windows in one band of rows, overlapping in rows and columns, touching the image's edges, and
// following one another with no row in common (later windows reusing earlier ones' memory).
TEST(WindowSampler, MediansOverTheWindowsCountCoincidingOnesEachTime) {
  for (auto [rows, cols] : {std::pair{1025, 1025}, std::pair{700, 2100}, std::pair{1100, 1300},
                            std::pair{1024, 3000}, std::pair{2600, 2600}, std::pair{4200, 1100}}) {
    SCOPED_TRACE(::testing::Message() << rows << "x" << cols);
    const Plane img = fixtures::textured(rows, cols, 13);
    std::vector<double> details, noises;
    for (const auto& c : detail::windows(rows, cols)) {
      const int h = std::min(CROP, rows - static_cast<int>(c.y));
      const int w = std::min(CROP, cols - static_cast<int>(c.x));
      const Plane part = reference::crop(img, c.y, c.x, h, w);
      detail::WindowAnalysis a(h, w);
      const auto grey = reference::grey_bytes(part);
      const auto r = a.finish(grey.data());
      if (r.detail) details.push_back(*r.detail);
      if (r.noise) noises.push_back(*r.noise);
    }
    ASSERT_EQ(5u, details.size());
    const auto got = sample(img);
    EXPECT_EQ(support::round_to(stats::median(details), 3), got.detail);
    EXPECT_EQ(support::round_to(stats::median(noises), 2), got.noise);
  }
}

TEST(WindowSampler, OneWindowImagesAreMeasuredWhole) {
  const Plane img = fixtures::textured(300, 200, 3);
  EXPECT_EQ(reference::sharpness_and_noise(img).detail, sample(img).detail);
  EXPECT_EQ(reference::sharpness_and_noise(img).noise, sample(img).noise);
}

TEST(WindowSampler, SingleLinesAndEmptyImagesGiveNeither) {
  for (auto [rows, cols] : {std::pair{1, 300}, std::pair{300, 1}, std::pair{1, 1},
                            std::pair{1, 3000}, std::pair{3000, 1}}) {
    const auto r = sample(fixtures::textured(rows, cols, 2));
    EXPECT_FALSE(r.detail) << rows << "x" << cols;
    EXPECT_FALSE(r.noise) << rows << "x" << cols;
  }
  WindowSampler empty(0, 10, 1, floats_to_grey);
  const auto r = empty.finish();
  EXPECT_FALSE(r.detail || r.noise);
}

// A failure while a window's rows are converted comes out of finish, whether the window has a
// thread of its own (several windows) or not (one).
TEST(WindowSampler, ConversionFailureComesOutOfFinish) {
  for (auto [rows, cols] : {std::pair{60, 70}, std::pair{1100, 1300}}) {
    SCOPED_TRACE(::testing::Message() << rows << "x" << cols);
    WindowSampler sampler(rows, cols, 1, [](const std::uint8_t*, int, std::uint8_t*) {
      throw std::runtime_error("no grey");
    });
    const std::vector<std::uint8_t> row(static_cast<size_t>(cols), 7);
    for (int y = 0; y < rows; ++y) sampler.row(y, row.data());
    EXPECT_THROW(sampler.finish(), std::runtime_error);
  }
}

// A sampler given up before all its rows came ends its threads.
TEST(WindowSampler, AbandonedHalfWayEndsCleanly) {
  const std::vector<std::uint8_t> row(1300, 7);
  WindowSampler sampler(1100, 1300, 1, [](const std::uint8_t* px, int n, std::uint8_t* grey) {
    for (int i = 0; i < n; ++i) grey[i] = px[i];
  });
  for (int y = 0; y < 600; ++y) sampler.row(y, row.data());
}

}  // namespace
