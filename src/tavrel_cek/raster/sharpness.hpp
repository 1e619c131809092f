// Sharpness and noise of a grey image, measured on up to five analysis windows of CROP x CROP
// pixels: `detail` is the share of edge contrast in the finest band, `noise` the grain in flat
// areas (Immerkaer's estimate), each the median over the windows where it can be measured.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "tavrel_cek/raster/filters.hpp"

namespace tavrel_cek::raster {

// The side of an analysis window.
inline constexpr int CROP = 1024;

struct SharpnessNoise {
  std::optional<double> detail;  // 3 decimals
  std::optional<double> noise;   // 2 decimals
};

// `luma` holds grey values 0..255, row 0 at the top.
SharpnessNoise sharpness_and_noise(const filters::Plane& luma);

namespace detail {

struct Corner {
  std::int64_t y = 0, x = 0;
  bool operator==(const Corner&) const = default;
};

// The top-left corners of the analysis windows: the whole image when both sides fit in one
// window, else the centre window and the four at a quarter and three quarters of each side.
std::vector<Corner> windows(std::int64_t h, std::int64_t w);

// One window's contributions; either may be missing.
struct WindowResult {
  std::optional<double> detail;
  std::optional<double> noise;
};
WindowResult analyse_window(const filters::Plane& L);

}  // namespace detail

// Collects the analysis windows from an image that arrives row by row, so that the image itself
// never has to be held: each window keeps only its own grey values, and is analysed (on a thread
// of its own) as soon as its last row has arrived.
class WindowSampler {
 public:
  WindowSampler(std::int64_t h, std::int64_t w);
  ~WindowSampler();
  WindowSampler(const WindowSampler&) = delete;
  WindowSampler& operator=(const WindowSampler&) = delete;

  // Row y (rows arrive top to bottom, each once): fill(x0, n, dst) must write the grey values of
  // columns x0 .. x0 + n - 1 of that row to dst, once for each window that needs them.
  template <class Fill>
  void row(std::int64_t y, Fill&& fill) {
    for (size_t i = 0; i < slots_.size(); ++i) {
      Slot& s = slots_[i];
      if (y < s.corner.y || y >= s.corner.y + s.rows) continue;
      fill(s.corner.x, s.cols, s.luma->row(static_cast<int>(y - s.corner.y)));
      if (y == s.corner.y + s.rows - 1) complete(i);
    }
  }

  // Waits for the windows and combines their results. Every row must have been given.
  SharpnessNoise finish();

 private:
  struct Slot {
    detail::Corner corner;
    int rows = 0, cols = 0;
    std::unique_ptr<filters::Plane> luma;
    detail::WindowResult result;
    std::exception_ptr error;
    bool started = false;
  };
  void complete(size_t i);
  void join_all();

  std::vector<detail::Corner> corners_;
  std::vector<Slot> slots_;  // one per distinct corner
  std::vector<std::thread> threads_;
};

}  // namespace tavrel_cek::raster
