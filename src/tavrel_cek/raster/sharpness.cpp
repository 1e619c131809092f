#include "tavrel_cek/raster/sharpness.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tavrel_cek::raster {

namespace detail {

namespace {

// The slot of a three-row cache that holds row q, filling one whose row is not among `keep`.
template <class Fill>
int cached(int* held, int q, const int (&keep)[3], Fill fill) {
  for (int k = 0; k < 3; ++k)
    if (held[k] == q) return k;
  for (int k = 0; k < 3; ++k) {
    if (held[k] == keep[0] || held[k] == keep[1] || held[k] == keep[2]) continue;
    fill(k);
    held[k] = q;
    return k;
  }
  return 0;  // not reached: three slots, at most three rows kept
}

}  // namespace

WindowAnalysis::WindowAnalysis(int rows, int cols)
    : w1_(filters::gaussian_weights(FINE_SIGMA)),
      w25_(filters::gaussian_weights(COARSE_SIGMA)),
      reach_(static_cast<int>(std::max(w1_.size(), w25_.size())) - 1),
      luma_(rows, cols),
      g1_(std::min(rows, RING), cols),
      mid_(rows, cols),
      list_(new float[static_cast<size_t>(rows) * cols]),
      a_(cols),
      b_(cols),
      sx_(cols),
      sy_(cols),
      resp_(cols),
      line_(static_cast<size_t>(cols) + 2 * reach_) {
  for (auto& l : lines_) l.resize(static_cast<size_t>(cols) + 2);
  for (auto& d : dy_) d.resize(cols);
}

void WindowAnalysis::reset() {
  smoothed_ = graded_ = folded_ = 0;
  flat_ = 0;
  mid_keys_.clear();
  for (int k = 0; k < 3; ++k) lines_row_[k] = dy_row_[k] = -1;
}

void WindowAnalysis::advance(int available) {
  const int rows = luma_.rows;
  // A smoothed row reads `reach_` rows below it; the last ones reflect at the bottom edge.
  const int smooth_to = available >= rows ? rows : std::max(0, available - reach_);
  while (smoothed_ < smooth_to) {
    smooth_row(smoothed_++);
    catch_up();
  }
}

// The gradient of each row whose smoothed neighbours are there, then the fine band of each row
// that neither a smoothing nor a noise response reads any more.
void WindowAnalysis::catch_up() {
  const int rows = luma_.rows;
  const bool all = smoothed_ >= rows;
  const int grade_to = all ? rows : std::max(0, smoothed_ - 1);
  while (graded_ < grade_to) gradient_row(graded_++);
  const int fold_to = all && graded_ >= rows ? rows : std::min(smoothed_ - reach_, graded_ - 1);
  for (; folded_ < fold_to; ++folded_) {
    float* l = luma_.row(folded_);
    filters::abs_diff(l, g1_row(folded_), l, luma_.cols);
  }
}

// g1 = the fine smoothing, mid = |g1 - g2| with g2 the coarse smoothing; each axis 0 first,
// then axis 1. Counting mid's order keys prepares its percentile.
void WindowAnalysis::smooth_row(int y) {
  const int cols = luma_.cols;
  filters::column_symmetric_row(luma_, y, w1_, a_.data());
  filters::row_symmetric(a_.data(), cols, w1_, g1_row(y), line_.data());
  filters::column_symmetric_row(luma_, y, w25_, a_.data());
  filters::row_symmetric(a_.data(), cols, w25_, b_.data(), line_.data());
  float* mid = mid_.row(y);
  filters::abs_diff(g1_row(y), b_.data(), mid, cols);
  mid_keys_.add(mid, cols);
}

// The Sobel gradient of g1 (sx: the derivative down the columns, smoothed along the row; sy: the
// derivative along the rows, smoothed down the columns), and the noise response of the row kept
// where the gradient is flat, away from the border.
void WindowAnalysis::gradient_row(int y) {
  const int rows = luma_.rows, cols = luma_.cols;
  const int above = filters::reflect(static_cast<std::int64_t>(y) - 1, rows);
  const int below = filters::reflect(static_cast<std::int64_t>(y) + 1, rows);
  filters::column_derivative(g1_row(above), g1_row(y), g1_row(below), cols, a_.data());
  filters::row_symmetric(a_.data(), cols, filters::SOBEL_SMOOTH, sx_.data(), line_.data());
  const int keep[3] = {above, y, below};
  const int up = cached(dy_row_, above, keep, [&](int k) { row_gradient_into(above, k); });
  const int mid = cached(dy_row_, y, keep, [&](int k) { row_gradient_into(y, k); });
  const int dn = cached(dy_row_, below, keep, [&](int k) { row_gradient_into(below, k); });
  filters::smooth_three(dy_[up].data(), dy_[mid].data(), dy_[dn].data(), cols, sy_.data());
  filters::below_gradient(sx_.data(), sy_.data(), cols, FLAT_GRADIENT);

  const int l0 = cached(lines_row_, above, keep, [&](int k) { luma_line_into(above, k); });
  const int l1 = cached(lines_row_, y, keep, [&](int k) { luma_line_into(y, k); });
  const int l2 = cached(lines_row_, below, keep, [&](int k) { luma_line_into(below, k); });
  filters::noise_response_lines(lines_[l0].data() + 1, lines_[l1].data() + 1, lines_[l2].data() + 1,
                                cols, resp_.data());
  if (y < FLAT_BORDER || y >= rows - FLAT_BORDER) return;
  // Gathered without branches: each value is written, and the index moves on when it counts.
  float* out = list_.get();
  for (int x = FLAT_BORDER; x < cols - FLAT_BORDER; ++x) {
    out[flat_] = resp_[x];
    flat_ += sx_[x] != 0.0f;
  }
}

void WindowAnalysis::row_gradient_into(int q, int slot) {
  filters::row_derivative(g1_row(q), luma_.cols, dy_[slot].data(), line_.data());
}

void WindowAnalysis::luma_line_into(int q, int slot) {
  filters::pad_line(luma_.row(q), luma_.cols, 1, lines_[slot].data());
}

WindowResult WindowAnalysis::finish() {
  const int rows = luma_.rows;
  advance(rows);
  catch_up();
  WindowResult res;
  const size_t n = luma_.size();
  if (n == 0) return res;
  float* list = list_.get();
  // Immerkaer: the grain's standard deviation is sqrt(pi / 2) / 6 times the mean absolute
  // response of the noise kernel.
  if (flat_ > MIN_FLAT)
    res.noise = std::sqrt(std::numbers::pi / 2.0) * stats::mean(list, flat_) / 6.0;

  // The threshold is rounded to a float before the comparison, as the middle band's values are.
  float* mid = mid_.px.get();
  const auto thr = static_cast<float>(
      std::max(MIN_EDGE_THRESHOLD, mid_keys_.percentile(mid, n, EDGE_PERCENTILE, list)));

  // detail: the mean fine band over the mean middle band, where the middle band is above the
  // threshold; both are gathered in place, as neither is read again.
  float* fine = luma_.px.get();
  size_t edges = 0;
  for (size_t i = 0; i < n; ++i) {
    const float v = mid[i], f = fine[i];
    fine[edges] = f;
    mid[edges] = v;
    edges += v > thr;
  }
  if (edges > MIN_EDGES)
    res.detail = static_cast<double>(stats::mean(fine, edges) / stats::mean(mid, edges));
  return res;
}

}  // namespace detail

}  // namespace tavrel_cek::raster
