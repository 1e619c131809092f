/*
 * Measures an image file in one pass: the file is read whole into memory, its header opened, and
 * its rows decoded straight into a sink that feeds the analysis windows. The sink can give its
 * sharpness and noise only after decoding has accounted for every row, so it is finished before
 * the facts are filled in from the header and those results.
 */
#include "tavrel_cek/raster/measure.hpp"

#include <algorithm>
#include <memory>

#include "support/errors.hpp"
#include "support/files.hpp"
#include "support/numfmt.hpp"
#include "support/processors.hpp"
#include "support/text.hpp"
#include "tavrel_cek/raster/color_profile.hpp"
#include "tavrel_cek/raster/decode/image.hpp"
#include "tavrel_cek/raster/jpeg_quality.hpp"
#include "tavrel_cek/raster/windows.hpp"

namespace tavrel_cek::raster {

namespace {

constexpr double PIXELS_PER_MP = 1000000.0;
constexpr int MP_DECIMALS = 2;

// Hands the decoded rows to the analysis windows, which keep only their own pixels, as grey.
class LumaSink : public decode::RowSink {
 public:
  LumaSink(std::int64_t h, std::int64_t w) : height_(h), width_(w) {}

  void start(const decode::RowFormat& f) override {
    // Resetting first also frees the old windows before new ones are allocated.
    sampler_.reset();  // a decoder starting over: the rows come again
    rows_ = 0;
    // The row format is captured by value because the sampler keeps the converter after start
    // returns.
    sampler_ =
        std::make_unique<WindowSampler>(height_, width_, decode::bytes_per_pixel(f.layout),
                                        [f](const std::uint8_t* px, int n, std::uint8_t* grey) {
                                          decode::to_grey(f, px, 0, n, grey);
                                        });
  }

  void row(std::int64_t y, const std::uint8_t* pixels) override {
    sampler_->row(y, pixels);
    ++rows_;
  }

  std::optional<decode::Region> region() const override { return window_region(height_, width_); }
  // Skipped rows count as well, so that the total can still reach the height that finish requires.
  void skip(std::int64_t, std::int64_t n) override { rows_ += n; }

  SharpnessNoise finish() {
    // Fails when start was never called or when the rows delivered and skipped do not add up to
    // the height.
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
  // No suffix for a name without a dot, with only a leading one, or ending in one: "a.b/foto",
  // ".png" and "foto." give "", while "foto.tar.gz" gives "GZ".
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "";
  return support::ascii_upper(name.substr(dot + 1));
}

}  // namespace

namespace detail {

RasterFacts measure_bytes(std::string_view data, const std::string& path) {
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
  // For example, 1920 x 1080 is 2.0736 million pixels, stored as 2.07.
  f.mp =
      support::round_to(static_cast<double>(info.width * info.height) / PIXELS_PER_MP, MP_DECIMALS);
  f.bytes = static_cast<std::int64_t>(data.size());
  f.profile = color_profile(info);
  // Transparency can also come without an alpha channel in the mode, so the header's own flag
  // counts too.
  f.alpha = info.mode == "RGBA" || info.mode == "LA" || info.mode == "PA" || info.transparency;
  if (info.format == "JPEG") f.jpeg_quality = jpeg_quality(info);
  f.dpi = info.dpi;
  f.detail = sn.detail;
  f.noise = sn.noise;
  return f;
}

}  // namespace detail

RasterFacts measure(const std::string& path) {
  // A photo of several megabytes comes in faster read on a few threads side by side.
  support::FileReader file(path);
  size_t size = 0;
  // The buffer must live until measure_bytes returns, which works on a view of it.
  const std::unique_ptr<char[]> data =
      file.read_all(std::min(support::usable_processors(), 4u), size);
  return detail::measure_bytes(std::string_view(data.get(), size), path);
}

}  // namespace tavrel_cek::raster
