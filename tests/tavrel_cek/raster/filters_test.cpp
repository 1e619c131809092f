#include "tavrel_cek/raster/filters.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

namespace {

using namespace tavrel_cek::raster::filters;

Plane random_plane(int rows, int cols, unsigned seed, bool whole = true) {
  Plane p(rows, cols);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(0.0f, 255.0f);
  for (size_t i = 0; i < p.size(); ++i) p.px[i] = whole ? std::floor(d(rng)) : d(rng);
  return p;
}

float at(const Plane& p, std::int64_t y, std::int64_t x) {
  return p.row(reflect(y, p.rows))[reflect(x, p.cols)];
}

// A plain one-pixel-at-a-time correlation, the way the filters are specified: the centre tap,
// then the pairs from the outermost in, accumulated in double.
Plane reference_symmetric(const Plane& in, const std::vector<double>& w, int axis) {
  Plane out(in.rows, in.cols);
  const int r = static_cast<int>(w.size()) - 1;
  for (int y = 0; y < in.rows; ++y)
    for (int x = 0; x < in.cols; ++x) {
      double acc = static_cast<double>(in.row(y)[x]) * w[0];
      for (int j = r; j >= 1; --j) {
        const double a = axis == 0 ? at(in, y - j, x) : at(in, y, x - j);
        const double b = axis == 0 ? at(in, y + j, x) : at(in, y, x + j);
        acc += (a + b) * w[j];
      }
      out.row(y)[x] = static_cast<float>(acc);
    }
  return out;
}

void expect_same(const Plane& want, const Plane& got, const char* what) {
  ASSERT_EQ(want.size(), got.size());
  for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(want.px[i], got.px[i]) << what << " at " << i;
}

TEST(Reflect, MirrorsWithTheEdgeRepeatedAndPeriodTwoN) {
  struct Case {
    std::int64_t i;
    int n, want;
  } cases[] = {{0, 3, 0},  {-1, 3, 0}, {-2, 3, 1}, {-3, 3, 2}, {-4, 3, 2}, {3, 3, 2},
               {4, 3, 1},  {5, 3, 0},  {6, 3, 0},  {7, 3, 1},  {-7, 3, 0}, {0, 1, 0},
               {-5, 1, 0}, {9, 1, 0},  {-1, 2, 0}, {2, 2, 1},  {3, 2, 0}};
  for (const auto& c : cases) EXPECT_EQ(c.want, reflect(c.i, c.n)) << c.i << " of " << c.n;
}

TEST(GaussianWeights, RadiusFromFourSigmaAndNormalised) {
  const auto w1 = gaussian_weights(1.0), w25 = gaussian_weights(2.5);
  EXPECT_EQ(5u, w1.size());    // r = 4: nine taps
  EXPECT_EQ(11u, w25.size());  // r = 10: 21 taps
  double sum = w25[0];
  for (size_t k = 1; k < w25.size(); ++k) sum += 2 * w25[k];
  EXPECT_NEAR(1.0, sum, 1e-15);
  EXPECT_NEAR(std::exp(-0.5) * w1[0], w1[1], 1e-17);
}

// Sizes that reach every path: the sixteen- and four-wide loops, the single-value tail, lines
// shorter than the kernel and lines of one value.
TEST(CorrelateSymmetric, MatchesThePlainCorrelationBitForBit) {
  const std::pair<int, int> sizes[] = {{37, 41}, {5, 23}, {1, 19}, {19, 1}, {3, 3}, {1, 1}};
  for (const auto& [rows, cols] : sizes)
    for (double sigma : {1.0, 2.5}) {
      const Plane in = random_plane(rows, cols, rows * 31 + cols, sigma == 1.0);
      const auto w = gaussian_weights(sigma);
      for (int axis : {0, 1}) {
        Plane out(rows, cols);
        correlate_symmetric(in, out, w, axis);
        SCOPED_TRACE(::testing::Message()
                     << rows << "x" << cols << " sigma " << sigma << " axis " << axis);
        expect_same(reference_symmetric(in, w, axis), out, "correlation");
      }
    }
}

TEST(Gaussian, IsAxisZeroThenAxisOneStoredAsFloats) {
  const Plane in = random_plane(40, 33, 7);
  Plane out(40, 33), tmp(40, 33);
  gaussian(in, out, tmp, 2.5);
  const auto w = gaussian_weights(2.5);
  expect_same(reference_symmetric(reference_symmetric(in, w, 0), w, 1), out, "gaussian");
}

TEST(Sobel, IsTheDerivativeThenOneTwoOneAcross) {
  const Plane in = random_plane(21, 35, 3, false);
  for (int axis : {0, 1}) {
    Plane out(21, 35), tmp(21, 35);
    sobel(in, out, tmp, axis);
    Plane d(21, 35);
    for (int y = 0; y < 21; ++y)
      for (int x = 0; x < 35; ++x) {
        const double before = axis == 0 ? at(in, y - 1, x) : at(in, y, x - 1);
        const double after = axis == 0 ? at(in, y + 1, x) : at(in, y, x + 1);
        d.row(y)[x] = static_cast<float>(after - before);
      }
    expect_same(reference_symmetric(d, SOBEL_SMOOTH, axis == 0 ? 1 : 0), out, "sobel");
  }
}

TEST(NoiseResponse, IsTheAbsoluteThreeByThreeConvolutionWithReflectedBorders) {
  const Plane in = random_plane(9, 22, 11);
  Plane out(9, 22);
  noise_response(in, out);
  const double k[3][3] = {{1, -2, 1}, {-2, 4, -2}, {1, -2, 1}};
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 22; ++x) {
      double acc = 0;
      for (int a = -1; a <= 1; ++a)
        for (int b = -1; b <= 1; ++b) acc += k[a + 1][b + 1] * at(in, y + a, x + b);
      ASSERT_EQ(static_cast<float>(std::fabs(acc)), out.row(y)[x]) << y << "," << x;
    }
}

TEST(Percentile, SelectsTheSameOrderStatisticsAsASort) {
  std::mt19937 rng(4);
  for (size_t n : {1u, 2u, 3u, 13u, 1000u, 65537u}) {
    for (bool ties : {false, true}) {
      std::vector<float> v(n);
      for (auto& x : v)
        x = ties ? static_cast<float>(rng() % 7)
                 : std::ldexp(static_cast<float>(rng() % 100000), -10);
      std::vector<float> sorted = v;
      std::sort(sorted.begin(), sorted.end());
      for (double p : {0.0, 50.0, 92.0, 100.0}) {
        const double t = (n - 1) * (p / 100.0);
        const size_t i = static_cast<size_t>(std::floor(t));
        const double want =
            i + 1 >= n ? sorted[n - 1] : interpolate(sorted[i], sorted[i + 1], t - i);
        std::vector<float> work = v;
        EXPECT_EQ(want, percentile(work.data(), n, p)) << n << " values, p " << p;
      }
    }
  }
}

TEST(Percentile, InterpolatesLinearlyBetweenNeighbours) {
  std::vector<float> v = {4, 1, 3, 2};  // sorted 1 2 3 4; 92nd: t = 2.76
  EXPECT_DOUBLE_EQ(3.76, percentile(v.data(), v.size(), 92.0));
}

TEST(PairwiseSum, KeepsPrecisionWhereARunningFloatSumStalls) {
  // A running float sum of ones stops growing at 2^24; the pairwise order does not.
  std::vector<float> ones(1 << 25, 1.0f);
  EXPECT_EQ(33554432.0f, pairwise_sum(ones.data(), ones.size()));
  EXPECT_EQ(1.0f, mean(ones.data(), ones.size()));
  const float few[] = {1, 2, 3};
  EXPECT_EQ(6.0f, pairwise_sum(few, 3));
  EXPECT_EQ(0.0f, pairwise_sum(few, 0));
}

TEST(Median, MiddleValueOrMeanOfTheTwoMiddleOnes) {
  EXPECT_EQ(2.0, median({3, 1, 2}));
  EXPECT_EQ(2.5, median({4, 1, 3, 2}));
  EXPECT_EQ(7.0, median({7}));
}

}  // namespace
