/*
 * Runs the filter kernels row by row over whole planes and compares the results with slow, plain
 * versions from reference.hpp or with values worked out by hand. Inputs come from fixed seeds, so
 * a failure comes back with the same numbers. Kernels that look at neighbouring rows get them
 * through row_at, which mirrors row numbers at the top and bottom edge, while kernels working
 * along a row are handed a scratch line with room for the mirrored ends. Comparisons of planes are
 * exact, so a change in the order of floating-point operations can fail a test.
 */
#include "tavrel_cek/raster/filters.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "reference.hpp"

namespace {

using namespace tavrel_cek::raster::filters;

// With whole unset the samples keep their fractions, which makes differences in rounding visible.
Plane random_plane(int rows, int cols, unsigned seed, bool whole = true) {
  Plane p(rows, cols);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(0.0f, 255.0f);
  for (size_t i = 0; i < p.size(); ++i) p.px[i] = whole ? std::floor(d(rng)) : d(rng);
  return p;
}

// Only the total size is compared, not the shape. A failed ASSERT leaves this helper alone, so the
// calling test carries on.
void expect_same(const Plane& want, const Plane& got, const char* what) {
  ASSERT_EQ(want.size(), got.size());
  for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(want.px[i], got.px[i]) << what << " at " << i;
}

// The product's row functions over every row of a plane.
Plane symmetric_rows(const Plane& in, const std::vector<double>& half, int axis) {
  Plane out(in.rows, in.cols);
  // half holds the centre weight and one side, so the radius is half.size() - 1 and the line needs
  // that much room at both ends: 11 weights over 41 columns take 61 values.
  std::vector<double> line(static_cast<size_t>(in.cols) + 2 * (half.size() - 1));
  for (int y = 0; y < in.rows; ++y) {
    if (axis == 0)
      column_symmetric_row(in, y, half, out.row(y));
    else
      row_symmetric(in.row(y), in.cols, half, out.row(y), line.data());
  }
  return out;
}

// Row -1 gives row 0 and row p.rows gives the last one, so callers can ask for y - 1 and y + 1
// without testing for edges.
const float* row_at(const Plane& p, int y) {
  return p.row(reflect(y, p.rows));
}

TEST(Reflect, MirrorsWithTheEdgeRepeatedAndPeriodTwoN) {
  // For n = 3 the indexes -3 to 5 read 2 1 0 0 1 2 2 1 0, and the pattern repeats after six.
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
  // The centre weight counts once and the others twice, since just one side is stored.
  double sum = w25[0];
  for (size_t k = 1; k < w25.size(); ++k) sum += 2 * w25[k];
  EXPECT_NEAR(1.0, sum, 1e-15);
  EXPECT_NEAR(std::exp(-0.5) * w1[0], w1[1], 1e-17);
}

// Sizes that reach every path of the kernels: the sixteen- and four-wide loops, the single-value
// tail, lines shorter than the kernel and lines of one value.
const std::pair<int, int> SIZES[] = {{37, 41}, {5, 23}, {1, 19}, {19, 1}, {4, 2}, {3, 3}, {1, 1}};

TEST(SymmetricCorrelation, RowFunctionsMatchThePlainCorrelationBitForBit) {
  for (const auto& [rows, cols] : SIZES)
    for (double sigma : {1.0, 2.5}) {
      // Sigma 1.0 runs on whole numbers and sigma 2.5 on fractions.
      const Plane in = random_plane(rows, cols, rows * 31 + cols, sigma == 1.0);
      const auto w = gaussian_weights(sigma);
      for (int axis : {0, 1}) {
        SCOPED_TRACE(::testing::Message()
                     << rows << "x" << cols << " sigma " << sigma << " axis " << axis);
        expect_same(reference::symmetric(in, w, axis), symmetric_rows(in, w, axis), "correlation");
      }
    }
}

TEST(Derivative, RowFunctionsAreTheNeighboursDifferenceBitForBit) {
  for (const auto& [rows, cols] : SIZES) {
    SCOPED_TRACE(::testing::Message() << rows << "x" << cols);
    const Plane in = random_plane(rows, cols, 3, false);
    Plane down(rows, cols), along(rows, cols);
    // One extra value at each end holds the mirrored neighbour.
    std::vector<double> line(static_cast<size_t>(cols) + 2);
    for (int y = 0; y < rows; ++y) {
      column_derivative(row_at(in, y - 1), in.row(y), row_at(in, y + 1), cols, down.row(y));
      row_derivative(in.row(y), cols, along.row(y), line.data());
    }
    expect_same(reference::derivative(in, 0), down, "down the columns");
    expect_same(reference::derivative(in, 1), along, "along the rows");
  }
}

TEST(SmoothThree, IsOneTwoOneDownTheColumns) {
  const Plane in = random_plane(9, 37, 5, false);
  Plane out(9, 37);
  for (int y = 0; y < 9; ++y)
    smooth_three(row_at(in, y - 1), in.row(y), row_at(in, y + 1), 37, out.row(y));
  expect_same(reference::symmetric(in, SOBEL_SMOOTH, 0), out, "[1, 2, 1]");
}

TEST(NoiseResponse, RowFunctionIsTheAbsoluteThreeByThreeConvolution) {
  for (const auto& [rows, cols] : SIZES) {
    SCOPED_TRACE(::testing::Message() << rows << "x" << cols);
    const Plane in = random_plane(rows, cols, 11);
    Plane whole(rows, cols);
    for (int y = 0; y < rows; ++y)
      noise_response_whole(row_at(in, y - 1), in.row(y), row_at(in, y + 1), cols, whole.row(y));
    expect_same(reference::noise_response(in), whole, "noise response of whole numbers");
  }
}

TEST(PadLine, ReflectsPadValuesOnEachSide) {
  const float src[] = {1, 2, 3};
  // A pad of 4 is longer than the line of 3, so the reflection has to turn back a second time:
  // index -4 lands on the value 3.
  double dst[3 + 2 * 4];
  pad_line(src, 3, 4, dst);
  const double want[] = {3, 3, 2, 1, 1, 2, 3, 3, 2, 1, 1};
  for (int i = 0; i < 11; ++i) EXPECT_EQ(want[i], dst[i]) << i;
}

// Lengths that reach the four-wide loop and the tail.
TEST(AbsDiffAndBelowGradient, AgreeWithTheScalarRuleAtEveryLength) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> d(-8.0f, 8.0f);
  // 33 is eight rounds of four and one left over, 7 is one round and three left over, and 0 must
  // touch nothing.
  for (size_t n : {0u, 1u, 3u, 4u, 7u, 33u}) {
    std::vector<float> a(n), b(n), out(n);
    for (size_t i = 0; i < n; ++i) a[i] = d(rng), b[i] = d(rng);
    abs_diff(a.data(), b.data(), out.data(), n);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(std::fabs(a[i] - b[i]), out[i]) << n << ": " << i;
    // below_gradient writes its result over its first argument, so a stays intact for the check.
    std::vector<float> sx = a;
    below_gradient(sx.data(), b.data(), n, 6.0f);
    for (size_t i = 0; i < n; ++i) {
      // The root is taken in double and narrowed to float before the comparison; the order matters
      // close to the limit.
      const double x = a[i], y = b[i];
      ASSERT_EQ(static_cast<float>(std::sqrt(x * x + y * y)) < 6.0f ? 1.0f : 0.0f, sx[i]) << i;
    }
  }
  // A gradient of exactly the limit is not below it.
  float sx[] = {6.0f, 0.0f, 5.9f};
  const float sy[] = {0.0f, -6.0f, 0.0f};
  below_gradient(sx, sy, 3, 6.0f);
  EXPECT_EQ(0.0f, sx[0]);
  EXPECT_EQ(0.0f, sx[1]);
  EXPECT_EQ(1.0f, sx[2]);
}

}  // namespace
