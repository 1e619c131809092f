// Sharpness and noise of a grey image, measured on up to five analysis windows of CROP x CROP
// pixels: `detail` is the share of edge contrast in the finest band, `noise` the grain in flat
// areas (Immerkaer's estimate), each the median over the windows where it can be measured.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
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

// The planes one window's analysis works in.
struct WindowPlanes {
  filters::Plane luma, g1, work, other;
  WindowPlanes(int rows, int cols)
      : luma(rows, cols), g1(rows, cols), work(rows, cols), other(rows, cols) {}
};

// Analyses the window whose grey rows fill(y0, y1) writes into planes.luma, with its work
// shared out over up to `threads` threads; the result does not depend on the thread count.
WindowResult analyse_window(WindowPlanes& planes, int threads,
                            const std::function<void(int y0, int y1)>& fill);

WindowResult analyse_window(const filters::Plane& luma, int threads = 1);

}  // namespace detail

// Collects the analysis windows from an image that arrives row by row, so that the image itself
// never has to be held: each window keeps only its own pixels. A worker thread analyses each
// window as soon as its last row has arrived, while the decoding goes on.
class WindowSampler {
 public:
  // Converts n pixels to grey values; called from the analysis threads.
  using ToGrey = std::function<void(const std::uint8_t* pixels, int n, float* grey)>;

  WindowSampler(std::int64_t h, std::int64_t w, int bytes_per_pixel, ToGrey to_grey);
  ~WindowSampler();
  WindowSampler(const WindowSampler&) = delete;
  WindowSampler& operator=(const WindowSampler&) = delete;

  // Row y, rows arriving top to bottom, each once; `pixels` holds the whole row.
  void row(std::int64_t y, const std::uint8_t* pixels);

  // Waits for the windows and combines their results. Every row must have been given.
  SharpnessNoise finish();

 private:
  using Buffer = std::unique_ptr<std::uint8_t[]>;
  struct Slot {
    detail::Corner corner;
    int rows = 0, cols = 0;
    Buffer pixels;  // the window's part of the image, as decoded
    detail::WindowResult result;
    std::exception_ptr error;
  };
  void analyse(Slot& s, std::unique_ptr<detail::WindowPlanes>& planes);
  void work(int buffers);
  Buffer take_buffer();

  int bpp_ = 1;
  ToGrey to_grey_;
  int threads_ = 1;
  size_t buffer_bytes_ = 0;
  std::vector<detail::Corner> corners_;
  std::vector<Slot> slots_;  // one per distinct corner

  // Shared by the decoding thread and the worker, under mutex_. Mapping fresh memory is slow,
  // so the worker prepares (touches) the window buffers and its work planes before the first
  // window is due, and buffers go round from finished windows to later ones.
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Slot*> queue_;  // complete windows, in order
  std::vector<Buffer> free_;
  int buffers_coming_ = 0;
  size_t analysed_ = 0;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace tavrel_cek::raster
