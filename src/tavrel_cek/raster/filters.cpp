#include "tavrel_cek/raster/filters.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tavrel_cek::raster::filters {

namespace {

// Four lanes at a time where the compiler has vector extensions. Every lane does exactly the
// operations of the scalar loop, in the same order, so the results are the same bits.
#if defined(__GNUC__)
#define TAVREL_LANES 1
typedef float f32x4 __attribute__((vector_size(16)));
typedef double f64x4 __attribute__((vector_size(32)));
#endif

#ifdef TAVREL_LANES
#define LOAD_F4(dst, p)                       \
  do {                                        \
    f32x4 t_;                                 \
    std::memcpy(&t_, (p), sizeof t_);         \
    dst = __builtin_convertvector(t_, f64x4); \
  } while (0)
#define LOAD_D4(dst, p) std::memcpy(&(dst), (p), sizeof(f64x4))
#define STORE_F4(p, v)                              \
  do {                                              \
    f32x4 t_ = __builtin_convertvector((v), f32x4); \
    std::memcpy((p), &t_, sizeof t_);               \
  } while (0)
#endif

// The line with `pad` reflected values on each side, as doubles.
void padded_line(const float* src, int n, int pad, double* dst) {
  for (int i = 0; i < n; ++i) dst[pad + i] = src[i];
  for (int k = 1; k <= pad; ++k) {
    dst[pad - k] = src[reflect(-k, n)];
    dst[pad + n - 1 + k] = src[reflect(n - 1 + k, n)];
  }
}

void symmetric_axis0(const Plane& in, Plane& out, const std::vector<double>& w) {
  const int r = static_cast<int>(w.size()) - 1;
  const int rows = in.rows, cols = in.cols;
  std::vector<const float*> up(r + 1), dn(r + 1);
  for (int y = 0; y < rows; ++y) {
    for (int j = 1; j <= r; ++j) {
      up[j] = in.row(reflect(static_cast<std::int64_t>(y) - j, rows));
      dn[j] = in.row(reflect(static_cast<std::int64_t>(y) + j, rows));
    }
    const float* c = in.row(y);
    float* o = out.row(y);
    int x = 0;
#ifdef TAVREL_LANES
    for (; x + 4 <= cols; x += 4) {
      f64x4 acc, a, b;
      LOAD_F4(acc, c + x);
      acc = acc * w[0];
      for (int j = r; j >= 1; --j) {
        LOAD_F4(a, up[j] + x);
        LOAD_F4(b, dn[j] + x);
        acc += (a + b) * w[j];
      }
      STORE_F4(o + x, acc);
    }
#endif
    for (; x < cols; ++x) {
      double acc = static_cast<double>(c[x]) * w[0];
      for (int j = r; j >= 1; --j)
        acc += (static_cast<double>(up[j][x]) + static_cast<double>(dn[j][x])) * w[j];
      o[x] = static_cast<float>(acc);
    }
  }
}

void symmetric_axis1(const Plane& in, Plane& out, const std::vector<double>& w) {
  const int r = static_cast<int>(w.size()) - 1;
  const int cols = in.cols;
  std::vector<double> line(static_cast<size_t>(cols) + 2 * r);
  for (int y = 0; y < in.rows; ++y) {
    padded_line(in.row(y), cols, r, line.data());
    const double* l = line.data() + r;
    float* o = out.row(y);
    int x = 0;
#ifdef TAVREL_LANES
    for (; x + 4 <= cols; x += 4) {
      f64x4 acc, a, b;
      LOAD_D4(acc, l + x);
      acc = acc * w[0];
      for (int j = r; j >= 1; --j) {
        LOAD_D4(a, l + x - j);
        LOAD_D4(b, l + x + j);
        acc += (a + b) * w[j];
      }
      STORE_F4(o + x, acc);
    }
#endif
    for (; x < cols; ++x) {
      double acc = l[x] * w[0];
      for (int j = r; j >= 1; --j) acc += (l[x - j] + l[x + j]) * w[j];
      o[x] = static_cast<float>(acc);
    }
  }
}

// The [-1, 0, 1] correlation is antisymmetric: centre times 0, plus (before - after) times -1.
void derivative_axis0(const Plane& in, Plane& out) {
  const int rows = in.rows, cols = in.cols;
  for (int y = 0; y < rows; ++y) {
    const float* c = in.row(y);
    const float* a = in.row(reflect(static_cast<std::int64_t>(y) - 1, rows));
    const float* b = in.row(reflect(static_cast<std::int64_t>(y) + 1, rows));
    float* o = out.row(y);
    for (int x = 0; x < cols; ++x) {
      double acc = static_cast<double>(c[x]) * 0.0;
      acc += (static_cast<double>(a[x]) - static_cast<double>(b[x])) * -1.0;
      o[x] = static_cast<float>(acc);
    }
  }
}

void derivative_axis1(const Plane& in, Plane& out) {
  const int cols = in.cols;
  std::vector<double> line(static_cast<size_t>(cols) + 2);
  for (int y = 0; y < in.rows; ++y) {
    padded_line(in.row(y), cols, 1, line.data());
    const double* l = line.data() + 1;
    float* o = out.row(y);
    for (int x = 0; x < cols; ++x) {
      double acc = l[x] * 0.0;
      acc += (l[x - 1] - l[x + 1]) * -1.0;
      o[x] = static_cast<float>(acc);
    }
  }
}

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

void correlate_symmetric(const Plane& in, Plane& out, const std::vector<double>& half, int axis) {
  if (axis == 0)
    symmetric_axis0(in, out, half);
  else
    symmetric_axis1(in, out, half);
}

void derivative(const Plane& in, Plane& out, int axis) {
  if (axis == 0)
    derivative_axis0(in, out);
  else
    derivative_axis1(in, out);
}

void gaussian(const Plane& in, Plane& out, Plane& tmp, double sigma) {
  const std::vector<double> w = gaussian_weights(sigma);
  symmetric_axis0(in, tmp, w);
  symmetric_axis1(tmp, out, w);
}

void sobel(const Plane& in, Plane& out, Plane& tmp, int axis) {
  static const std::vector<double> smooth = {2.0, 1.0};
  derivative(in, tmp, axis);
  correlate_symmetric(tmp, out, smooth, axis == 0 ? 1 : 0);
}

void noise_response(const Plane& in, Plane& out) {
  static const double k[3][3] = {{1, -2, 1}, {-2, 4, -2}, {1, -2, 1}};
  const int rows = in.rows, cols = in.cols;
  std::vector<double> lines[3];
  for (auto& l : lines) l.resize(static_cast<size_t>(cols) + 2);
  for (int y = 0; y < rows; ++y) {
    for (int a = 0; a < 3; ++a)
      padded_line(in.row(reflect(static_cast<std::int64_t>(y) + a - 1, rows)), cols, 1,
                  lines[a].data());
    float* o = out.row(y);
    int x = 0;
#ifdef TAVREL_LANES
    for (; x + 4 <= cols; x += 4) {
      f64x4 acc = {0.0, 0.0, 0.0, 0.0}, v;
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
          LOAD_D4(v, lines[a].data() + x + b);
          acc += v * k[a][b];
        }
      f32x4 f = __builtin_convertvector(acc, f32x4);
      for (int i = 0; i < 4; ++i) o[x + i] = std::fabs(f[i]);
    }
#endif
    for (; x < cols; ++x) {
      double acc = 0.0;
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) acc += lines[a][x + b] * k[a][b];
      o[x] = std::fabs(static_cast<float>(acc));
    }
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

double percentile(float* v, size_t n, double p) {
  const double t = static_cast<double>(n - 1) * (p / 100.0);
  const double fi = std::floor(t);
  if (fi >= static_cast<double>(n - 1)) {
    return *std::max_element(v, v + n);
  }
  const size_t i = static_cast<size_t>(fi);
  std::nth_element(v, v + i, v + n);
  const double a = v[i];
  const double b = *std::min_element(v + i + 1, v + n);
  const double g = t - fi;
  const double diff = b - a;
  // Interpolated from the nearer end, which keeps the result inside [a, b].
  return g >= 0.5 ? b - diff * (1.0 - g) : a + diff * g;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  if (n % 2 == 1) return v[n / 2];
  return (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

}  // namespace tavrel_cek::raster::filters
