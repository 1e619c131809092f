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

namespace {

// The exact sum of values [from, to) of those given as in pairwise_sum_of_eights; `from` is a
// multiple of eight.
std::uint64_t exact_sum(const std::uint16_t* eights, size_t n, std::uint32_t rest, size_t from,
                        size_t to) {
  std::uint64_t s = 0;
  for (size_t k = from / LANES; k < to / LANES; ++k) s += eights[k];
  if (to == n) s += rest;  // only the end of the whole run has numbers past the last eight
  return s;
}

float pairwise_eights(const std::uint16_t* eights, size_t n, std::uint32_t rest, size_t from,
                      size_t count) {
  if (count <= PAIRWISE_BLOCK) {
    // Every running sum of a block is a whole number below 2^24, so the block's float sum is its
    // exact sum.
    return static_cast<float>(exact_sum(eights, n, rest, from, from + count));
  }
  size_t n2 = count / 2;
  n2 -= n2 % LANES;
  return pairwise_eights(eights, n, rest, from, n2) +
         pairwise_eights(eights, n, rest, from + n2, count - n2);
}

}  // namespace

float pairwise_sum_of_eights(const std::uint16_t* eights, size_t n, std::uint32_t rest) {
  return pairwise_eights(eights, n, rest, 0, n);
}

float mean_of_eights(const std::uint16_t* eights, size_t n, std::uint32_t rest) {
  float sum = 0.0f + pairwise_sum_of_eights(eights, n, rest);
  return static_cast<float>(static_cast<double>(sum) / static_cast<double>(n));
}

double interpolate(double a, double b, double g) {
  const double diff = b - a;
  return g >= 0.5 ? b - diff * (1.0 - g) : a + diff * g;
}

void KeyHistogram::clear() {
  std::fill(counts_.begin(), counts_.end(), 0u);
}

KeyHistogram::Rank KeyHistogram::locate(size_t n, double p) const {
  Rank r;
  const double pos = static_cast<double>(n - 1) * (p / 100.0);
  const double rank_d = std::floor(pos);
  r.last = rank_d >= static_cast<double>(n - 1);
  const size_t rank = r.last ? n - 1 : static_cast<size_t>(rank_d);
  r.fraction = pos - rank_d;
  // The bucket that holds the rank, after `below` values in the buckets before it.
  std::uint32_t bucket = 0;
  size_t below = 0;
  while (below + counts_[bucket] <= rank) below += counts_[bucket++];
  r.bucket = bucket;
  r.below = below;
  r.within = rank - below;
  r.count = counts_[bucket];
  // Rank i + 1 lies in the same bucket or the next one that has values.
  std::uint32_t next = bucket;
  if (!r.last && r.within + 1 >= r.count) do
      ++next;
    while (next + 1 < BUCKETS && counts_[next] == 0);
  r.upper = (next << 16) | 0xffffu;
  return r;
}

KeyHistogram::Tally::Tally(const Rank& r) : rank_(r) {
  if (splits(r))
    kept_.reserve(r.count);
  else
    low_.assign(BUCKETS, 0);
}

void KeyHistogram::Tally::add(const float* v, size_t n) {
  // Keys sort as their values do; where two zeros of either sign tie as the least later value,
  // the interpolation comes out the same with either.
  const std::uint32_t bucket = rank_.bucket;
  std::uint32_t least = least_after_;
  for (size_t i = 0; i < n; ++i) {
    const std::uint32_t k = order_key(v[i]);
    const std::uint32_t b = k >> 16;
    if (b == bucket) {
      if (low_.empty())
        kept_.push_back(static_cast<std::uint16_t>(k));
      else
        ++low_[k & 0xffffu];
    }
    least = std::min(least, b > bucket ? k : 0xffffffffu);
  }
  least_after_ = least;
}

void KeyHistogram::Tally::merge(Tally& other) {
  if (low_.empty()) {
    kept_.insert(kept_.end(), other.kept_.begin(), other.kept_.end());
  } else {
    for (size_t i = 0; i < BUCKETS; ++i) low_[i] += other.low_[i];
    for (std::uint16_t k : other.kept_) ++low_[k];
  }
  least_after_ = std::min(least_after_, other.least_after_);
  std::vector<std::uint16_t>().swap(other.kept_);
  std::vector<std::uint32_t>().swap(other.low_);
}

double KeyHistogram::Tally::resolve() {
  const size_t r = rank_.within;
  std::uint32_t lo_low = 0, hi_low = 0;
  bool hi_in_bucket = false;
  if (low_.empty()) {
    // The rank's key by selection, and the next one up the least of those above it.
    const auto at = kept_.begin() + static_cast<std::ptrdiff_t>(r);
    std::nth_element(kept_.begin(), at, kept_.end());
    lo_low = *at;
    if (at + 1 != kept_.end()) {
      hi_low = *std::min_element(at + 1, kept_.end());
      hi_in_bucket = true;
    }
  } else {
    std::uint32_t at = 0;
    size_t seen = 0;
    while (seen + low_[at] <= r) seen += low_[at++];
    lo_low = at;
    if (r + 1 < seen + low_[at]) {
      hi_low = at;
      hi_in_bucket = true;
    } else {
      std::uint32_t next = at + 1;
      while (next < BUCKETS && low_[next] == 0) ++next;
      hi_low = next;
      hi_in_bucket = next < BUCKETS;
    }
  }
  const float lo = from_order_key((rank_.bucket << 16) | lo_low);
  if (rank_.last) return lo;
  const float hi =
      hi_in_bucket ? from_order_key((rank_.bucket << 16) | hi_low) : from_order_key(least_after_);
  return interpolate(lo, hi, rank_.fraction);
}

double KeyHistogram::percentile(const float* v, size_t n, double p) const {
  const Rank r = locate(n, p);
  Tally t(r);
  t.add(v, n);
  return t.resolve();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  if (n % 2 == 1) return v[n / 2];
  return (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

}  // namespace tavrel_cek::raster::stats
