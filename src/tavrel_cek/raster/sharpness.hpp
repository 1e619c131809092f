// Sharpness and noise of one analysis window of grey values: `detail` is the share of edge
// contrast in the finest band, `noise` the grain in flat areas (Immerkaer's estimate). Where the
// windows lie in the image, and how their results are combined, is windows.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "tavrel_cek/raster/filters.hpp"
#include "tavrel_cek/raster/stats.hpp"

namespace tavrel_cek::raster {

struct SharpnessNoise {
  std::optional<double> detail;  // 3 decimals
  std::optional<double> noise;   // 2 decimals
};

namespace detail {

// The fine band is the grey values less their smoothing at FINE_SIGMA; the middle band is that
// smoothing less the one at COARSE_SIGMA.
inline constexpr double FINE_SIGMA = 1.0;
inline constexpr double COARSE_SIGMA = 2.5;
// Edges are where the middle band is above its EDGE_PERCENTILE-th percentile, and never at or
// below MIN_EDGE_THRESHOLD; more than MIN_EDGES of them give a detail value.
inline constexpr double EDGE_PERCENTILE = 92.0;
inline constexpr double MIN_EDGE_THRESHOLD = 2.0;
inline constexpr size_t MIN_EDGES = 200;
// Flat is where the gradient of the fine smoothing is below FLAT_GRADIENT, at least
// FLAT_BORDER pixels in from every side; more than MIN_FLAT of them give a noise value.
inline constexpr float FLAT_GRADIENT = 6.0f;
inline constexpr int FLAT_BORDER = 2;
inline constexpr size_t MIN_FLAT = 2000;

// One window's contributions; either may be missing.
struct WindowResult {
  std::optional<double> detail;
  std::optional<double> noise;
};

// The analysis of one window of grey values 0 .. 255, a byte each, fed its rows top to bottom.
// Everything that does not depend on the whole window (the smoothings, the middle band, the
// gradient, the noise response) is worked out as soon as the rows it reads are there; what remains
// when the last row arrives is the percentile of the middle band and the edge pixels, whose fine
// band is worked out again from the grey values then rather than kept for every pixel. Of the
// window's size it keeps the middle band, and a sum for each eight flat pixels; without
// `keep_middle` it keeps only the counts of the middle band's values, and works the band out
// again after the last row too, which takes longer but holds a fifth of the memory.
class WindowAnalysis {
 public:
  WindowAnalysis(int rows, int cols, bool keep_middle = true);

  // Works through what rows 0 .. available - 1 of `grey` (rows x cols bytes) allow.
  void advance(const std::uint8_t* grey, int available);
  // Runs part(0) .. part(n - 1), some perhaps on other threads at the same time, and returns
  // when all are done; an exception of a part comes out of it.
  using Spread = std::function<void(int n, const std::function<void(int)>& part)>;

  // All rows of `grey` are in: the window's values. What is left to do then may be split into
  // `parts`, handed to `spread`; the values are the same however it is split.
  WindowResult finish(const std::uint8_t* grey, int parts = 1, const Spread& spread = {});
  // Ready for another window of the same size.
  void reset();

 private:
  void fill_luma(const std::uint8_t* grey, int to);
  void smooth_row(int y);
  void gradient_row(int y);
  void catch_up();
  void row_gradient_into(int q, int slot);
  void add_flat();
  // Works the fine band, and the middle band where `middle`, out again for rows y0 .. y1 - 1
  // and hands each row to use(y, fine, mid); `own` uses the analysis's rows and scratch, which
  // only one part at a time may do.
  template <class Use>
  void recompute(const std::uint8_t* grey, int y0, int y1, bool middle, bool own, Use use);
  WindowResult finish_kept(const std::uint8_t* grey, int parts, const Spread& spread);
  WindowResult finish_again(const std::uint8_t* grey, int parts, const Spread& spread);

  // The grey values (as floats) and g1 are kept for the last rows that the filters still read.
  static constexpr int LUMA_RING = 32;
  static constexpr int RING = 16;
  std::vector<double> w1_, w25_;
  int reach_;  // the rows below a row that its smoothing reads
  bool keep_middle_;
  filters::Plane luma_, g1_, mid_;  // mid_ holds one row without keep_middle
  int luma_rows_ = 0;               // rows converted into luma_
  // The flat pixels' noise responses, whole numbers, as the sums of each eight in turn and the
  // sum of the ones after the last eight.
  std::unique_ptr<std::uint16_t[]> flat_eights_;
  size_t flat_ = 0;
  std::uint32_t flat_rest_ = 0;
  stats::KeyHistogram mid_keys_;
  int smoothed_ = 0, graded_ = 0;
  // Row scratch and small caches of the rows a row's neighbours also need.
  std::vector<float> a_, b_, sx_, sy_, resp_;
  std::vector<double> line_;
  std::vector<float> dy_[3];
  int dy_row_[3] = {-1, -1, -1};
};

}  // namespace detail

}  // namespace tavrel_cek::raster
