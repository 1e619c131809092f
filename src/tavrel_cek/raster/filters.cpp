#include "tavrel_cek/raster/filters.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#endif

// The results must not depend on the compiler's choice to fuse a multiply and an add, which
// rounds once instead of twice.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace tavrel_cek::raster::filters {

namespace {

// Four lanes at a time where the compiler has vector extensions. Every lane does exactly the
// operations of the scalar loop, in the same order, so the results are the same bits.
#if defined(__GNUC__)
#define TAVREL_LANES 1
typedef float f32x4 __attribute__((vector_size(16)));
typedef double f64x4 __attribute__((vector_size(32)));
typedef std::int32_t i32x4 __attribute__((vector_size(16)));
#endif

// On x86 the kernels are built twice, for the baseline and for AVX2, and chosen at run time.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define TAVREL_AVX2 1
bool use_avx2() {
  return __builtin_cpu_supports("avx2");
}
#endif

#ifdef TAVREL_LANES
#define LOAD_F4(dst, p)                       \
  do {                                        \
    f32x4 t_;                                 \
    std::memcpy(&t_, (p), sizeof t_);         \
    dst = __builtin_convertvector(t_, f64x4); \
  } while (0)
#define LOAD_D4(dst, p) std::memcpy(&(dst), (p), sizeof(f64x4))
#define SQRT_F4(dst, s)                                                              \
  do {                                                                               \
    for (int l_ = 0; l_ < 4; ++l_) dst[l_] = static_cast<float>(std::sqrt((s)[l_])); \
  } while (0)
#define STORE_F4(p, v)                              \
  do {                                              \
    f32x4 t_ = __builtin_convertvector((v), f32x4); \
    std::memcpy((p), &t_, sizeof t_);               \
  } while (0)
#endif

namespace base {
#include "tavrel_cek/raster/filter_kernels.inc"
}  // namespace base

#ifdef TAVREL_AVX2
// The same kernels with AVX2 loads and conversions of four values at a time.
#undef LOAD_F4
#undef STORE_F4
#undef SQRT_F4
#define LOAD_F4(dst, p) dst = _mm256_cvtps_pd(_mm_loadu_ps(p))
#define STORE_F4(p, v) _mm_storeu_ps((p), _mm256_cvtpd_ps(v))
#define SQRT_F4(dst, s) dst = _mm256_cvtpd_ps(_mm256_sqrt_pd(s))
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace avx2 {
#include "tavrel_cek/raster/filter_kernels.inc"
}  // namespace avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#define KERNEL(name) (use_avx2() ? avx2::name : base::name)
#else
#define KERNEL(name) (base::name)
#endif

}  // namespace

int reflect(std::int64_t i, int n) {
  if (n <= 1) return 0;
  const std::int64_t period = 2 * static_cast<std::int64_t>(n);
  std::int64_t m = i % period;
  if (m < 0) m += period;
  return static_cast<int>(m < n ? m : period - 1 - m);
}

std::vector<double> gaussian_weights(double sigma) {
  const int r = static_cast<int>(4.0 * sigma + 0.5);
  const double c = -0.5 / (sigma * sigma);
  std::vector<double> full(2 * static_cast<size_t>(r) + 1);
  for (int x = -r; x <= r; ++x) full[x + r] = std::exp(c * static_cast<double>(x * x));
  // Summed in the pairwise order of an array sum, so that the normalised weights are the ones
  // an array library would produce.
  double sum;
  const size_t n = full.size();
  if (n < 8) {
    sum = 0.0;
    for (double v : full) sum += v;
  } else {
    double acc[8];
    for (int k = 0; k < 8; ++k) acc[k] = full[k];
    size_t i = 8;
    for (; i < n - (n % 8); i += 8)
      for (int k = 0; k < 8; ++k) acc[k] += full[i + k];
    sum = ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
    for (; i < n; ++i) sum += full[i];
  }
  std::vector<double> half(static_cast<size_t>(r) + 1);
  for (int k = 0; k <= r; ++k) half[k] = full[r + k] / sum;
  return half;
}

namespace {

// Rows that a correlation of radius r down the columns reads for output row y.
constexpr int MAX_RADIUS = 64;
struct ColumnRows {
  const float* up[MAX_RADIUS + 1];
  const float* dn[MAX_RADIUS + 1];
  ColumnRows(const Plane& in, int y, int r) {
    if (r > MAX_RADIUS) throw std::invalid_argument("kernel too long");
    for (int j = 1; j <= r; ++j) {
      up[j] = in.row(reflect(static_cast<std::int64_t>(y) - j, in.rows));
      dn[j] = in.row(reflect(static_cast<std::int64_t>(y) + j, in.rows));
    }
  }
};

}  // namespace

void pad_line(const float* src, int cols, int pad, double* dst) {
  KERNEL(padded_line)(src, cols, pad, dst);
}

void column_symmetric_row(const Plane& in, int y, const std::vector<double>& half, float* out) {
  const int r = static_cast<int>(half.size()) - 1;
  const ColumnRows rows(in, y, r);
  KERNEL(column_symmetric)(in.row(y), rows.up, rows.dn, half.data(), r, in.cols, out);
}

void row_symmetric(const float* in, int cols, const std::vector<double>& half, float* out,
                   double* line) {
  const int r = static_cast<int>(half.size()) - 1;
  KERNEL(padded_line)(in, cols, r, line);
  KERNEL(line_symmetric)(line + r, cols, half.data(), r, out);
}

void smooth_three(const float* above, const float* centre, const float* below, int cols,
                  float* out) {
  const float* up[2] = {nullptr, above};
  const float* dn[2] = {nullptr, below};
  KERNEL(column_symmetric)(centre, up, dn, SOBEL_SMOOTH.data(), 1, cols, out);
}

namespace {

void column_derivative_row(const Plane& in, int y, float* out) {
  KERNEL(column_derivative)
  (in.row(y), in.row(reflect(static_cast<std::int64_t>(y) - 1, in.rows)),
   in.row(reflect(static_cast<std::int64_t>(y) + 1, in.rows)), in.cols, out);
}

}  // namespace

void column_derivative(const float* above, const float* centre, const float* below, int cols,
                       float* out) {
  KERNEL(column_derivative)(centre, above, below, cols, out);
}

void row_derivative(const float* in, int cols, float* out, double* line) {
  KERNEL(padded_line)(in, cols, 1, line);
  KERNEL(line_derivative)(line + 1, cols, out);
}

void noise_response_lines(const double* above, const double* centre, const double* below, int cols,
                          float* out) {
  KERNEL(noise_lines)(above, centre, below, cols, out);
}

void abs_diff(const float* a, const float* b, float* out, size_t n) {
  KERNEL(abs_diff)(a, b, out, n);
}

void below_gradient(float* sx, const float* sy, size_t n, float limit) {
  KERNEL(below_gradient)(sx, sy, n, limit);
}

void correlate_symmetric(const Plane& in, Plane& out, const std::vector<double>& half, int axis) {
  const int r = static_cast<int>(half.size()) - 1;
  std::vector<double> line(static_cast<size_t>(in.cols) + 2 * r);
  for (int y = 0; y < in.rows; ++y) {
    if (axis == 0)
      column_symmetric_row(in, y, half, out.row(y));
    else
      row_symmetric(in.row(y), in.cols, half, out.row(y), line.data());
  }
}

void derivative(const Plane& in, Plane& out, int axis) {
  std::vector<double> line(static_cast<size_t>(in.cols) + 2);
  for (int y = 0; y < in.rows; ++y) {
    if (axis == 0)
      column_derivative_row(in, y, out.row(y));
    else
      row_derivative(in.row(y), in.cols, out.row(y), line.data());
  }
}

void gaussian(const Plane& in, Plane& out, Plane& tmp, double sigma) {
  const std::vector<double> w = gaussian_weights(sigma);
  correlate_symmetric(in, tmp, w, 0);
  correlate_symmetric(tmp, out, w, 1);
}

void sobel(const Plane& in, Plane& out, Plane& tmp, int axis) {
  derivative(in, tmp, axis);
  correlate_symmetric(tmp, out, SOBEL_SMOOTH, axis == 0 ? 1 : 0);
}

void noise_response(const Plane& in, Plane& out) {
  const size_t len = static_cast<size_t>(in.cols) + 2;
  std::vector<double> lines(3 * len);
  for (int y = 0; y < in.rows; ++y) {
    for (int a = 0; a < 3; ++a)
      pad_line(in.row(reflect(static_cast<std::int64_t>(y) + a - 1, in.rows)), in.cols, 1,
               lines.data() + a * len);
    noise_response_lines(lines.data() + 1, lines.data() + len + 1, lines.data() + 2 * len + 1,
                         in.cols, out.row(y));
  }
}

float pairwise_sum(const float* v, size_t n) {
  if (n < 8) {
    float res = 0.0f;
    for (size_t i = 0; i < n; ++i) res += v[i];
    return res;
  }
  if (n <= 128) {
    float r[8];
    for (int k = 0; k < 8; ++k) r[k] = v[k];
    size_t i = 8;
    for (; i < n - (n % 8); i += 8)
      for (int k = 0; k < 8; ++k) r[k] += v[i + k];
    float res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
    for (; i < n; ++i) res += v[i];
    return res;
  }
  size_t n2 = n / 2;
  n2 -= n2 % 8;
  return pairwise_sum(v, n2) + pairwise_sum(v + n2, n - n2);
}

float mean(const float* v, size_t n) {
  // The reduction starts from zero; the quotient is taken in double and stored as a float.
  float sum = 0.0f + pairwise_sum(v, n);
  return static_cast<float>(static_cast<double>(sum) / static_cast<double>(n));
}

double interpolate(double a, double b, double g) {
  const double diff = b - a;
  // From the nearer end, which keeps the result inside [a, b].
  return g >= 0.5 ? b - diff * (1.0 - g) : a + diff * g;
}

namespace {

// The k-th and (k+1)-th smallest of the n values (k + 1 < n), by a radix pass on the top 16
// bits of the keys and a selection inside the one bucket that holds rank k.
std::pair<float, float> order_pair(float* v, size_t n, size_t k) {
  std::vector<std::uint32_t> hist(65536, 0);
  for (size_t i = 0; i < n; ++i) ++hist[order_key(v[i]) >> 16];
  std::uint32_t bucket = 0;
  size_t below = 0;
  while (below + hist[bucket] <= k) below += hist[bucket++];
  // The bucket's values to the front; the smallest value of any later bucket on the side.
  size_t m = 0;
  float after = 0;
  bool have_after = false;
  for (size_t i = 0; i < n; ++i) {
    const float f = v[i];
    const std::uint32_t b = order_key(f) >> 16;
    if (b == bucket) {
      v[i] = v[m];
      v[m++] = f;
    } else if (b > bucket && (!have_after || f < after)) {
      after = f;
      have_after = true;
    }
  }
  const size_t r = k - below;
  std::nth_element(v, v + r, v + m);
  const float first = v[r];
  const float second = r + 1 < m ? *std::min_element(v + r + 1, v + m) : after;
  return {first, second};
}

}  // namespace

double percentile(float* v, size_t n, double p) {
  const double t = static_cast<double>(n - 1) * (p / 100.0);
  const double fi = std::floor(t);
  if (fi >= static_cast<double>(n - 1)) return *std::max_element(v, v + n);
  const auto [lo, hi] = order_pair(v, n, static_cast<size_t>(fi));
  return interpolate(lo, hi, t - fi);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  if (n % 2 == 1) return v[n / 2];
  return (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

}  // namespace tavrel_cek::raster::filters
