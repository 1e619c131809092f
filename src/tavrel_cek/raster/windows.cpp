#include "tavrel_cek/raster/windows.hpp"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "support/numfmt.hpp"
#include "tavrel_cek/raster/stats.hpp"

namespace tavrel_cek::raster {

namespace {

// A window's buffer is prepared this many image rows ahead of the window's first row: early
// enough to be ready, late enough that the windows before it can pass theirs on.
constexpr std::int64_t PREPARE_AHEAD = 512;
// Rows reach a window's thread in batches, which keeps the wake-ups few; a window analysed
// without a thread of its own works through its rows in larger batches.
constexpr int HANDOVER_ROWS = 16;
constexpr int INLINE_ROWS = 64;
// The decimals of the combined values.
constexpr int DETAIL_DECIMALS = 3;
constexpr int NOISE_DECIMALS = 2;

}  // namespace

namespace detail {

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
    s->wake_row = std::max<std::int64_t>(0, s->corner.y - PREPARE_AHEAD);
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
    if (s.arrived % INLINE_ROWS == 0) s.analysis->advance(s.arrived);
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
    if ((r + 1) % HANDOVER_ROWS == 0 || r + 1 == s.rows) {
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
  if (!details.empty()) out.detail = support::round_to(stats::median(details), DETAIL_DECIMALS);
  if (!noises.empty()) out.noise = support::round_to(stats::median(noises), NOISE_DECIMALS);
  return out;
}

}  // namespace tavrel_cek::raster
