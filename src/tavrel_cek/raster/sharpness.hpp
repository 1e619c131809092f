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

// The analysis of one window, fed its grey rows top to bottom. Everything that does not depend
// on the whole window (the smoothings, the middle band, the gradient, the noise response) is
// worked out as soon as the rows it reads are there; what remains when the last row arrives is
// the percentile of the middle band, the edge pixels and the means.
class WindowAnalysis {
 public:
  WindowAnalysis(int rows, int cols);
  int rows() const { return luma_.rows; }
  int cols() const { return luma_.cols; }

  // Where the grey values of row y go.
  float* luma_row(int y) { return luma_.row(y); }
  // Works through what rows 0 .. available - 1 allow.
  void advance(int available);
  // All rows are in: the window's values.
  WindowResult finish();
  // Ready for another window of the same size.
  void reset();

 private:
  void smooth_row(int y);
  void gradient_row(int y);
  void catch_up();
  float* g1_row(int q) { return g1_.row(q % RING); }
  void row_gradient_into(int q, int slot);
  void luma_line_into(int q, int slot);

  // g1 is kept for the last RING rows only; once a row of the grey values is read no more, it
  // is replaced by the fine band |grey - g1| of that row, which is all the end needs of both.
  static constexpr int RING = 16;
  std::vector<double> w1_, w25_;
  int reach_;  // the rows below a row that its smoothing reads
  filters::Plane luma_, g1_, mid_;
  std::unique_ptr<float[]> list_;  // flat responses; later the percentile's and edges' values
  size_t flat_ = 0;
  std::vector<std::uint32_t> hist_;
  int smoothed_ = 0, graded_ = 0, folded_ = 0;
  // Row scratch and small caches of the rows a row's neighbours also need.
  std::vector<float> a_, b_, sx_, sy_, resp_;
  std::vector<double> line_;
  std::vector<double> lines_[3];
  int lines_row_[3] = {-1, -1, -1};
  std::vector<float> dy_[3];
  int dy_row_[3] = {-1, -1, -1};
};

// The analysis of the window whose grey values are `luma`.
WindowResult analyse_window(const filters::Plane& luma);

}  // namespace detail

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

  // Waits for the windows and combines their results. Every row must have been given.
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
