#include "tavrel_cek/raster/stats.hpp"

#include <algorithm>
#include <cmath>

// The results must not depend on the compiler's choice to fuse a multiply and an add, which
// rounds once instead of twice.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace tavrel_cek::raster::stats {

namespace {

// The pairwise order's blocks: up to this many values are summed in eight running sums.
constexpr size_t PAIRWISE_BLOCK = 128;
constexpr size_t LANES = 8;

}  // namespace

float pairwise_sum(const float* v, size_t n) {
  if (n < LANES) {
    float res = 0.0f;
    for (size_t i = 0; i < n; ++i) res += v[i];
    return res;
  }
  if (n <= PAIRWISE_BLOCK) {
    float r[LANES];
    for (size_t k = 0; k < LANES; ++k) r[k] = v[k];
    size_t i = LANES;
    for (; i < n - (n % LANES); i += LANES)
      for (size_t k = 0; k < LANES; ++k) r[k] += v[i + k];
    float res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
    for (; i < n; ++i) res += v[i];
    return res;
  }
  size_t n2 = n / 2;
  n2 -= n2 % LANES;
  return pairwise_sum(v, n2) + pairwise_sum(v + n2, n - n2);
}

float mean(const float* v, size_t n) {
  // The reduction starts from zero; the quotient is taken in double and stored as a float.
  float sum = 0.0f + pairwise_sum(v, n);
  return static_cast<float>(static_cast<double>(sum) / static_cast<double>(n));
}

double interpolate(double a, double b, double g) {
  const double diff = b - a;
  return g >= 0.5 ? b - diff * (1.0 - g) : a + diff * g;
}

void KeyHistogram::clear() {
  std::fill(counts_.begin(), counts_.end(), 0u);
}

double KeyHistogram::percentile(const float* v, size_t n, double p, float* scratch) const {
  const double pos = static_cast<double>(n - 1) * (p / 100.0);
  const double rank_d = std::floor(pos);
  const bool last = rank_d >= static_cast<double>(n - 1);
  const size_t rank = last ? n - 1 : static_cast<size_t>(rank_d);
  // The bucket that holds the rank, after `below` values in the buckets before it.
  std::uint32_t bucket = 0;
  size_t below = 0;
  while (below + counts_[bucket] <= rank) below += counts_[bucket++];
  // That bucket's values into the scratch; the smallest value of the later buckets on the side,
  // for when the rank is the bucket's last.
  size_t m = 0;
  bool have_after = false;
  float after = 0;
  for (size_t i = 0; i < n; ++i) {
    const float f = v[i];
    const std::uint32_t b = order_key(f) >> 16;
    if (b == bucket) {
      scratch[m++] = f;
    } else if (b > bucket && (!have_after || f < after)) {
      after = f;
      have_after = true;
    }
  }
  const size_t r = rank - below;
  std::nth_element(scratch, scratch + r, scratch + m);
  const float lo = scratch[r];
  if (last) return lo;
  const float hi = r + 1 < m ? *std::min_element(scratch + r + 1, scratch + m) : after;
  return interpolate(lo, hi, pos - rank_d);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  if (n % 2 == 1) return v[n / 2];
  return (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

}  // namespace tavrel_cek::raster::stats
