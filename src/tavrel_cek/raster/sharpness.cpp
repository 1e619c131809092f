#include "tavrel_cek/raster/sharpness.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>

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
      luma_(filters::Plane::ring(rows, cols, LUMA_RING)),
      g1_(filters::Plane::ring(rows, cols, RING)),
      mid_(rows, cols),
      a_(cols),
      b_(cols),
      sx_(cols),
      sy_(cols),
      resp_(cols),
      line_(static_cast<size_t>(cols) + 2 * reach_) {
  // A smoothing reads the rows up to reach_ on either side of its own, and the gradient the
  // rows next to the last smoothed ones.
  if (2 * reach_ + 3 > LUMA_RING || 2 * static_cast<int>(w1_.size()) - 1 > RING)
    throw std::logic_error("smoothing reaches past the kept rows");
  const size_t inner_rows = static_cast<size_t>(std::max(0, rows - 2 * FLAT_BORDER));
  const size_t inner_cols = static_cast<size_t>(std::max(0, cols - 2 * FLAT_BORDER));
  flat_eights_.reset(new std::uint16_t[inner_rows * inner_cols / 8 + 1]);
  for (auto& d : dy_) d.resize(cols);
}

void WindowAnalysis::reset() {
  smoothed_ = graded_ = luma_rows_ = 0;
  flat_ = 0;
  flat_rest_ = 0;
  mid_keys_.clear();
  for (int& r : dy_row_) r = -1;
}

void WindowAnalysis::fill_luma(const std::uint8_t* grey, int to) {
  const int cols = luma_.cols;
  for (; luma_rows_ < to; ++luma_rows_) {
    filters::widen(grey + static_cast<size_t>(luma_rows_) * cols, cols, luma_.row(luma_rows_));
  }
}

void WindowAnalysis::advance(const std::uint8_t* grey, int available) {
  const int rows = luma_.rows;
  // A smoothed row reads `reach_` rows below it; the last ones reflect at the bottom edge.
  const int smooth_to = available >= rows ? rows : std::max(0, available - reach_);
  while (smoothed_ < smooth_to) {
    fill_luma(grey, std::min(rows, smoothed_ + reach_ + 1));
    smooth_row(smoothed_++);
    catch_up();
  }
}

// The gradient of each row whose smoothed neighbours are there.
void WindowAnalysis::catch_up() {
  const int rows = luma_.rows;
  const int grade_to = smoothed_ >= rows ? rows : std::max(0, smoothed_ - 1);
  while (graded_ < grade_to) gradient_row(graded_++);
}

// g1 = the fine smoothing, mid = |g1 - g2| with g2 the coarse smoothing; each axis 0 first,
// then axis 1. Counting mid's order keys prepares its percentile.
void WindowAnalysis::smooth_row(int y) {
  const int cols = luma_.cols;
  filters::column_symmetric_row(luma_, y, w1_, a_.data());
  filters::row_symmetric(a_.data(), cols, w1_, g1_.row(y), line_.data());
  filters::column_symmetric_row(luma_, y, w25_, a_.data());
  filters::row_symmetric(a_.data(), cols, w25_, b_.data(), line_.data());
  float* mid = mid_.row(y);
  filters::abs_diff(g1_.row(y), b_.data(), mid, cols);
  mid_keys_.add(mid, cols);
}

// The Sobel gradient of g1 (sx: the derivative down the columns, smoothed along the row; sy: the
// derivative along the rows, smoothed down the columns), and the noise response of the row kept
// where the gradient is flat, away from the border.
void WindowAnalysis::gradient_row(int y) {
  const int rows = luma_.rows, cols = luma_.cols;
  const int above = filters::reflect(static_cast<std::int64_t>(y) - 1, rows);
  const int below = filters::reflect(static_cast<std::int64_t>(y) + 1, rows);
  filters::column_derivative(g1_.row(above), g1_.row(y), g1_.row(below), cols, a_.data());
  filters::row_symmetric(a_.data(), cols, filters::SOBEL_SMOOTH, sx_.data(), line_.data());
  const int keep[3] = {above, y, below};
  const int up = cached(dy_row_, above, keep, [&](int k) { row_gradient_into(above, k); });
  const int mid = cached(dy_row_, y, keep, [&](int k) { row_gradient_into(y, k); });
  const int dn = cached(dy_row_, below, keep, [&](int k) { row_gradient_into(below, k); });
  filters::smooth_three(dy_[up].data(), dy_[mid].data(), dy_[dn].data(), cols, sy_.data());
  filters::below_gradient(sx_.data(), sy_.data(), cols, FLAT_GRADIENT);

  filters::noise_response_whole(luma_.row(above), luma_.row(y), luma_.row(below), cols,
                                resp_.data());
  if (y < FLAT_BORDER || y >= rows - FLAT_BORDER) return;
  add_flat();
}

// The noise responses of grey values 0 .. 255 are whole numbers of at most 8 x 255, so that
// eight of them fit in 16 bits.
static_assert(8 * 255 <= stats::SMALL_WHOLE_MAX);

void WindowAnalysis::add_flat() {
  const int cols = luma_.cols;
  // The row's flat responses gathered to its front without branches, then added to the eights.
  float* resp = resp_.data();
  size_t k = 0;
  for (int x = FLAT_BORDER; x < cols - FLAT_BORDER; ++x) {
    resp[k] = resp[x];
    k += sx_[x] != 0.0f;
  }
  // First the eight that earlier rows began, then whole eights, then the start of the next.
  size_t i = 0;
  for (; i < k && flat_ % 8 != 0; ++i) {
    flat_rest_ += static_cast<std::uint32_t>(resp[i]);
    if (++flat_ % 8 == 0) {
      flat_eights_[flat_ / 8 - 1] = static_cast<std::uint16_t>(flat_rest_);
      flat_rest_ = 0;
    }
  }
  for (; i + 8 <= k; i += 8, flat_ += 8) {
    std::uint32_t sum = 0;
    for (size_t j = 0; j < 8; ++j) sum += static_cast<std::uint32_t>(resp[i + j]);
    flat_eights_[flat_ / 8] = static_cast<std::uint16_t>(sum);
  }
  for (; i < k; ++i, ++flat_) flat_rest_ += static_cast<std::uint32_t>(resp[i]);
}

void WindowAnalysis::row_gradient_into(int q, int slot) {
  filters::row_derivative(g1_.row(q), luma_.cols, dy_[slot].data(), line_.data());
}

namespace {

// The rows of a part of the window, of `parts` near-equal ones.
int part_start(int rows, int parts, int k) {
  return static_cast<int>(static_cast<std::int64_t>(rows) * k / parts);
}

}  // namespace

WindowResult WindowAnalysis::finish(const std::uint8_t* grey, int parts, const Spread& spread) {
  const int rows = luma_.rows, cols = luma_.cols;
  advance(grey, rows);
  catch_up();
  WindowResult res;
  const size_t n = mid_.size();
  if (n == 0) return res;
  parts = std::clamp(parts, 1, rows);
  if (!spread) parts = 1;
  auto run = [&](int count, const std::function<void(int)>& part) {
    if (count == 1)
      part(0);
    else
      spread(count, part);
  };
  // Immerkaer: the grain's standard deviation is sqrt(pi / 2) / 6 times the mean absolute
  // response of the noise kernel.
  if (flat_ > MIN_FLAT)
    res.noise = std::sqrt(std::numbers::pi / 2.0) *
                stats::mean_of_eights(flat_eights_.get(), flat_, flat_rest_) / 6.0;

  // The threshold is rounded to a float before the comparison, as the middle band's values are.
  float* mid = mid_.px.get();
  const stats::KeyHistogram::Rank rank = mid_keys_.locate(n, EDGE_PERCENTILE);
  float thr = static_cast<float>(MIN_EDGE_THRESHOLD);
  // Where the counts show the percentile at or below the least threshold, its value is not
  // needed.
  if (!stats::KeyHistogram::at_most(rank, thr)) {
    const int tally_parts = stats::KeyHistogram::Tally::splits(rank) ? parts : 1;
    std::vector<stats::KeyHistogram::Tally> tallies(static_cast<size_t>(tally_parts),
                                                    stats::KeyHistogram::Tally(rank));
    run(tally_parts, [&](int k) {
      const size_t from = static_cast<size_t>(part_start(rows, tally_parts, k)) * cols;
      const size_t to = static_cast<size_t>(part_start(rows, tally_parts, k + 1)) * cols;
      tallies[k].add(mid + from, to - from);
    });
    for (int k = 1; k < tally_parts; ++k) tallies[0].merge(tallies[k]);
    thr = static_cast<float>(std::max(MIN_EDGE_THRESHOLD, tallies[0].resolve()));
  }

  // detail: the mean fine band over the mean middle band, where the middle band is above the
  // threshold. The fine band |grey - g1| is worked out again row by row; the middle band is
  // gathered in place, as it is not read again, each part to the front of its own rows.
  // Values above the threshold lie above the percentile's rank, which bounds their count.
  const auto at_rank =
      static_cast<size_t>(std::floor(static_cast<double>(n - 1) * (EDGE_PERCENTILE / 100.0)));
  const size_t above = n - std::min(at_rank, n - 1);
  std::vector<std::vector<float>> fines(static_cast<size_t>(parts));
  fines[0].reserve(above);
  std::vector<size_t> edges(static_cast<size_t>(parts), 0);
  run(parts, [&](int k) {
    const int y0 = part_start(rows, parts, k), y1 = part_start(rows, parts, k + 1);
    // The first part works with the analysis's own rows and scratch, the others with their own.
    filters::Plane own;
    std::vector<float> own_a, own_b;
    std::vector<double> own_line;
    filters::Plane* luma = &luma_;
    float* a = a_.data();
    float* b = b_.data();
    double* line = line_.data();
    if (k > 0) {
      own = filters::Plane::ring(rows, cols, RING);
      own_a.resize(static_cast<size_t>(cols));
      own_b.resize(static_cast<size_t>(cols));
      own_line.resize(line_.size());
      luma = &own;
      a = own_a.data();
      b = own_b.data();
      line = own_line.data();
    }
    const int r1 = static_cast<int>(w1_.size()) - 1;
    std::vector<float>& fine = fines[k];
    float* out = mid + static_cast<size_t>(y0) * cols;
    size_t count = 0;
    int filled = std::max(0, y0 - r1);
    for (int y = y0; y < y1; ++y) {
      for (const int to = std::min(rows, y + r1 + 1); filled < to; ++filled)
        filters::widen(grey + static_cast<size_t>(filled) * cols, cols, luma->row(filled));
      filters::column_symmetric_row(*luma, y, w1_, a);
      filters::row_symmetric(a, cols, w1_, b, line);
      filters::abs_diff(luma->row(y), b, b, static_cast<size_t>(cols));
      const size_t at = static_cast<size_t>(y) * cols;
      for (int x = 0; x < cols; ++x) {
        const float v = mid[at + x];
        if (v > thr) {
          out[count++] = v;
          fine.push_back(b[x]);
        }
      }
    }
    edges[k] = count;
  });
  // The parts' edges joined in the order of their rows.
  size_t total = edges[0];
  std::vector<float>& fine = fines[0];
  for (int k = 1; k < parts; ++k) {
    const float* from = mid + static_cast<size_t>(part_start(rows, parts, k)) * cols;
    std::memmove(mid + total, from, edges[k] * sizeof(float));
    total += edges[k];
    fine.insert(fine.end(), fines[k].begin(), fines[k].end());
    std::vector<float>().swap(fines[k]);
  }
  if (total > MIN_EDGES)
    res.detail = static_cast<double>(stats::mean(fine.data(), total) / stats::mean(mid, total));
  return res;
}

}  // namespace detail

}  // namespace tavrel_cek::raster
