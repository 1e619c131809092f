#include "tavrel_cek/raster/sharpness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>

#include "fixtures.hpp"
#include "reference.hpp"

namespace {

using tavrel_cek::raster::filters::Plane;
namespace detail = tavrel_cek::raster::detail;
using fixtures::textured;
using fixtures::uniform;

// The window's rows handed to the analysis `batch` at a time, as its thread has them. The rows
// not there yet hold other values, so that reading one early shows.
detail::WindowResult analyse(detail::WindowAnalysis& a, const Plane& L, int batch) {
  a.reset();
  const std::vector<std::uint8_t> want = reference::grey_bytes(L);
  std::vector<std::uint8_t> grey(want.size(), 0xA5);
  const size_t cols = static_cast<size_t>(L.cols);
  for (int y = 0; y < L.rows; ++y) {
    std::memcpy(grey.data() + y * cols, want.data() + y * cols, cols);
    if ((y + 1) % batch == 0) a.advance(grey.data(), y + 1);
  }
  return a.finish(grey.data());
}

detail::WindowResult analyse(const Plane& L, int batch = 16) {
  detail::WindowAnalysis a(L.rows, L.cols);
  return analyse(a, L, batch);
}

void expect_same(const detail::WindowResult& want, const detail::WindowResult& got) {
  EXPECT_EQ(want.detail, got.detail);
  EXPECT_EQ(want.noise, got.noise);
}

// The window's rows are worked through as they come, with only the last rows of the smoothing
// kept; the values must still be those of the plain whole-window computation, to the bit. The
// sizes reach windows shorter than the kept rows and than the smoothing's reach, and single
// lines.
TEST(WindowAnalysis, AgreesWithTheWholeWindowComputationBitForBit) {
  const std::pair<int, int> sizes[] = {{1, 1},   {1, 300},   {300, 1},  {3, 3},   {5, 5},
                                       {9, 60},  {15, 40},   {16, 16},  {17, 33}, {21, 200},
                                       {64, 64}, {150, 131}, {301, 257}};
  for (const auto& [rows, cols] : sizes) {
    SCOPED_TRACE(::testing::Message() << rows << "x" << cols);
    const Plane L = textured(rows, cols, rows + cols);
    const auto want = reference::analyse_window(L);
    if (rows >= 64 && cols >= 64) {
      ASSERT_TRUE(want.detail && want.noise);
    }
    expect_same(want, analyse(L));
  }
}

// How the rows are handed over changes nothing, and a reused analysis starts afresh.
TEST(WindowAnalysis, RowsHandedOverInAnyBatchesGiveTheSameResult) {
  const Plane L = textured(301, 257, 9);
  const auto want = reference::analyse_window(L);
  ASSERT_TRUE(want.detail && want.noise);
  detail::WindowAnalysis a(301, 257);
  for (int batch : {1, 7, 64, 300, 1000}) {
    SCOPED_TRACE(batch);
    expect_same(want, analyse(a, L, batch));
  }
}

// The work after the last row split into parts, run in any order or at the same time on other
// threads, gives the values of the whole-window computation to the bit, with the middle band
// kept or worked out again: on windows whose middle band's percentile lies above the least
// threshold and below it, on stripes whose percentile lies among very many equal values (more
// than a tally keeps), and with more parts than rows.
TEST(WindowAnalysis, FinishSplitIntoPartsAgreesBitForBit) {
  Plane stripes(512, 512), halves(100, 400);
  for (int y = 0; y < stripes.rows; ++y)
    for (int x = 0; x < stripes.cols; ++x) stripes.row(y)[x] = (x / 3) % 2 ? 40.0f : 200.0f;
  for (int y = 0; y < halves.rows; ++y)
    for (int x = 0; x < halves.cols; ++x) halves.row(y)[x] = x < 201 ? 60.0f : 180.0f;
  struct Case {
    const char* what;
    Plane L;
  } cases[] = {
      {"textured", textured(301, 257, 21)},
      {"calm", textured(150, 140, 4, 0.3)},
      {"stripes", std::move(stripes)},
      {"two flat halves: a percentile below the least threshold", std::move(halves)},
      {"three rows", textured(3, 90, 2)},
  };
  auto backwards = [](int n, const std::function<void(int)>& part) {
    for (int k = n - 1; k >= 0; --k) part(k);
  };
  auto on_threads = [](int n, const std::function<void(int)>& part) {
    std::vector<std::thread> ts;
    for (int k = 0; k < n; ++k) ts.emplace_back([&part, k] { part(k); });
    for (auto& t : ts) t.join();
  };
  for (const auto& c : cases) {
    const auto want = reference::analyse_window(c.L);
    if (c.L.rows > 3) {
      ASSERT_TRUE(want.detail) << c.what;
    }
    const std::vector<std::uint8_t> grey = reference::grey_bytes(c.L);
    for (bool keep : {true, false}) {
      detail::WindowAnalysis a(c.L.rows, c.L.cols, keep);
      for (int parts : {1, 2, 3, 4, 7}) {
        for (const auto& spread : {detail::WindowAnalysis::Spread(backwards),
                                   detail::WindowAnalysis::Spread(on_threads)}) {
          SCOPED_TRACE(::testing::Message() << c.what << ", " << parts << " parts"
                                            << (keep ? "" : ", middle band not kept"));
          a.reset();
          a.advance(grey.data(), c.L.rows / 2);
          expect_same(want, a.finish(grey.data(), parts, spread));
        }
      }
    }
  }
}

TEST(WindowAnalysis, UniformWindowHasNoEdgesAndZeroNoise) {
  const auto r = analyse(uniform(49, 49, 128.0f));
  EXPECT_FALSE(r.detail);
  ASSERT_TRUE(r.noise);
  EXPECT_EQ(0.0, *r.noise);
}

TEST(WindowAnalysis, NoiseNeedsMoreThanTwoThousandFlatPixelsInsideTheBorder) {
  // A uniform h x w window has (h - 4) x (w - 4) flat pixels inside its two-pixel border.
  EXPECT_FALSE(analyse(uniform(44, 54, 10.0f)).noise);  // exactly 2000
  EXPECT_TRUE(analyse(uniform(45, 54, 10.0f)).noise);   // 2050
}

// Two flat halves meeting at a vertical edge: the middle band is above its threshold in the same
// few columns of every row, so the size sets the count of edge pixels.
TEST(WindowAnalysis, DetailNeedsMoreThanTwoHundredEdgePixels) {
  auto halves = [](int rows, int cols) {
    Plane p(rows, cols);
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < cols; ++x) p.row(y)[x] = x < cols / 2 ? 20.0f : 220.0f;
    return p;
  };
  auto edges = [](const Plane& p) {
    const Plane g1 = reference::gaussian(p, detail::FINE_SIGMA);
    const Plane g2 = reference::gaussian(p, detail::COARSE_SIGMA);
    std::vector<float> mid(p.size());
    for (size_t i = 0; i < p.size(); ++i) mid[i] = std::fabs(g1.px[i] - g2.px[i]);
    const auto thr = static_cast<float>(
        std::max(detail::MIN_EDGE_THRESHOLD, reference::percentile(mid, detail::EDGE_PERCENTILE)));
    size_t n = 0;
    for (float v : mid) n += v > thr;
    return n;
  };
  int rows = 0, cols = 0;
  for (int c = 40; c <= 80 && !rows; c += 2)
    for (int r = 10; r <= 100 && !rows; ++r)
      if (edges(halves(r, c)) == detail::MIN_EDGES) rows = r, cols = c;
  ASSERT_NE(0, rows) << "no size gives exactly the limit";
  EXPECT_FALSE(analyse(halves(rows, cols)).detail) << rows << "x" << cols;
  ASSERT_GT(edges(halves(rows + 1, cols)), detail::MIN_EDGES);
  EXPECT_TRUE(analyse(halves(rows + 1, cols)).detail) << rows + 1 << "x" << cols;
}

TEST(WindowAnalysis, GrainRaisesNoise) {
  const auto calm = analyse(textured(200, 260, 5, 0.5));
  const auto grainy = analyse(textured(200, 260, 5, 2.0));
  ASSERT_TRUE(calm.noise && grainy.noise);
  EXPECT_LT(*calm.noise, *grainy.noise);
}

}  // namespace
