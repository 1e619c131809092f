// The analysis windows of the sharpness and noise estimate: up to five squares of CROP x CROP
// pixels, where they lie in the image (`detail::windows`), and their collection from an image
// that arrives row by row (`WindowSampler`), which analyses each window and gives the medians of
// the windows' values.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tavrel_cek/raster/decode/image.hpp"
#include "tavrel_cek/raster/sharpness.hpp"

namespace tavrel_cek::raster {

// The side of an analysis window.
inline constexpr int CROP = 1024;

namespace detail {

struct Corner {
  std::int64_t y = 0, x = 0;
  bool operator==(const Corner&) const = default;
};

// The top-left corners of the analysis windows: the whole image when both sides fit in one
// window, else the centre window and the four at a quarter and three quarters of each side.
std::vector<Corner> windows(std::int64_t h, std::int64_t w);

}  // namespace detail

// The rows and columns of an h x w image that its analysis windows cover: the windows' row
// ranges joined where they meet or overlap, and the one column range that holds them all.
inline decode::Region window_region(std::int64_t h, std::int64_t w) {
  decode::Region r;
  if (h <= 0 || w <= 0) return r;
  std::vector<detail::Corner> cs = detail::windows(h, w);
  std::sort(cs.begin(), cs.end(), [](const auto& a, const auto& b) { return a.y < b.y; });
  r.x0 = w;
  for (const auto& c : cs) {
    const std::int64_t end = std::min<std::int64_t>(h, c.y + CROP);
    if (!r.rows.empty() && c.y <= r.rows.back().second)
      r.rows.back().second = std::max(r.rows.back().second, end);
    else
      r.rows.emplace_back(c.y, end);
    r.x0 = std::min(r.x0, c.x);
    r.x1 = std::max(r.x1, std::min<std::int64_t>(w, c.x + CROP));
  }
  return r;
}

// Collects the analysis windows from an image that arrives row by row, so that the image itself
// never has to be held: each window keeps only its own pixels. Each window is analysed on a
// thread of its own while its rows arrive, so little is left to do once the last one is in.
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

  // Waits for the windows and combines their results: the median of each value over the
  // windows that give it, a window that coincides with another counted as often as it is
  // listed. Every row must have been given.
  SharpnessNoise finish();

 private:
  using Buffer = std::unique_ptr<std::uint8_t[]>;
  struct Slot {
    bool threaded = false;
    std::condition_variable cv;  // with mutex_
    detail::Corner corner;
    int rows = 0, cols = 0;
    // With a thread: the window's pixels as decoded, prepared (touched) by that thread before
    // they are due, since mapping fresh memory is slow; without: the analysis is fed directly.
    Buffer pixels;
    std::int64_t wake_row = 0;  // the image row at which the thread prepares the buffer
    bool woken = false;
    bool prepared = false;
    int arrived = 0;
    bool done = false;
    std::unique_ptr<detail::WindowAnalysis> analysis;
    detail::WindowResult result;
    std::exception_ptr error;
    std::thread thread;
  };
  void run(Slot& s);
  void feed_inline(Slot& s, std::int64_t y, const std::uint8_t* pixels);
  std::unique_ptr<detail::WindowAnalysis> take_analysis(const Slot& s);

  int bpp_ = 1;
  ToGrey to_grey_;
  std::vector<detail::Corner> corners_;
  std::vector<std::unique_ptr<Slot>> slots_;  // one per distinct corner
  // Guards the slots' woken, prepared, arrived, done and pixels hand-over, and the pools.
  std::mutex mutex_;
  bool stopping_ = false;
  // Buffers and analyses of finished windows, for later ones: their memory is already mapped.
  std::vector<Buffer> buffers_;
  std::vector<std::unique_ptr<detail::WindowAnalysis>> pool_;
};

}  // namespace tavrel_cek::raster
