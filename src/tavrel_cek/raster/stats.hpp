// The reductions behind the sharpness and noise estimate: sums and means of 32-bit floats in
// float precision, the percentile of a window's values found by selection, and the median of the
// per-window results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tavrel_cek::raster::stats {

// Sum of n floats in float precision, in the pairwise order (blocks of up to 128 values, eight
// running sums each, halves split at multiples of eight): a running float sum of a million
// values would lose most of its digits.
float pairwise_sum(const float* v, size_t n);

// The mean of n floats as a float: the pairwise sum divided by n.
float mean(const float* v, size_t n);

// The largest value of the whole numbers that pairwise_sum_of_eights adds: 128 of them still add
// up exactly in float precision.
inline constexpr std::uint32_t SMALL_WHOLE_MAX = 65535 / 8;

// pairwise_sum of n whole numbers of 0 .. SMALL_WHOLE_MAX, from the sums of each eight of them in
// turn (`eights`, n / 8 of them) and the sum of the last n % 8 (`rest`) alone: every block of the
// pairwise order starts at a multiple of eight and adds up exactly, so the sums are all it needs.
float pairwise_sum_of_eights(const std::uint16_t* eights, size_t n, std::uint32_t rest);

// The mean as `mean` gives it, of numbers given as for pairwise_sum_of_eights.
float mean_of_eights(const std::uint16_t* eights, size_t n, std::uint32_t rest);

// The float's bits as an unsigned key that sorts like the values.
inline std::uint32_t order_key(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, 4);
  return (b & 0x80000000u) ? ~b : (b | 0x80000000u);
}

// The float whose order key is k.
inline float from_order_key(std::uint32_t k) {
  const std::uint32_t b = (k & 0x80000000u) ? (k & 0x7fffffffu) : ~k;
  float f;
  std::memcpy(&f, &b, 4);
  return f;
}

// Linear interpolation from a to b at fraction g (0..1), from the nearer end, which keeps the
// result inside [a, b].
double interpolate(double a, double b, double g);

// The counts of the values' order keys by their top 16 bits. Filled while the values are made,
// it lets a percentile find the bucket of its rank without sorting, and then count that bucket's
// values by the rest of their keys, which gives the order statistics exactly without a copy.
class KeyHistogram {
 public:
  static constexpr size_t BUCKETS = 65536;

  KeyHistogram() : counts_(BUCKETS, 0) {}
  void add(const float* v, size_t n) {
    for (size_t i = 0; i < n; ++i) ++counts_[order_key(v[i]) >> 16];
  }
  void clear();

  // The p-th percentile (0..100) of the n values counted so far (n > 0, all finite), which `v`
  // holds in any order: the order statistics at ranks i and i + 1 around the position
  // t = (n - 1) p / 100, interpolated at t - i; the largest value when i is the last rank.
  double percentile(const float* v, size_t n, double p) const;

  // The same in steps, so that runs of the values can be tallied on different threads: `locate`
  // finds the bucket of rank i from the counts, each run's values in that bucket are tallied
  // into a Tally of its own, the tallies are merged, and `resolve` gives the percentile.
  struct Rank {
    std::uint32_t bucket = 0;
    size_t below = 0;   // the values in the buckets before
    size_t within = 0;  // rank i less those
    size_t count = 0;   // the values in the bucket
    bool last = false;  // i is the last rank
    double fraction = 0.0;
    std::uint32_t upper = 0;  // the key above which no value at rank i or i + 1 lies
  };
  Rank locate(size_t n, double p) const;
  // Whether the percentile is at most `limit`, as the counts alone show it.
  static bool at_most(const Rank& r, float limit) { return from_order_key(r.upper) <= limit; }
  class Tally {
   public:
    explicit Tally(const Rank& r);
    // Whether runs may be tallied apart: a bucket with many values is counted in one table.
    static bool splits(const Rank& r) { return r.count <= KEPT_MAX; }
    void add(const float* v, size_t n);
    void merge(Tally& other);
    double resolve();

   private:
    // Up to this many of the bucket's keys are kept and the ranks selected among them; more are
    // counted by the low half of their keys.
    static constexpr size_t KEPT_MAX = 65536;
    Rank rank_;
    std::vector<std::uint16_t> kept_;
    std::vector<std::uint32_t> low_;
    // The least key of the later buckets, for when rank i is the bucket's last.
    std::uint32_t least_after_ = 0xffffffffu;
  };

 private:
  std::vector<std::uint32_t> counts_;
};

// The median of a list: the middle value, or the mean of the two middle ones.
double median(std::vector<double> v);

}  // namespace tavrel_cek::raster::stats
