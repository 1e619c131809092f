#include "tavrel_cek/raster/filters.hpp"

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
  // The sum is taken as eight running sums over the taps in order, combined pairwise, and then
  // the rest added: the weights' last bits depend on the order, and the filters' on those.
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

void column_derivative(const float* above, const float* centre, const float* below, int cols,
                       float* out) {
  KERNEL(column_derivative)(centre, above, below, cols, out);
}

void row_derivative(const float* in, int cols, float* out, double* line) {
  KERNEL(padded_line)(in, cols, 1, line);
  KERNEL(line_derivative)(line + 1, cols, out);
}

// The loop vectorises well with AVX2, which is chosen at run time where the processor has it.
// Not under ThreadSanitizer, whose runtime is not yet up when the loader runs the clones' chooser.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#pragma GCC push_options
#pragma GCC optimize("tree-vectorize", "vect-cost-model=dynamic")
__attribute__((target_clones("avx2", "default")))
#endif
void widen(const std::uint8_t* in, int n, float* out) {
  for (int i = 0; i < n; ++i) out[i] = in[i];
}
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#pragma GCC pop_options
#endif

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#pragma GCC push_options
#pragma GCC optimize("tree-vectorize", "vect-cost-model=dynamic")
__attribute__((target_clones("avx2", "default")))
#endif
void noise_response_whole(const float* a, const float* c, const float* b, int cols, float* out) {
  auto at = [&](int x, int l, int r) {
    return std::fabs(((a[l] + a[r]) + (b[l] + b[r])) - 2.0f * ((a[x] + b[x]) + (c[l] + c[r])) +
                     4.0f * c[x]);
  };
  if (cols <= 0) return;
  out[0] = at(0, reflect(-1, cols), reflect(1, cols));
  for (int x = 1; x < cols - 1; ++x) out[x] = at(x, x - 1, x + 1);
  if (cols > 1) out[cols - 1] = at(cols - 1, cols - 2, reflect(cols, cols));
}
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#pragma GCC pop_options
#endif

void abs_diff(const float* a, const float* b, float* out, size_t n) {
  KERNEL(abs_diff)(a, b, out, n);
}

void below_gradient(float* sx, const float* sy, size_t n, float limit) {
  KERNEL(below_gradient)(sx, sy, n, limit);
}

}  // namespace tavrel_cek::raster::filters
