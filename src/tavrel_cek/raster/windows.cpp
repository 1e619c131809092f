#include "tavrel_cek/raster/windows.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <system_error>

#include "support/numfmt.hpp"
#include "support/processors.hpp"
#include "tavrel_cek/raster/stats.hpp"

namespace tavrel_cek::raster {

namespace {

// detail::windows lists at most this many.
constexpr size_t MAX_WINDOWS = 5;
// Every window has an analysis of its own, on a thread of its own, from its first row on. At
// most this many keep their middle band: with four, what the windows hold stays near 25 MiB
// whatever the image. The others, the windows that begin first and so end while rows still
// come, work the band out again after their last row.
constexpr size_t MAX_KEPT_MIDDLES = 4;
// Rows reach an analysis thread in batches, which keeps the wake-ups few; a lone window analysed
// on the rows' own thread works through its rows in larger batches.
constexpr int HANDOVER_ROWS = 32;
// A window's grey buffer is made ready by its analysis thread when its first row is at least this
// many rows away.
constexpr std::int64_t LEAD_ROWS = 64;
// A window's work after its last row is split in up to this many parts, for the analysis's own
// thread and helpers that are otherwise idle; there are no more helpers than processors left
// over by the rows' thread and the analyses.
constexpr int FINISH_PARTS = 4;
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
    largest_ = std::max(largest_, static_cast<size_t>(s->rows) * s->cols);
    slots_.push_back(std::move(s));
  }
  std::stable_sort(slots_.begin(), slots_.end(),
                   [](const auto& a, const auto& b) { return a->corner.y < b->corner.y; });
  if (slots_.size() < 2) return;
  for (size_t i = 0; i + MAX_KEPT_MIDDLES < slots_.size(); ++i) slots_[i]->keep_middle = false;
  const size_t n = slots_.size();
  const size_t processors = support::usable_processors();
  helper_count_ = std::min<size_t>(FINISH_PARTS - 1, processors > n + 1 ? processors - n - 1 : 0);
  for (size_t i = 0; i < n; ++i) {
    try {
      workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;  // no more threads to be had: those there are take every window, or finish does
    }
  }
}

WindowSampler::~WindowSampler() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  for (auto& s : slots_) s->cv.notify_all();
  for (auto& t : workers_) t.join();
  {
    std::lock_guard<std::mutex> lock(jobs_mutex_);
    helpers_stopping_ = true;
  }
  jobs_cv_.notify_all();
  for (auto& t : helpers_) t.join();
}

void WindowSampler::run_part_of(Job& job, std::unique_lock<std::mutex>& lock) {
  const int k = job.next++;
  lock.unlock();
  std::exception_ptr error;
  try {
    (*job.part)(k);
  } catch (...) {
    error = std::current_exception();
  }
  lock.lock();
  if (error && !job.error) job.error = error;
  if (--job.left == 0) jobs_cv_.notify_all();
}

bool WindowSampler::run_part(std::unique_lock<std::mutex>& lock) {
  auto it = std::find_if(jobs_.begin(), jobs_.end(), [](Job* j) { return j->next < j->parts; });
  if (it == jobs_.end()) return false;
  run_part_of(**it, lock);
  return true;
}

void WindowSampler::help() {
  std::unique_lock<std::mutex> lock(jobs_mutex_);
  for (;;) {
    if (run_part(lock)) continue;
    if (helpers_stopping_) return;
    jobs_cv_.wait(lock);
  }
}

// The parts are offered to the helpers; the calling thread takes them too, so that they all get
// done whether a helper is free or not.
void WindowSampler::spread(int parts, const std::function<void(int)>& part) {
  Job job;
  job.part = &part;
  job.parts = job.left = parts;
  std::unique_lock<std::mutex> lock(jobs_mutex_);
  jobs_.push_back(&job);
  while (helpers_.size() < helper_count_) {
    try {
      helpers_.emplace_back([this] { help(); });
    } catch (const std::system_error&) {
      helper_count_ = helpers_.size();  // no more threads to be had
    }
  }
  jobs_cv_.notify_all();
  // Parts of this job only: another job's part could keep this one waiting.
  while (job.next < job.parts) run_part_of(job, lock);
  jobs_cv_.wait(lock, [&] { return job.left == 0; });
  jobs_.erase(std::find(jobs_.begin(), jobs_.end(), &job));
  if (job.error) std::rethrow_exception(job.error);
}

WindowSampler::Buffer WindowSampler::take_buffer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!buffers_.empty()) {
      Buffer b = std::move(buffers_.back());
      buffers_.pop_back();
      return b;
    }
  }
  return Buffer(new std::uint8_t[largest_]);
}

void WindowSampler::install_buffer(Slot& s, bool ahead) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (s.grey) return;
  }
  // An analysis thread prepares the buffer only for a window whose rows are still some way off,
  // touching its pages, which the rows' thread would otherwise do; else the rows' thread takes
  // one as its first row comes.
  if (ahead && s.corner.y - next_row_.load(std::memory_order_relaxed) < LEAD_ROWS) return;
  Buffer b = take_buffer();
  if (ahead) std::memset(b.get(), 0, static_cast<size_t>(s.rows) * s.cols);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!s.grey) s.grey = std::move(b);
  // Otherwise the other thread came first, and this buffer is let go, not kept.
}

// Takes the windows one after the other, in the order of their first rows, each analysed as far
// as its rows have come.
void WindowSampler::work() {
  std::unique_ptr<detail::WindowAnalysis> a;
  int a_rows = 0, a_cols = 0;
  bool a_keeps = true;
  for (;;) {
    Slot* s = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      for (auto& sp : slots_)
        if (!sp->taken) {
          s = sp.get();
          s->taken = true;
          break;
        }
    }
    if (!s) return;
    std::exception_ptr error;
    bool whole = false;
    try {
      install_buffer(*s, true);
      if (a && a_rows == s->rows && a_cols == s->cols && a_keeps == s->keep_middle) {
        a->reset();
      } else {
        a.reset();
        a = std::make_unique<detail::WindowAnalysis>(s->rows, s->cols, s->keep_middle);
        a_rows = s->rows;
        a_cols = s->cols;
        a_keeps = s->keep_middle;
      }
      int worked = 0;
      while (worked < s->rows) {
        int available;
        const std::uint8_t* grey;
        {
          std::unique_lock<std::mutex> lock(mutex_);
          s->cv.wait(lock, [&] { return stopping_ || s->failed || s->arrived > worked; });
          if (stopping_) return;
          if (s->failed) break;
          available = s->arrived;
          grey = s->grey.get();
        }
        if (available < s->rows) {
          a->advance(grey, available);
        } else {
          s->result = a->finish(grey, static_cast<int>(helper_count_) + 1,
                                [this](int n, const auto& part) { spread(n, part); });
          whole = true;
        }
        worked = available;
      }
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (error && !s->error) s->error = error;
      // Once every row is in, or none comes any more, nothing writes the buffer again.
      if ((whole || s->failed) && s->grey) buffers_.push_back(std::move(s->grey));
      s->done = true;
    }
    done_cv_.notify_all();
  }
}

void WindowSampler::fail(Slot& s, std::exception_ptr error) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    s.error = std::move(error);
    s.failed = true;
  }
  s.cv.notify_all();
}

void WindowSampler::give(Slot& s, std::int64_t y, const std::uint8_t* pixels,
                         const std::uint8_t* grey) {
  const int r = static_cast<int>(y - s.corner.y);
  try {
    if (r == 0) install_buffer(s, false);
    std::uint8_t* to = s.grey.get() + static_cast<size_t>(r) * s.cols;
    if (grey)
      std::memcpy(to, grey, static_cast<size_t>(s.cols));
    else
      to_grey_(pixels + static_cast<size_t>(s.corner.x) * bpp_, s.cols, to);
    if (slots_.size() == 1) {
      if (!inline_) inline_ = std::make_unique<detail::WindowAnalysis>(s.rows, s.cols);
      if ((r + 1) % INLINE_ROWS == 0) inline_->advance(s.grey.get(), r + 1);
      s.arrived = r + 1;
      return;
    }
  } catch (...) {
    fail(s, std::current_exception());
    return;
  }
  if ((r + 1) % HANDOVER_ROWS == 0 || r + 1 == s.rows) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      s.arrived = r + 1;
    }
    s.cv.notify_all();
  }
}

void WindowSampler::row(std::int64_t y, const std::uint8_t* pixels) {
  next_row_.store(y, std::memory_order_relaxed);
  // The windows the row reaches, and the columns they span.
  std::array<Slot*, MAX_WINDOWS> reached{};
  size_t k = 0, cols = 0;
  std::int64_t x0 = 0, x1 = 0;
  for (auto& sp : slots_) {
    Slot& s = *sp;
    if (y < s.corner.y || y >= s.corner.y + s.rows || s.failed) continue;
    x0 = k == 0 ? s.corner.x : std::min(x0, s.corner.x);
    x1 = k == 0 ? s.corner.x + s.cols : std::max(x1, s.corner.x + s.cols);
    cols += static_cast<size_t>(s.cols);
    reached[k++] = &s;
  }
  if (k == 0) return;
  const auto span = static_cast<size_t>(x1 - x0);
  if (k == 1 || span >= cols) {
    for (size_t i = 0; i < k; ++i) give(*reached[i], y, pixels, nullptr);
    return;
  }
  // Windows that share columns: the span is converted once and copied to each.
  try {
    if (!row_grey_) row_grey_.reset(new std::uint8_t[MAX_WINDOWS * static_cast<size_t>(CROP)]);
    to_grey_(pixels + static_cast<size_t>(x0) * bpp_, static_cast<int>(span), row_grey_.get());
  } catch (...) {
    for (size_t i = 0; i < k; ++i) fail(*reached[i], std::current_exception());
    return;
  }
  for (size_t i = 0; i < k; ++i)
    give(*reached[i], y, nullptr, row_grey_.get() + (reached[i]->corner.x - x0));
}

SharpnessNoise WindowSampler::finish() {
  if (slots_.size() == 1) {
    Slot& s = *slots_.front();
    if (!s.error) {
      try {
        if (!inline_) inline_ = std::make_unique<detail::WindowAnalysis>(s.rows, s.cols);
        s.result = inline_->finish(s.grey.get());
      } catch (...) {
        s.error = std::current_exception();
      }
    }
  } else if (!slots_.empty()) {
    if (workers_.empty()) work();  // no thread could be started: every row is in by now
    std::unique_lock<std::mutex> lock(mutex_);
    done_cv_.wait(lock, [&] {
      return std::all_of(slots_.begin(), slots_.end(), [](const auto& s) { return s->done; });
    });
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
