#include "tavrel_cek/raster/stats.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>

#include "reference.hpp"

namespace {

using namespace tavrel_cek::raster::stats;

// The percentile as the window analysis takes it: the keys counted first, then the selection.
double percentile_of(const std::vector<float>& v, double p) {
  KeyHistogram keys;
  keys.add(v.data(), v.size());
  const std::vector<float> before = v;
  const double got = keys.percentile(v.data(), v.size(), p);
  EXPECT_EQ(before, v) << "the values were changed";
  return got;
}

TEST(Percentile, OrderStatisticsInterpolatedBetweenNeighbours) {
  struct Case {
    const char* what;
    std::vector<float> v;
    double p, want;
  } cases[] = {
      {"one element", {5}, 0, 5},
      {"one element", {5}, 50, 5},
      {"one element", {5}, 100, 5},
      {"p 0 is the smallest", {3, -1, 7, -5}, 0, -5},
      {"p 100 is the largest", {3, -1, 7, -5}, 100, 7},
      {"between neighbours", {10, 20}, 25, 12.5},
      {"between neighbours, nearer the upper one", {4, 1, 3, 2}, 92, 3.76},  // t = 2.76
      {"all tied", {2, 2, 2, 2, 2}, 92, 2},
      {"ties around the rank", {1, 2, 2, 2, 3}, 50, 2},
      {"ties below, a larger neighbour", {1, 1, 1, 3}, 92, 2.52},
      {"signed zeros", {0.0f, -0.0f, 0.0f}, 50, 0},
      {"extremes: the smallest", {FLT_MAX, FLT_TRUE_MIN, FLT_MIN, 0, -FLT_MAX}, 0, -FLT_MAX},
      {"extremes: the largest", {FLT_MAX, FLT_TRUE_MIN, FLT_MIN, 0, -FLT_MAX}, 100, FLT_MAX},
      {"extremes: a subnormal", {FLT_MAX, FLT_TRUE_MIN, FLT_MIN, 0, -FLT_MAX}, 50, FLT_TRUE_MIN},
      {"extremes: the least normal", {FLT_MAX, FLT_TRUE_MIN, FLT_MIN, 0, -FLT_MAX}, 75, FLT_MIN},
      // 1.0 and 1.0001 share their keys' top bits, 2.0 does not: the upper neighbour comes from
      // a later bucket.
      {"upper neighbour in a later bucket",
       {2.0f, 1.0001f, 1.0f},
       75,
       1.0001f + 0.5 * (2.0 - 1.0001f)},
      {"both neighbours in one bucket",
       {1.0003f, 1.0001f, 1.0002f, 1.0f},
       50,
       1.0001f + 0.5 * (1.0002f - 1.0001f)},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(c.want, percentile_of(c.v, c.p)) << c.what;
}

TEST(Percentile, SelectsTheSameOrderStatisticsAsASort) {
  std::mt19937 rng(4);
  for (size_t n : {1u, 2u, 3u, 13u, 1000u, 65537u}) {
    for (bool ties : {false, true}) {
      std::vector<float> v(n);
      for (auto& x : v)
        x = ties ? static_cast<float>(rng() % 7)
                 : std::ldexp(static_cast<float>(rng() % 100000), -10);
      for (double p : {0.0, 50.0, 92.0, 100.0})
        EXPECT_EQ(reference::percentile(v, p), percentile_of(v, p)) << n << " values, p " << p;
    }
  }
}

// The percentile taken in steps, the values tallied in runs and the tallies merged, gives what
// one pass over them gives, however they are cut: rank buckets with few values (kept and
// selected) and with very many (counted), the upper neighbour in the rank's bucket or a later
// one, the last rank, and empty runs.
TEST(Percentile, TalliedInRunsAsInOnePass) {
  std::mt19937 rng(8);
  struct Case {
    const char* what;
    std::vector<float> v;
  };
  std::vector<Case> cases;
  cases.push_back({"spread values", std::vector<float>(5000)});
  for (auto& x : cases.back().v) x = std::ldexp(static_cast<float>(rng() % 100000), -10);
  // Three values only, most of them one: the rank's bucket holds more than are kept.
  cases.push_back({"a crowded bucket", std::vector<float>(200000, 3.0f)});
  for (size_t i = 0; i < cases.back().v.size(); i += 7) cases.back().v[i] = i % 2 ? 1.0f : 9.0f;
  cases.push_back({"the rank the last of its bucket",
                   {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 5.0f, 6.0f}});
  cases.push_back({"one value", {4.0f}});
  for (const auto& c : cases) {
    const std::vector<float>& v = c.v;
    KeyHistogram keys;
    keys.add(v.data(), v.size());
    for (double p : {0.0, 50.0, 92.0, 100.0}) {
      const double whole = keys.percentile(v.data(), v.size(), p);
      EXPECT_EQ(reference::percentile(v, p), whole) << c.what << ", p " << p;
      const KeyHistogram::Rank rank = keys.locate(v.size(), p);
      for (size_t runs : {2u, 3u, 7u}) {
        std::vector<KeyHistogram::Tally> tallies(runs, KeyHistogram::Tally(rank));
        for (size_t k = 0; k < runs; ++k) {
          const size_t from = v.size() * k / runs, to = v.size() * (k + 1) / runs;
          tallies[k].add(v.data() + from, to - from);
        }
        // Merged out of order: a tally does not care.
        for (size_t k = runs - 1; k > 0; --k) tallies[0].merge(tallies[k]);
        EXPECT_EQ(whole, tallies[0].resolve()) << c.what << ", p " << p << ", " << runs << " runs";
      }
    }
  }
}

// The counts alone tell when the percentile is at most a limit; they never say so wrongly.
TEST(Percentile, CountsBoundThePercentileFromAbove) {
  std::mt19937 rng(5);
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<float> v(1 + rng() % 300);
    const int spread = 1 + static_cast<int>(rng() % 6);
    for (auto& x : v) x = std::ldexp(static_cast<float>(rng() % 1000), -8) * spread;
    KeyHistogram keys;
    keys.add(v.data(), v.size());
    for (double p : {50.0, 92.0, 100.0}) {
      const KeyHistogram::Rank rank = keys.locate(v.size(), p);
      for (float limit : {0.5f, 2.0f, 7.0f})
        if (KeyHistogram::at_most(rank, limit)) {
          EXPECT_LE(reference::percentile(v, p), limit) << v.size() << " values, p " << p;
        }
    }
  }
  // Values all below the limit, or the upper neighbour past it.
  KeyHistogram keys;
  const std::vector<float> low = {0.5f, 1.0f, 1.5f, 1.9f}, high = {1.0f, 1.0f, 3.0f};
  keys.add(low.data(), low.size());
  EXPECT_TRUE(KeyHistogram::at_most(keys.locate(low.size(), 92), 2.0f));
  keys.clear();
  keys.add(high.data(), high.size());
  EXPECT_FALSE(KeyHistogram::at_most(keys.locate(high.size(), 92), 2.0f));
}

// Small whole numbers given by the sums of each eight: the same float as the pairwise sum of the
// numbers themselves, also where the upper levels of the sum round (many large numbers), and for
// counts around the block and the eight.
TEST(PairwiseSumOfEights, MatchesThePairwiseSumOfTheNumbers) {
  std::mt19937 rng(11);
  for (std::uint32_t top : {1u, 255u, SMALL_WHOLE_MAX}) {
    for (size_t n : {0u, 1u, 7u, 8u, 9u, 127u, 128u, 129u, 136u, 1000u, 65537u, 1048573u}) {
      std::vector<float> v(n);
      std::vector<std::uint16_t> eights(n / 8);
      std::uint32_t rest = 0;
      for (size_t i = 0; i < n; ++i) {
        const std::uint32_t x = top == SMALL_WHOLE_MAX && i % 3 ? top : rng() % (top + 1);
        v[i] = static_cast<float>(x);
        rest += x;
        if (i % 8 == 7) {
          eights[i / 8] = static_cast<std::uint16_t>(rest);
          rest = 0;
        }
      }
      SCOPED_TRACE(::testing::Message() << n << " numbers up to " << top);
      EXPECT_EQ(pairwise_sum(v.data(), n), pairwise_sum_of_eights(eights.data(), n, rest));
      if (n > 0) {
        EXPECT_EQ(mean(v.data(), n), mean_of_eights(eights.data(), n, rest));
      }
    }
  }
}

TEST(KeyHistogram, ClearedItCountsAnew) {
  KeyHistogram keys;
  const std::vector<float> first = {100, 200, 300}, second = {1, 2, 3};
  keys.add(first.data(), first.size());
  keys.clear();
  keys.add(second.data(), second.size());
  EXPECT_EQ(2.0, keys.percentile(second.data(), 3, 50));
}

TEST(OrderKey, SortsLikeTheValues) {
  const float ascending[] = {-FLT_MAX,     -1.5f,   -FLT_TRUE_MIN, -0.0f,   0.0f,
                             FLT_TRUE_MIN, FLT_MIN, 1.0f,          1.0001f, FLT_MAX};
  for (size_t i = 0; i + 1 < std::size(ascending); ++i)
    EXPECT_LT(order_key(ascending[i]), order_key(ascending[i + 1])) << ascending[i];
}

TEST(Interpolate, ExactAtBothEndsAndNeverOutside) {
  struct Case {
    double a, b, g;
  } cases[] = {{1, 2, 0},       {1, 2, 0.25},    {1, 2, 0.75}, {-1e20, 0.1, 0.999999},
               {-1e20, 0.1, 1}, {0.1, 0.3, 0.5}, {3, 3, 0.9}};
  for (const auto& c : cases) {
    const double v = interpolate(c.a, c.b, c.g);
    EXPECT_LE(c.a, v) << c.a << " " << c.b << " " << c.g;
    EXPECT_GE(c.b, v) << c.a << " " << c.b << " " << c.g;
  }
  // From the lower end, -1e20 + (0.1 + 1e20) would lose the 0.1.
  EXPECT_EQ(0.1, interpolate(-1e20, 0.1, 1.0));
  EXPECT_EQ(-1e20, interpolate(-1e20, 0.1, 0.0));
  EXPECT_EQ(1.25, interpolate(1, 2, 0.25));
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
