#include "tavrel_cek/raster/sharpness.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <system_error>

#include "support/numfmt.hpp"

namespace tavrel_cek::raster {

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

WindowResult analyse_window(const filters::Plane& L) {
  using filters::Plane;
  const int rows = L.rows, cols = L.cols;
  const size_t n = L.size();
  WindowResult res;
  if (n == 0) return res;
  const float* l = L.px.get();

  Plane g1(rows, cols), work(rows, cols), other(rows, cols);
  filters::gaussian(L, g1, work, 1.0);
  filters::gaussian(L, other, work, 2.5);
  float* mid = other.px.get();
  const float* b = g1.px.get();
  for (size_t i = 0; i < n; ++i) mid[i] = std::fabs(b[i] - mid[i]);

  // The threshold is compared as a 32-bit value, like the array it is compared with.
  float* tmp = work.px.get();
  std::memcpy(tmp, mid, n * sizeof(float));
  const float thr = static_cast<float>(std::max(2.0, filters::percentile(tmp, n, 92.0)));
  size_t edges = 0;
  for (size_t i = 0; i < n; ++i)
    if (mid[i] > thr) tmp[edges++] = std::fabs(l[i] - b[i]);
  if (edges > 200) {
    const float fine_mean = filters::mean(tmp, edges);
    size_t k = 0;
    for (size_t i = 0; i < n; ++i)
      if (mid[i] > thr) tmp[k++] = mid[i];
    const float mid_mean = filters::mean(tmp, k);
    res.detail = static_cast<double>(fine_mean / mid_mean);
  }

  // The gradient of the sigma 1 smoothing: sx into `other` (mid is done), sy into `g1`.
  filters::sobel(g1, other, work, 0);
  filters::derivative(g1, work, 1);
  filters::correlate_symmetric(work, g1, {2.0, 1.0}, 0);
  const float* sx = other.px.get();
  const float* sy = g1.px.get();
  filters::noise_response(L, work);
  float* resp = work.px.get();
  size_t flat = 0;
  for (int y = 2; y < rows - 2; ++y) {
    for (int x = 2; x < cols - 2; ++x) {
      const size_t i = static_cast<size_t>(y) * cols + x;
      const double gx = sx[i], gy = sy[i];
      const auto grad = static_cast<float>(std::sqrt(gx * gx + gy * gy));
      // Compacting in place is safe: the write index never passes the read index.
      if (grad < 6.0f) resp[flat++] = resp[i];
    }
  }
  if (flat > 2000) {
    const double m = filters::mean(resp, flat);
    res.noise = std::sqrt(std::numbers::pi / 2.0) * m / 6.0;
  }
  return res;
}

}  // namespace detail

WindowSampler::WindowSampler(std::int64_t h, std::int64_t w) {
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
    s.luma = std::make_unique<filters::Plane>(s.rows, s.cols);
    slots_.push_back(std::move(s));
  }
}

WindowSampler::~WindowSampler() {
  join_all();
}

void WindowSampler::join_all() {
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

void WindowSampler::complete(size_t i) {
  Slot* s = &slots_[i];
  s->started = true;
  auto work = [s] {
    try {
      s->result = detail::analyse_window(*s->luma);
    } catch (...) {
      s->error = std::current_exception();
    }
    s->luma.reset();
  };
  if (slots_.size() == 1) {
    work();
    return;
  }
  try {
    threads_.emplace_back(work);
  } catch (const std::system_error&) {
    work();  // no thread to be had: measure it here
  }
}

SharpnessNoise WindowSampler::finish() {
  join_all();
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
  WindowSampler sampler(luma.rows, luma.cols);
  for (int y = 0; y < luma.rows; ++y) {
    const float* src = luma.row(y);
    sampler.row(y, [src](std::int64_t x0, int n, float* dst) {
      std::memcpy(dst, src + x0, static_cast<size_t>(n) * sizeof(float));
    });
  }
  return sampler.finish();
}

}  // namespace tavrel_cek::raster
