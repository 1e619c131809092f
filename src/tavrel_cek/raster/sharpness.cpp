#include "tavrel_cek/raster/sharpness.hpp"

#include <algorithm>
#include <barrier>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <numbers>
#include <system_error>

#include "support/numfmt.hpp"

namespace tavrel_cek::raster {

namespace {

// Threads that run one body together, meeting at barriers between the steps of a window's
// analysis. An exception in a step is kept for later, so that every member still reaches every
// barrier; it is rethrown once all have finished.
class Team {
 public:
  explicit Team(int size) : size_(size), sync_(size) {}
  int size() const { return size_; }
  void wait() { sync_.arrive_and_wait(); }
  // The t-th share of rows 0 .. rows - 1.
  std::pair<int, int> share(int t, int rows) const {
    return {static_cast<int>(static_cast<std::int64_t>(rows) * t / size_),
            static_cast<int>(static_cast<std::int64_t>(rows) * (t + 1) / size_)};
  }
  template <class F>
  void guarded(F&& f) {
    try {
      f();
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!error_) error_ = std::current_exception();
    }
  }
  void rethrow() {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  int size_;
  std::barrier<> sync_;
  std::mutex mutex_;
  std::exception_ptr error_;
};

// Runs body(team, t) on up to `wanted` threads, t = 0 on the calling one. With fewer threads to
// be had, the team is smaller.
template <class Body>
void run_team(int wanted, Body body) {
  std::mutex m;
  std::condition_variable cv;
  Team* team = nullptr;
  bool go = false;
  std::vector<std::thread> helpers;
  for (int k = 1; k < wanted; ++k) {
    try {
      helpers.emplace_back([&, k] {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return go; });
        lock.unlock();
        body(*team, k);
      });
    } catch (const std::system_error&) {
      break;
    }
  }
  Team t(static_cast<int>(helpers.size()) + 1);
  {
    std::lock_guard<std::mutex> lock(m);
    team = &t;
    go = true;
  }
  cv.notify_all();
  body(t, 0);
  for (auto& h : helpers) h.join();
  t.rethrow();
}

// Moves the per-share runs values[start_t .. start_t + count_t) together at the front, in share
// order; their total.
size_t gather(float* values, const std::vector<size_t>& start, const std::vector<size_t>& count,
              int shares) {
  size_t total = 0;
  for (int t = 0; t < shares; ++t) {
    std::memmove(values + total, values + start[t], count[t] * sizeof(float));
    total += count[t];
  }
  return total;
}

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

WindowResult analyse_window(WindowPlanes& p, int threads,
                            const std::function<void(int y0, int y1)>& fill) {
  using namespace filters;
  const int rows = p.luma.rows, cols = p.luma.cols;
  const size_t n = p.luma.size();
  WindowResult res;
  if (n == 0) return res;
  threads = std::max(1, std::min(threads, rows / 16));
  const std::vector<double> w1 = gaussian_weights(1.0), w25 = gaussian_weights(2.5);
  const float* L = p.luma.px.get();
  const float* g1 = p.g1.px.get();
  float* work = p.work.px.get();
  float* mid = p.other.px.get();

  // The rank of the lower of the two order statistics of the 92nd percentile.
  const double pos = static_cast<double>(n - 1) * (92.0 / 100.0);
  const double rank_d = std::floor(pos);
  const bool last = rank_d >= static_cast<double>(n - 1);
  const size_t rank = last ? n - 1 : static_cast<size_t>(rank_d);

  constexpr size_t BUCKETS = 65536;
  std::vector<std::uint32_t> hist(BUCKETS * threads);
  std::vector<size_t> start(threads), count(threads);
  std::vector<float> after(threads);
  std::vector<char> have_after(threads);
  std::uint32_t bucket = 0;
  size_t below = 0, edges = 0;
  float thr = 0, fine_mean = 0;

  run_team(threads, [&](Team& team, int t) {
    const auto [y0, y1] = team.share(t, rows);
    const size_t s = static_cast<size_t>(y0) * cols, e = static_cast<size_t>(y1) * cols;
    start[t] = s;
    team.guarded([&] { fill(y0, y1); });
    team.wait();

    // g1 = sigma 1 smoothing; mid = |g1 - g2| with g2 the sigma 2.5 smoothing (in `other`).
    team.guarded([&] { correlate_symmetric_rows(p.luma, p.work, w1, 0, y0, y1); });
    team.wait();
    team.guarded([&] { correlate_symmetric_rows(p.work, p.g1, w1, 1, y0, y1); });
    team.wait();
    team.guarded([&] { correlate_symmetric_rows(p.luma, p.work, w25, 0, y0, y1); });
    team.wait();
    team.guarded([&] {
      correlate_symmetric_rows(p.work, p.other, w25, 1, y0, y1);
      abs_diff_rows(p.g1, p.other, p.other, y0, y1);
      std::uint32_t* h = hist.data() + BUCKETS * t;
      std::fill(h, h + BUCKETS, 0u);
      for (size_t i = s; i < e; ++i) ++h[order_key(mid[i]) >> 16];
    });
    team.wait();

    // The 92nd percentile of mid: the bucket of the top 16 key bits that holds the rank, then a
    // selection among that bucket's values only.
    if (t == 0)
      team.guarded([&] {
        for (int u = 1; u < team.size(); ++u)
          for (size_t b = 0; b < BUCKETS; ++b) hist[b] += hist[BUCKETS * u + b];
        while (below + hist[bucket] <= rank) below += hist[bucket++];
      });
    team.wait();
    team.guarded([&] {
      size_t m = 0;
      bool have = false;
      float least = 0;
      for (size_t i = s; i < e; ++i) {
        const float f = mid[i];
        const std::uint32_t b = order_key(f) >> 16;
        if (b == bucket) {
          work[s + m++] = f;
        } else if (b > bucket && (!have || f < least)) {
          least = f;
          have = true;
        }
      }
      count[t] = m;
      after[t] = least;
      have_after[t] = have;
    });
    team.wait();
    if (t == 0)
      team.guarded([&] {
        const size_t m = gather(work, start, count, team.size());
        const size_t r = rank - below;
        std::nth_element(work, work + r, work + m);
        const float lo = work[r];
        float hi = lo;
        if (!last) {
          if (r + 1 < m) {
            hi = *std::min_element(work + r + 1, work + m);
          } else {
            bool found = false;
            for (int u = 0; u < team.size(); ++u)
              if (have_after[u] && (!found || after[u] < hi)) {
                hi = after[u];
                found = true;
              }
          }
        }
        // Compared as a 32-bit value, like the array it is compared with.
        thr = static_cast<float>(std::max(2.0, interpolate(lo, hi, last ? 0.0 : pos - rank_d)));
      });
    team.wait();

    // detail: the mean fine band over the mean middle band, where the middle band is above
    // the threshold. Values are gathered without branches: each is written, and the index
    // moves on when it counts.
    team.guarded([&] {
      size_t m = 0;
      for (size_t i = s; i < e; ++i) {
        work[s + m] = std::fabs(L[i] - g1[i]);
        m += mid[i] > thr;
      }
      count[t] = m;
    });
    team.wait();
    if (t == 0)
      team.guarded([&] {
        edges = gather(work, start, count, team.size());
        if (edges > 200) fine_mean = mean(work, edges);
      });
    team.wait();
    if (edges > 200) {
      team.guarded([&] {
        size_t m = 0;
        for (size_t i = s; i < e; ++i) {
          work[s + m] = mid[i];
          m += mid[i] > thr;
        }
        count[t] = m;
      });
      team.wait();
      if (t == 0)
        team.guarded([&] {
          const size_t k = gather(work, start, count, team.size());
          res.detail = static_cast<double>(fine_mean / mean(work, k));
        });
      team.wait();
    }

    // The gradient of g1: sx into `other` (mid is done), sy into g1; then `other` marks where
    // its magnitude is below 6.
    team.guarded([&] { derivative_rows(p.g1, p.work, 0, y0, y1); });
    team.wait();
    team.guarded([&] { correlate_symmetric_rows(p.work, p.other, SOBEL_SMOOTH, 1, y0, y1); });
    team.wait();
    team.guarded([&] { derivative_rows(p.g1, p.work, 1, y0, y1); });
    team.wait();
    team.guarded([&] {
      correlate_symmetric_rows(p.work, p.g1, SOBEL_SMOOTH, 0, y0, y1);
      below_gradient_rows(p.other, p.g1, 6.0f, y0, y1);
    });
    team.wait();

    // noise: the mean noise response over the flat pixels, two pixels in from every border.
    team.guarded([&] {
      noise_response_rows(p.luma, p.work, y0, y1);
      const float* flat = mid;
      size_t m = 0;
      // In place within the share: the write index never passes the read index.
      for (int y = std::max(y0, 2); y < std::min(y1, rows - 2); ++y) {
        const size_t row = static_cast<size_t>(y) * cols;
        for (int x = 2; x < cols - 2; ++x) {
          work[s + m] = work[row + x];
          m += flat[row + x] != 0.0f;
        }
      }
      count[t] = m;
    });
    team.wait();
    if (t == 0)
      team.guarded([&] {
        const size_t k = gather(work, start, count, team.size());
        if (k > 2000) res.noise = std::sqrt(std::numbers::pi / 2.0) * mean(work, k) / 6.0;
      });
  });
  return res;
}

WindowResult analyse_window(const filters::Plane& luma, int threads) {
  WindowPlanes p(luma.rows, luma.cols);
  return analyse_window(p, threads, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y)
      std::memcpy(p.luma.row(y), luma.row(y), static_cast<size_t>(luma.cols) * sizeof(float));
  });
}

}  // namespace detail

WindowSampler::WindowSampler(std::int64_t h, std::int64_t w, int bytes_per_pixel, ToGrey to_grey)
    : bpp_(bytes_per_pixel), to_grey_(std::move(to_grey)) {
  if (h <= 0 || w <= 0) return;
  corners_ = detail::windows(h, w);
  for (const auto& c : corners_) {
    // A window that coincides with an earlier one is measured once and counted twice.
    bool seen = false;
    for (const auto& s : slots_) seen = seen || s.corner == c;
    if (seen) continue;
    Slot s;
    s.corner = c;
    s.rows = static_cast<int>(std::min<std::int64_t>(CROP, h - c.y));
    s.cols = static_cast<int>(std::min<std::int64_t>(CROP, w - c.x));
    slots_.push_back(std::move(s));
  }
  // All windows have the same size: the whole image, or CROP along each side that exceeds it.
  buffer_bytes_ = static_cast<size_t>(slots_[0].rows) * slots_[0].cols * bpp_;
  if (slots_.size() == 1) return;  // one window: analysed after the decoding, here

  // The decoding thread keeps one core; the analysis shares the others.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  threads_ = static_cast<int>(std::clamp(cores - 1, 1u, 8u));
  // As many buffers as windows are ever being filled at once.
  int open = 0;
  for (const auto& a : slots_) {
    int n = 0;
    for (const auto& b : slots_) n += b.corner.y <= a.corner.y && a.corner.y < b.corner.y + b.rows;
    open = std::max(open, n);
  }
  buffers_coming_ = open;
  try {
    worker_ = std::thread([this, open] { work(open); });
  } catch (const std::system_error&) {
    buffers_coming_ = 0;  // analysed in finish() instead
  }
}

WindowSampler::~WindowSampler() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void WindowSampler::work(int buffers) {
  std::unique_ptr<detail::WindowPlanes> planes;
  try {
    for (int k = 0; k < buffers; ++k) {
      Buffer b(new std::uint8_t[buffer_bytes_]);
      std::memset(b.get(), 0, buffer_bytes_);
      std::lock_guard<std::mutex> lock(mutex_);
      free_.push_back(std::move(b));
      --buffers_coming_;
      cv_.notify_all();
    }
    planes = std::make_unique<detail::WindowPlanes>(slots_[0].rows, slots_[0].cols);
    for (filters::Plane* pl : {&planes->luma, &planes->g1, &planes->work, &planes->other})
      std::memset(pl->px.get(), 0, pl->size() * sizeof(float));
  } catch (...) {
    // Short of memory: the buffers are made as they are needed, and may fail there.
    std::lock_guard<std::mutex> lock(mutex_);
    buffers_coming_ = 0;
    cv_.notify_all();
  }
  for (;;) {
    Slot* s = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      s = queue_.front();
      queue_.erase(queue_.begin());
    }
    analyse(*s, planes);
    std::lock_guard<std::mutex> lock(mutex_);
    ++analysed_;
    cv_.notify_all();
  }
}

void WindowSampler::analyse(Slot& s, std::unique_ptr<detail::WindowPlanes>& planes) {
  try {
    if (!planes) planes = std::make_unique<detail::WindowPlanes>(s.rows, s.cols);
    const size_t line = static_cast<size_t>(s.cols) * bpp_;
    detail::WindowPlanes& p = *planes;
    s.result = detail::analyse_window(p, threads_, [&](int y0, int y1) {
      for (int y = y0; y < y1; ++y)
        to_grey_(s.pixels.get() + line * static_cast<size_t>(y), s.cols, p.luma.row(y));
    });
  } catch (...) {
    s.error = std::current_exception();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  free_.push_back(std::move(s.pixels));
  cv_.notify_all();
}

WindowSampler::Buffer WindowSampler::take_buffer() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return !free_.empty() || buffers_coming_ == 0; });
    if (!free_.empty()) {
      Buffer b = std::move(free_.back());
      free_.pop_back();
      return b;
    }
  }
  return Buffer(new std::uint8_t[buffer_bytes_]);
}

void WindowSampler::row(std::int64_t y, const std::uint8_t* pixels) {
  for (auto& s : slots_) {
    if (y < s.corner.y || y >= s.corner.y + s.rows) continue;
    if (y == s.corner.y) s.pixels = take_buffer();
    const size_t line = static_cast<size_t>(s.cols) * bpp_;
    std::memcpy(s.pixels.get() + line * static_cast<size_t>(y - s.corner.y),
                pixels + static_cast<size_t>(s.corner.x) * bpp_, line);
    if (y != s.corner.y + s.rows - 1) continue;
    if (worker_.joinable()) {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(&s);
      cv_.notify_all();
    }
  }
}

SharpnessNoise WindowSampler::finish() {
  if (worker_.joinable()) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return analysed_ == slots_.size(); });
  } else {
    // No worker: a single window, or no thread to be had.
    std::unique_ptr<detail::WindowPlanes> planes;
    threads_ = slots_.size() == 1 ? 1 : threads_;
    for (auto& s : slots_)
      if (s.pixels) analyse(s, planes);
  }
  std::vector<double> details, noises;
  for (const auto& c : corners_) {
    for (const auto& s : slots_) {
      if (!(s.corner == c)) continue;
      if (s.error) std::rethrow_exception(s.error);
      if (s.result.detail) details.push_back(*s.result.detail);
      if (s.result.noise) noises.push_back(*s.result.noise);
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
