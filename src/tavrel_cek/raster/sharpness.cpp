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

WindowAnalysis::WindowAnalysis(int rows, int cols, bool keep_middle)
    : w1_(filters::gaussian_weights(FINE_SIGMA)),
      w25_(filters::gaussian_weights(COARSE_SIGMA)),
      reach_(static_cast<int>(std::max(w1_.size(), w25_.size())) - 1),
      keep_middle_(keep_middle),
      luma_(filters::Plane::ring(rows, cols, LUMA_RING)),
      g1_(filters::Plane::ring(rows, cols, RING)),
      mid_(keep_middle ? filters::Plane(rows, cols) : filters::Plane::ring(rows, cols, 1)),
      a_(cols),
      b_(cols),
      sx_(cols),
      sy_(cols),
      resp_(cols),
      line_(static_cast<size_t>(cols) + 2 * reach_) {
  // A smoothing reads the rows up to reach_ on either side of its own, and the gradient the
  // rows next to the last smoothed ones.
  if (2 * reach_ + 3 > LUMA_RING) throw std::logic_error("smoothing reaches past the kept rows");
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

template <class Use>
void WindowAnalysis::recompute(const std::uint8_t* grey, int y0, int y1, bool middle, bool own,
                               Use use) {
  const int rows = luma_.rows, cols = luma_.cols;
  filters::Plane ring;
  std::vector<float> scratch;
  std::vector<double> own_line;
  filters::Plane* luma = &luma_;
  float* a = a_.data();
  float* b = b_.data();
  float* c = sx_.data();
  double* line = line_.data();
  if (!own) {
    ring = filters::Plane::ring(rows, cols, middle ? LUMA_RING : RING);
    scratch.resize(3 * static_cast<size_t>(cols));
    own_line.resize(line_.size());
    luma = &ring;
    a = scratch.data();
    b = a + cols;
    c = b + cols;
    line = own_line.data();
  }
  const int reach = middle ? reach_ : static_cast<int>(w1_.size()) - 1;
  if (2 * reach + 1 > (own || middle ? LUMA_RING : RING))
    throw std::logic_error("smoothing reaches past the kept rows");
  int filled = std::max(0, y0 - reach);
  for (int y = y0; y < y1; ++y) {
    for (const int to = std::min(rows, y + reach + 1); filled < to; ++filled)
      filters::widen(grey + static_cast<size_t>(filled) * cols, cols, luma->row(filled));
    // As smooth_row has them: g1 in b, g2 and then the middle band in c.
    filters::column_symmetric_row(*luma, y, w1_, a);
    filters::row_symmetric(a, cols, w1_, b, line);
    if (middle) {
      filters::column_symmetric_row(*luma, y, w25_, a);
      filters::row_symmetric(a, cols, w25_, c, line);
      filters::abs_diff(b, c, c, static_cast<size_t>(cols));
    }
    filters::abs_diff(luma->row(y), b, b, static_cast<size_t>(cols));
    use(y, b, middle ? c : nullptr);
  }
}

namespace {

// The rows of a part of the window, of `parts` near-equal ones.
int part_start(int rows, int parts, int k) {
  return static_cast<int>(static_cast<std::int64_t>(rows) * k / parts);
}

// Runs the parts 0..count-1: one on this thread, more through the spread.
void run_parts(int count, const WindowAnalysis::Spread& spread,
               const std::function<void(int)>& part) {
  if (count == 1)
    part(0);
  else
    spread(count, part);
}

using Tally = stats::KeyHistogram::Tally;

// The edge threshold: the larger of MIN_EDGE_THRESHOLD and the middle band's percentile, rounded
// to a float as the band's values are. Where the counts show the percentile at or below the least
// threshold, its value is not needed; else add(t, k, of) tallies part k of `of` of the band into t,
// the parts side by side where the rank's bucket can be split.
float edge_threshold(const stats::KeyHistogram::Rank& rank, int parts,
                     const WindowAnalysis::Spread& spread,
                     const std::function<void(Tally&, int, int)>& add) {
  const auto least = static_cast<float>(MIN_EDGE_THRESHOLD);
  if (stats::KeyHistogram::at_most(rank, least)) return least;
  const int of = Tally::splits(rank) ? parts : 1;
  std::vector<Tally> tallies(static_cast<size_t>(of), Tally(rank));
  run_parts(of, spread, [&](int k) { add(tallies[k], k, of); });
  for (int k = 1; k < of; ++k) tallies[0].merge(tallies[k]);
  return static_cast<float>(std::max(MIN_EDGE_THRESHOLD, tallies[0].resolve()));
}

}  // namespace

WindowResult WindowAnalysis::finish(const std::uint8_t* grey, int parts, const Spread& spread) {
  const int rows = luma_.rows;
  advance(grey, rows);
  catch_up();
  if (mid_.size() == 0) return {};
  parts = spread ? std::clamp(parts, 1, rows) : 1;
  WindowResult res =
      keep_middle_ ? finish_kept(grey, parts, spread) : finish_again(grey, parts, spread);
  // Immerkaer: the grain's standard deviation is sqrt(pi / 2) / 6 times the mean absolute
  // response of the noise kernel.
  if (flat_ > MIN_FLAT)
    res.noise = std::sqrt(std::numbers::pi / 2.0) *
                stats::mean_of_eights(flat_eights_.get(), flat_, flat_rest_) / 6.0;
  return res;
}

// detail: the mean fine band over the mean middle band, where the middle band is above the
// threshold, the larger of MIN_EDGE_THRESHOLD and the band's percentile, rounded to a float as
// the band's values are. Values above the threshold lie above the percentile's rank, which bounds
// their count.

WindowResult WindowAnalysis::finish_kept(const std::uint8_t* grey, int parts,
                                         const Spread& spread) {
  const int rows = luma_.rows, cols = luma_.cols;
  const size_t n = mid_.size();
  float* mid = mid_.px.get();
  const stats::KeyHistogram::Rank rank = mid_keys_.locate(n, EDGE_PERCENTILE);
  const float thr = edge_threshold(rank, parts, spread, [&](Tally& t, int k, int of) {
    const size_t from = static_cast<size_t>(part_start(rows, of, k)) * cols;
    const size_t to = static_cast<size_t>(part_start(rows, of, k + 1)) * cols;
    t.add(mid + from, to - from);
  });

  // The middle band is gathered in place, as it is not read again, each part to the front of
  // its own rows; the fine band goes to one array, each part's from where the earlier parts'
  // edges end.
  std::vector<size_t> edges(static_cast<size_t>(parts) + 1, 0);
  run_parts(parts, spread, [&](int k) {
    const float* m = mid + static_cast<size_t>(part_start(rows, parts, k)) * cols;
    const float* end = mid + static_cast<size_t>(part_start(rows, parts, k + 1)) * cols;
    size_t count = 0;
    for (; m != end; ++m) count += *m > thr;
    edges[k + 1] = count;
  });
  for (int k = 0; k < parts; ++k) edges[k + 1] += edges[k];
  const size_t total = edges[parts];
  std::vector<float> fine(total);
  run_parts(parts, spread, [&](int k) {
    const int y0 = part_start(rows, parts, k), y1 = part_start(rows, parts, k + 1);
    float* out = mid + static_cast<size_t>(y0) * cols;
    float* fine_out = fine.data() + edges[k];
    size_t count = 0;
    recompute(grey, y0, y1, false, k == 0, [&](int y, const float* f, const float*) {
      const float* m = mid + static_cast<size_t>(y) * cols;
      for (int x = 0; x < cols; ++x)
        if (m[x] > thr) {
          out[count] = m[x];
          fine_out[count++] = f[x];
        }
    });
  });
  // The parts' edges joined in the order of their rows.
  for (int k = 1; k < parts; ++k) {
    const float* from = mid + static_cast<size_t>(part_start(rows, parts, k)) * cols;
    std::memmove(mid + edges[k], from, (edges[k + 1] - edges[k]) * sizeof(float));
  }
  WindowResult res;
  if (total > MIN_EDGES)
    res.detail = static_cast<double>(stats::mean(fine.data(), total) / stats::mean(mid, total));
  return res;
}

WindowResult WindowAnalysis::finish_again(const std::uint8_t* grey, int parts,
                                          const Spread& spread) {
  const int rows = luma_.rows, cols = luma_.cols;
  const size_t n = mid_.size();
  // A pass for the percentile where the counts do not settle the threshold, then one for the
  // edges.
  const stats::KeyHistogram::Rank rank = mid_keys_.locate(n, EDGE_PERCENTILE);
  const float thr = edge_threshold(rank, parts, spread, [&](Tally& t, int k, int of) {
    recompute(grey, part_start(rows, of, k), part_start(rows, of, k + 1), true, k == 0,
              [&](int, const float*, const float* m) { t.add(m, cols); });
  });
  // Each part's edges in the order of its rows, their middle and fine bands.
  std::vector<std::vector<float>> mids(static_cast<size_t>(parts)), fines(mids.size());
  const size_t above = n - std::min(rank.below + rank.within, n - 1);
  mids[0].reserve(above);
  fines[0].reserve(above);
  run_parts(parts, spread, [&](int k) {
    std::vector<float>& ms = mids[k];
    std::vector<float>& fs = fines[k];
    recompute(grey, part_start(rows, parts, k), part_start(rows, parts, k + 1), true, k == 0,
              [&](int, const float* f, const float* m) {
                for (int x = 0; x < cols; ++x)
                  if (m[x] > thr) {
                    ms.push_back(m[x]);
                    fs.push_back(f[x]);
                  }
              });
  });
  std::vector<float>& mid = mids[0];
  std::vector<float>& fine = fines[0];
  for (int k = 1; k < parts; ++k) {
    mid.insert(mid.end(), mids[k].begin(), mids[k].end());
    fine.insert(fine.end(), fines[k].begin(), fines[k].end());
    std::vector<float>().swap(mids[k]);
    std::vector<float>().swap(fines[k]);
  }
  WindowResult res;
  if (mid.size() > MIN_EDGES)
    res.detail = static_cast<double>(stats::mean(fine.data(), mid.size()) /
                                     stats::mean(mid.data(), mid.size()));
  return res;
}

}  // namespace detail

}  // namespace tavrel_cek::raster
