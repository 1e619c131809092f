#include "tavrel_cek/raster/sharpness.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <system_error>

#include "support/numfmt.hpp"

namespace tavrel_cek::raster {

namespace detail {

namespace {

constexpr size_t BUCKETS = 65536;  // the top 16 bits of a float's order key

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

std::vector<Corner> windows(std::int64_t h, std::int64_t w) {
  if (h <= CROP && w <= CROP) return {Corner{0, 0}};
  const std::int64_t half = CROP / 2;
  std::vector<Corner> out;
  out.push_back(
      Corner{std::max<std::int64_t>(0, h / 2 - half), std::max<std::int64_t>(0, w / 2 - half)});
  auto at = [&](std::int64_t side, double f) {
    auto pos = static_cast<std::int64_t>(static_cast<double>(side) * f) - half;
    return std::max<std::int64_t>(0, std::min(side - CROP, pos));
  };
  for (double fy : {0.25, 0.75})
    for (double fx : {0.25, 0.75}) out.push_back(Corner{at(h, fy), at(w, fx)});
  return out;
}

WindowAnalysis::WindowAnalysis(int rows, int cols)
    : w1_(filters::gaussian_weights(1.0)),
      w25_(filters::gaussian_weights(2.5)),
      reach_(static_cast<int>(std::max(w1_.size(), w25_.size())) - 1),
      luma_(rows, cols),
      g1_(std::min(rows, RING), cols),
      mid_(rows, cols),
      list_(new float[static_cast<size_t>(rows) * cols]),
      hist_(BUCKETS, 0),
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
  std::fill(hist_.begin(), hist_.end(), 0u);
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

// g1 = the sigma 1 smoothing, mid = |g1 - g2| with g2 the sigma 2.5 smoothing; each axis 0
// first, then axis 1. The histogram of mid's order keys prepares its percentile.
void WindowAnalysis::smooth_row(int y) {
  const int cols = luma_.cols;
  filters::column_symmetric_row(luma_, y, w1_, a_.data());
  filters::row_symmetric(a_.data(), cols, w1_, g1_row(y), line_.data());
  filters::column_symmetric_row(luma_, y, w25_, a_.data());
  filters::row_symmetric(a_.data(), cols, w25_, b_.data(), line_.data());
  float* mid = mid_.row(y);
  filters::abs_diff(g1_row(y), b_.data(), mid, cols);
  for (int x = 0; x < cols; ++x) ++hist_[filters::order_key(mid[x]) >> 16];
}

// The Sobel gradient of g1 (sx: the derivative down the columns, smoothed along the row; sy: the
// derivative along the rows, smoothed down the columns), and the noise response of the row kept
// where the gradient is flat, two pixels in from every border.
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
  filters::below_gradient(sx_.data(), sy_.data(), cols, 6.0f);

  const int l0 = cached(lines_row_, above, keep, [&](int k) { luma_line_into(above, k); });
  const int l1 = cached(lines_row_, y, keep, [&](int k) { luma_line_into(y, k); });
  const int l2 = cached(lines_row_, below, keep, [&](int k) { luma_line_into(below, k); });
  filters::noise_response_lines(lines_[l0].data() + 1, lines_[l1].data() + 1, lines_[l2].data() + 1,
                                cols, resp_.data());
  if (y < 2 || y >= rows - 2) return;
  // Gathered without branches: each value is written, and the index moves on when it counts.
  float* out = list_.get();
  for (int x = 2; x < cols - 2; ++x) {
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
  if (flat_ > 2000)
    res.noise = std::sqrt(std::numbers::pi / 2.0) * filters::mean(list, flat_) / 6.0;

  // The 92nd percentile of mid: the bucket of order keys that holds the rank, then a selection
  // among that bucket's values only.
  const double pos = static_cast<double>(n - 1) * (92.0 / 100.0);
  const double rank_d = std::floor(pos);
  const bool last = rank_d >= static_cast<double>(n - 1);
  const size_t rank = last ? n - 1 : static_cast<size_t>(rank_d);
  std::uint32_t bucket = 0;
  size_t below = 0;
  while (below + hist_[bucket] <= rank) below += hist_[bucket++];
  float* mid = mid_.px.get();
  size_t m = 0;
  bool have_after = false;
  float after = 0;
  for (size_t i = 0; i < n; ++i) {
    const float f = mid[i];
    const std::uint32_t b = filters::order_key(f) >> 16;
    if (b == bucket) {
      list[m++] = f;
    } else if (b > bucket && (!have_after || f < after)) {
      after = f;
      have_after = true;
    }
  }
  const size_t r = rank - below;
  std::nth_element(list, list + r, list + m);
  const float lo = list[r];
  float hi = lo;
  if (!last) hi = r + 1 < m ? *std::min_element(list + r + 1, list + m) : after;
  // Compared as a 32-bit value, like the array it is compared with.
  const auto thr =
      static_cast<float>(std::max(2.0, filters::interpolate(lo, hi, last ? 0.0 : pos - rank_d)));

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
  if (edges > 200)
    res.detail = static_cast<double>(filters::mean(fine, edges) / filters::mean(mid, edges));
  return res;
}

WindowResult analyse_window(const filters::Plane& luma) {
  WindowAnalysis a(luma.rows, luma.cols);
  for (int y = 0; y < luma.rows; ++y)
    std::memcpy(a.luma_row(y), luma.row(y), static_cast<size_t>(luma.cols) * sizeof(float));
  return a.finish();
}

}  // namespace detail

WindowSampler::WindowSampler(std::int64_t h, std::int64_t w, int bytes_per_pixel, ToGrey to_grey)
    : bpp_(bytes_per_pixel), to_grey_(std::move(to_grey)) {
  if (h <= 0 || w <= 0) return;
  corners_ = detail::windows(h, w);
  for (const auto& c : corners_) {
    // A window that coincides with an earlier one is measured once and counted twice.
    bool seen = false;
    for (const auto& s : slots_) seen = seen || s->corner == c;
    if (seen) continue;
    auto s = std::make_unique<Slot>();
    s->corner = c;
    s->rows = static_cast<int>(std::min<std::int64_t>(CROP, h - c.y));
    s->cols = static_cast<int>(std::min<std::int64_t>(CROP, w - c.x));
    slots_.push_back(std::move(s));
  }
  for (auto& s : slots_) {
    // A buffer is prepared some way ahead of its window's first row: early enough to be ready,
    // late enough that the windows before it can pass theirs on.
    s->wake_row = std::max<std::int64_t>(0, s->corner.y - 512);
    s->woken = s->wake_row == 0;
    if (slots_.size() > 1) {
      try {
        s->thread = std::thread([this, p = s.get()] { run(*p); });
        s->threaded = true;
        continue;
      } catch (const std::system_error&) {
        // no thread to be had: this window is fed directly
      }
    }
    s->analysis = std::make_unique<detail::WindowAnalysis>(s->rows, s->cols);
  }
}

WindowSampler::~WindowSampler() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  for (auto& s : slots_) {
    s->cv.notify_all();
    if (s->thread.joinable()) s->thread.join();
  }
}

std::unique_ptr<detail::WindowAnalysis> WindowSampler::take_analysis(const Slot& s) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!pool_.empty()) {
      auto a = std::move(pool_.back());
      pool_.pop_back();
      a->reset();
      return a;
    }
  }
  return std::make_unique<detail::WindowAnalysis>(s.rows, s.cols);
}

void WindowSampler::run(Slot& s) {
  try {
    const size_t line = static_cast<size_t>(s.cols) * bpp_;
    Buffer buf;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      s.cv.wait(lock, [&] { return stopping_ || s.woken; });
      if (stopping_) return;
      if (!buffers_.empty()) {
        buf = std::move(buffers_.back());
        buffers_.pop_back();
      }
    }
    if (!buf) {
      buf.reset(new std::uint8_t[line * s.rows]);
      std::memset(buf.get(), 0, line * s.rows);
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      s.pixels = std::move(buf);
      s.prepared = true;
    }
    s.cv.notify_all();
    std::unique_ptr<detail::WindowAnalysis> a;
    int converted = 0;
    while (converted < s.rows) {
      int available;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        s.cv.wait(lock, [&] { return stopping_ || s.arrived > converted; });
        if (stopping_) return;
        available = s.arrived;
      }
      if (!a) a = take_analysis(s);
      for (int y = converted; y < available; ++y)
        to_grey_(s.pixels.get() + line * static_cast<size_t>(y), s.cols, a->luma_row(y));
      converted = available;
      a->advance(available);
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      buffers_.push_back(std::move(s.pixels));
    }
    s.result = a->finish();
    std::lock_guard<std::mutex> lock(mutex_);
    pool_.push_back(std::move(a));
  } catch (...) {
    s.error = std::current_exception();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    s.prepared = true;  // a failed window takes no rows; its error comes out of finish()
    s.done = true;
  }
  s.cv.notify_all();
}

void WindowSampler::feed_inline(Slot& s, std::int64_t y, const std::uint8_t* pixels) {
  if (!s.analysis || s.error) return;
  try {
    const int r = static_cast<int>(y - s.corner.y);
    to_grey_(pixels + static_cast<size_t>(s.corner.x) * bpp_, s.cols, s.analysis->luma_row(r));
    s.arrived = r + 1;
    if (s.arrived % 64 == 0) s.analysis->advance(s.arrived);
  } catch (...) {
    s.error = std::current_exception();
  }
}

void WindowSampler::row(std::int64_t y, const std::uint8_t* pixels) {
  for (auto& sp : slots_) {
    Slot& s = *sp;
    if (s.threaded && !s.woken && y >= s.wake_row) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        s.woken = true;
      }
      s.cv.notify_all();
    }
    if (y < s.corner.y || y >= s.corner.y + s.rows) continue;
    if (!s.threaded) {
      feed_inline(s, y, pixels);
      continue;
    }
    if (y == s.corner.y) {
      std::unique_lock<std::mutex> lock(mutex_);
      s.cv.wait(lock, [&] { return s.prepared; });
    }
    if (!s.pixels) continue;  // the window failed before its rows came
    const size_t line = static_cast<size_t>(s.cols) * bpp_;
    const int r = static_cast<int>(y - s.corner.y);
    std::memcpy(s.pixels.get() + line * static_cast<size_t>(r),
                pixels + static_cast<size_t>(s.corner.x) * bpp_, line);
    // Handed over in batches of rows, which keeps the wake-ups few.
    if ((r + 1) % 16 == 0 || r + 1 == s.rows) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        s.arrived = r + 1;
      }
      s.cv.notify_all();
    }
  }
}

SharpnessNoise WindowSampler::finish() {
  for (auto& sp : slots_) {
    Slot& s = *sp;
    if (s.threaded) {
      std::unique_lock<std::mutex> lock(mutex_);
      s.cv.wait(lock, [&] { return s.done; });
    } else if (s.analysis && !s.error) {
      try {
        s.result = s.analysis->finish();
      } catch (...) {
        s.error = std::current_exception();
      }
    }
  }
  std::vector<double> details, noises;
  for (const auto& c : corners_) {
    for (const auto& s : slots_) {
      if (!(s->corner == c)) continue;
      if (s->error) std::rethrow_exception(s->error);
      if (s->result.detail) details.push_back(*s->result.detail);
      if (s->result.noise) noises.push_back(*s->result.noise);
      break;
    }
  }
  SharpnessNoise out;
  if (!details.empty()) out.detail = support::round_to(filters::median(details), 3);
  if (!noises.empty()) out.noise = support::round_to(filters::median(noises), 2);
  return out;
}

SharpnessNoise sharpness_and_noise(const filters::Plane& luma) {
  WindowSampler sampler(luma.rows, luma.cols, sizeof(float),
                        [](const std::uint8_t* px, int n, float* grey) {
                          std::memcpy(grey, px, static_cast<size_t>(n) * sizeof(float));
                        });
  for (int y = 0; y < luma.rows; ++y)
    sampler.row(y, reinterpret_cast<const std::uint8_t*>(luma.row(y)));
  return sampler.finish();
}

}  // namespace tavrel_cek::raster
