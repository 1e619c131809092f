#include "tavrel_cek/raster/jpeg_quality.hpp"

#include "support/numfmt.hpp"

namespace tavrel_cek::raster {

namespace {

constexpr size_t TABLE_SIZE = 64;

// Table K.1 of ITU-T T.81: the example luminance quantization table, which an encoder scales
// by its quality setting.
constexpr double STD_LUMA[TABLE_SIZE] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

}  // namespace

std::optional<std::int64_t> jpeg_quality(const decode::Info& im) {
  if (im.quantization.empty()) return std::nullopt;
  const decode::QuantTable* table = &im.quantization.front();
  for (const auto& t : im.quantization)
    if (t.number == 0 && !t.values.empty()) table = &t;
  if (table->values.size() != TABLE_SIZE) return std::nullopt;
  double sum = 0, std_sum = 0;
  for (int v : table->values) sum += v;
  for (double v : STD_LUMA) std_sum += v;
  // Encoders scale the table by 5000 / quality percent below quality 50 and by 200 - 2 quality
  // percent from there up.
  const double scale = sum / std_sum * 100.0;
  if (scale <= 1) return 100;
  double quality = scale <= 100 ? (200 - scale) / 2 : 5000 / scale;
  if (quality < 1) quality = 1;
  return static_cast<std::int64_t>(support::round_half_even(quality));
}

}  // namespace tavrel_cek::raster
