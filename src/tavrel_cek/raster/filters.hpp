// The 2-D filters behind the sharpness and noise estimate, on row-major planes of 32-bit floats,
// one row at a time. Each filter pass accumulates in double precision and stores its result as a
// 32-bit float; borders reflect with the edge value repeated (index -1 reads 0, index n reads
// n - 1), the pattern repeating with period 2n where a kernel is longer than the line.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tavrel_cek::raster::filters {

// A plane of rows x cols floats, allocated but not initialised. A ring holds only some of its
// rows at a time: row y in the slot y modulo the rows held. A ring's rows are spaced a little
// more than their length apart, so that the rows a filter reads down a column do not all fall
// in the same cache sets.
struct Plane {
  int rows = 0;
  int cols = 0;
  int held = 1;
  size_t stride = 0;
  std::unique_ptr<float[]> px;

  Plane() = default;
  Plane(int r, int c) : Plane(r, c, r, static_cast<size_t>(c)) {}
  static Plane ring(int r, int c, int held_rows) {
    return Plane(r, c, std::min(r, held_rows), (static_cast<size_t>(c) + 15) / 16 * 16 + 16);
  }
  float* row(int y) { return px.get() + static_cast<size_t>(y % held) * stride; }
  const float* row(int y) const { return px.get() + static_cast<size_t>(y % held) * stride; }
  size_t size() const { return static_cast<size_t>(rows) * cols; }

 private:
  Plane(int r, int c, int h, size_t s)
      : rows(r), cols(c), held(std::max(h, 1)), stride(s), px(new float[held * stride]) {}
};

// Index i of a line of n values under the reflecting border.
int reflect(std::int64_t i, int n);

// The normalised Gaussian weights for standard deviation sigma, centre first: w[0] is the
// centre tap, w[k] the tap at distance k; the radius is trunc(4 sigma + 0.5).
std::vector<double> gaussian_weights(double sigma);

// [1, 2, 1] as centre-first half weights: the smoothing half of the Sobel operator.
inline const std::vector<double> SOBEL_SMOOTH = {2.0, 1.0};

// Correlation with a symmetric kernel given as centre-first half weights, one output row at a
// time, for work that follows the rows as they come. Down the columns: row y of the result,
// reading the rows of `in` that the kernel reaches.
void column_symmetric_row(const Plane& in, int y, const std::vector<double>& half, float* out);
// The derivative down the columns from the rows above and below: below - above.
void column_derivative(const float* above, const float* centre, const float* below, int cols,
                       float* out);
// Along a row of cols values; `line` is scratch of at least cols + 2 x radius doubles.
void row_symmetric(const float* in, int cols, const std::vector<double>& half, float* out,
                   double* line);
// The derivative along a row: out[x] = in[x + 1] - in[x - 1]; `line` is scratch of at least
// cols + 2 doubles.
void row_derivative(const float* in, int cols, float* out, double* line);
// [1, 2, 1] down three rows: 2 x centre + (above + below).
void smooth_three(const float* above, const float* centre, const float* below, int cols,
                  float* out);
// The row as doubles with `pad` reflected values on each side: dst[pad + i] is src[i].
void pad_line(const float* src, int cols, int pad, double* dst);

// The bytes as floats.
void widen(const std::uint8_t* in, int n, float* out);

// The noise response |[[1, -2, 1], [-2, 4, -2], [1, -2, 1]] at each position| of a row of whole
// numbers of 0 .. 255, from the rows above, at and below it: every sum is then exact in float
// precision, in any order.
void noise_response_whole(const float* above, const float* centre, const float* below, int cols,
                          float* out);

// out = |a - b| element by element; out may be a or b.
void abs_diff(const float* a, const float* b, float* out, size_t n);

// sx becomes 1 where hypot(sx, sy), as a float, is below limit, and 0 elsewhere.
void below_gradient(float* sx, const float* sy, size_t n, float limit);

}  // namespace tavrel_cek::raster::filters
