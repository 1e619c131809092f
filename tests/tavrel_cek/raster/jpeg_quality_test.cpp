#include "tavrel_cek/raster/jpeg_quality.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace {

using namespace tavrel_cek::raster;

// Table K.1 of ITU-T T.81, in natural order.
const std::vector<int> K1 = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                             14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                             18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                             49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

// 64 values adding up to `sum`.
std::vector<int> summing_to(int sum) {
  std::vector<int> t(64, sum / 64);
  for (int i = 0; i < sum % 64; ++i) ++t[i];
  return t;
}

decode::Info with_tables(std::vector<decode::QuantTable> tables) {
  decode::Info info;
  info.format = "JPEG";
  info.quantization = std::move(tables);
  return info;
}

TEST(JpegQuality, InvertsTheQualityScalingOfTheLuminanceTable) {
  struct Case {
    std::vector<int> table;
    std::optional<std::int64_t> want;
  } cases[] = {
      {K1, 50},                       // scale exactly 100
      {summing_to(7376), 25},         // scale 200
      {std::vector<int>(64, 1), 99},  // scale 1.7353: never 100 on this road
      {summing_to(2766), 62},         // 62.5 to even
      {summing_to(922), 88},          // 87.5 to even
      {summing_to(368800), 1},        // below 1, raised
      {summing_to(36), 100},          // scale below 1
      {std::vector<int>(63, 1), std::nullopt},
  };
  for (const auto& c : cases) {
    const int sum = std::accumulate(c.table.begin(), c.table.end(), 0);
    EXPECT_EQ(c.want, jpeg_quality(with_tables({{0, c.table}}))) << "sum " << sum;
  }
  EXPECT_EQ(std::nullopt, jpeg_quality(with_tables({})));
}

TEST(JpegQuality, TableZeroElseTheFirstDefined) {
  EXPECT_EQ(50, jpeg_quality(with_tables({{1, summing_to(7376)}, {0, K1}})));
  EXPECT_EQ(25, jpeg_quality(with_tables({{1, summing_to(7376)}, {2, K1}})));
  // An empty table 0 leaves the first table, which is that same empty one.
  EXPECT_EQ(std::nullopt, jpeg_quality(with_tables({{0, {}}, {1, summing_to(7376)}})));
}

}  // namespace
