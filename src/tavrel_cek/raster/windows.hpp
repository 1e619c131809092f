// The analysis windows of the sharpness and noise estimate: up to five squares of CROP x CROP
// pixels, where they lie in the image (`detail::windows`), and their collection from an image
// that arrives row by row (`WindowSampler`), which analyses each window and gives the medians of
// the windows' values.
#pragma once

#include <algorithm>
#include <atomic>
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
// never has to be held: each window keeps only its own grey values, a byte a pixel, until it is
// analysed. The analyses run on threads of their own while the rows arrive, and what remains
// after a window's last row is split with helper threads; at most four keep a plane of the
// window's size, so that what the windows hold stays small whatever the image.
class WindowSampler {
 public:
  // Converts n pixels to grey values; called from the thread that gives the rows.
  using ToGrey = std::function<void(const std::uint8_t* pixels, int n, std::uint8_t* grey)>;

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
    detail::Corner corner;
    int rows = 0, cols = 0;
    bool keep_middle = true;  // its analysis keeps the middle band
    // The window's grey values, from its first row until its analysis is done.
    Buffer grey;
    int arrived = 0;      // rows handed over to the analysis
    bool failed = false;  // a row could not be converted: no more come
    bool taken = false;   // an analysis has begun on it
    bool done = false;
    detail::WindowResult result;
    std::exception_ptr error;
    std::condition_variable cv;  // with mutex_
  };
  // A window's last work, split into parts that idle helper threads may take.
  struct Job {
    const std::function<void(int)>* part = nullptr;
    int parts = 0;
    int next = 0;  // the next part not yet begun
    int left = 0;  // the parts not yet done
    std::exception_ptr error;
  };
  void work();
  void spread(int parts, const std::function<void(int)>& part);
  // Runs the job's next part, or a part of the first job with one left, if any; with
  // jobs_mutex_ held by `lock`, which is let go while the part runs.
  void run_part_of(Job& job, std::unique_lock<std::mutex>& lock);
  bool run_part(std::unique_lock<std::mutex>& lock);
  void help();
  // Row y of the window: its pixels converted, or its grey values already converted.
  void give(Slot& s, std::int64_t y, const std::uint8_t* pixels, const std::uint8_t* grey);
  void fail(Slot& s, std::exception_ptr error);
  Buffer take_buffer();
  // Gives the slot its grey buffer unless it has one; `ahead` from an analysis thread.
  void install_buffer(Slot& s, bool ahead);

  int bpp_ = 1;
  ToGrey to_grey_;
  std::vector<detail::Corner> corners_;
  std::vector<std::unique_ptr<Slot>> slots_;  // one per distinct corner, by their first rows
  size_t largest_ = 0;                        // the pixels of the largest window
  // Guards the slots' arrived, failed, taken, done, error and grey hand-over, and the buffers.
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool stopping_ = false;
  std::vector<Buffer> buffers_;            // grey buffers of analysed windows, for later ones
  Buffer row_grey_;                        // the grey values of a row that several windows share
  std::atomic<std::int64_t> next_row_{0};  // the row last given
  // A lone window is analysed on the thread that gives the rows, as they come.
  std::unique_ptr<detail::WindowAnalysis> inline_;
  std::vector<std::thread> workers_;
  // The jobs whose parts helpers may take, and the helpers, started when the first job comes.
  std::mutex jobs_mutex_;
  std::condition_variable jobs_cv_;  // a job came, or one was done, or the sampler is stopping
  std::vector<Job*> jobs_;
  bool helpers_stopping_ = false;
  size_t helper_count_ = 0;
  std::vector<std::thread> helpers_;
};

}  // namespace tavrel_cek::raster
