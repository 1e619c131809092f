#include "tavrel_cek/raster/measure.hpp"

#include <cmath>
#include <memory>

#include "support/errors.hpp"
#include "support/files.hpp"
#include "support/numfmt.hpp"
#include "support/text.hpp"
#include "tavrel_cek/raster/sharpness.hpp"

namespace tavrel_cek::raster {

namespace {

// Table K.1 of ITU-T T.81: the example luminance quantization table.
constexpr double STD_LUMA[64] = {16,  11,  10,  16,  24, 40, 51,  61,  12,  12,  14,  19,  26,
                                 58,  60,  55,  14,  13, 16, 24,  40,  57,  69,  56,  14,  17,
                                 22,  29,  51,  87,  80, 62, 18,  22,  37,  56,  68,  109, 103,
                                 77,  24,  35,  55,  64, 81, 104, 113, 92,  49,  64,  78,  87,
                                 103, 121, 120, 101, 72, 92, 95,  98,  112, 100, 103, 99};

// Hands the decoded rows to the analysis windows, which keep only their own pixels and
// convert them to grey themselves.
class LumaSink : public decode::RowSink {
 public:
  LumaSink(std::int64_t h, std::int64_t w) : height_(h), width_(w) {}

  void start(const decode::RowFormat& f) override {
    sampler_ = std::make_unique<WindowSampler>(
        height_, width_, decode::bytes_per_pixel(f.layout),
        [f](const std::uint8_t* px, int n, float* grey) { decode::to_grey(f, px, 0, n, grey); });
  }

  void row(std::int64_t y, const std::uint8_t* pixels) override {
    sampler_->row(y, pixels);
    ++rows_;
  }

  SharpnessNoise finish() {
    if (!sampler_ || rows_ != height_) throw support::OSError(decode::CORRUPT_DATA);
    return sampler_->finish();
  }

 private:
  std::int64_t height_, width_;
  std::unique_ptr<WindowSampler> sampler_;
  std::int64_t rows_ = 0;
};

// The path's suffix without its dots, upper-cased: the format name of last resort.
std::string suffix_name(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "";
  return support::ascii_upper(name.substr(dot + 1));
}

}  // namespace

std::optional<std::int64_t> jpeg_quality(const decode::Info& im) {
  if (im.quantization.empty()) return std::nullopt;
  const decode::QuantTable* table = &im.quantization.front();
  for (const auto& t : im.quantization)
    if (t.number == 0 && !t.values.empty()) table = &t;
  if (table->values.size() != 64) return std::nullopt;
  double sum = 0, std_sum = 0;
  for (int v : table->values) sum += v;
  for (double v : STD_LUMA) std_sum += v;
  const double scale = sum / std_sum * 100.0;
  if (scale <= 1) return 100;
  double quality = scale <= 100 ? (200 - scale) / 2 : 5000 / scale;
  if (quality < 1) quality = 1;
  return static_cast<std::int64_t>(support::round_half_even(quality));
}

std::string color_profile(const decode::Info& im) {
  if (!im.icc || im.icc->empty()) return "";
  std::string desc;
  try {
    desc = std::string(support::trim(decode::profile_description(*im.icc)));
  } catch (const std::exception&) {
    return "tidak terbaca";
  }
  const std::string low = support::lower(desc);
  auto has = [&](const char* s) { return low.find(s) != std::string::npos; };
  if (has("srgb") || has("iec61966")) return "sRGB";
  if (has("adobe rgb") || has("adobergb")) return "Adobe RGB";
  if (has("p3")) return "Display P3";
  if (has("prophoto")) return "ProPhoto RGB";
  if (!desc.empty()) return desc;
  return "tanpa nama";
}

RasterFacts measure(const std::string& path) {
  const std::string data = support::read_file(path);
  const decode::Image im = decode::Image::open(data);
  const decode::Info& info = im.info();
  LumaSink luma(info.height, info.width);
  im.decode(luma);
  const SharpnessNoise sn = luma.finish();

  RasterFacts f;
  f.format = info.format.empty() ? suffix_name(path) : info.format;
  f.mode = info.mode;
  f.width = info.width;
  f.height = info.height;
  f.mp = support::round_to(static_cast<double>(info.width * info.height) / 1000000.0, 2);
  f.bytes = static_cast<std::int64_t>(data.size());
  f.profile = color_profile(info);
  f.alpha = info.mode == "RGBA" || info.mode == "LA" || info.mode == "PA" || info.transparency;
  if (info.format == "JPEG") f.jpeg_quality = jpeg_quality(info);
  f.dpi = info.dpi;
  f.detail = sn.detail;
  f.noise = sn.noise;
  return f;
}

}  // namespace tavrel_cek::raster
