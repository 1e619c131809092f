/*
 * Computes the sharpness and noise estimate on whole planes, giving the tests values to hold the
 * product's results against. sharpness_and_noise cuts each window out with crop, passes it to
 * analyse_window and takes the medians of what comes back. analyse_window smooths the window
 * twice, then reads detail from the differences between the smoothings and noise from the flat
 * pixels. Rounding is part of the result, so the order of the additions and the places where a
 * double becomes a float must stay as they are.
 */
#include "reference.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>

#include "support/numfmt.hpp"
#include "tavrel_cek/raster/stats.hpp"
#include "tavrel_cek/raster/windows.hpp"

// As in the product: no multiply fused with an add.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace reference {

namespace raster = tavrel_cek::raster;
namespace filters = tavrel_cek::raster::filters;
namespace stats = tavrel_cek::raster::stats;

float at(const Plane& p, std::int64_t y, std::int64_t x) {
  return p.row(filters::reflect(y, p.rows))[filters::reflect(x, p.cols)];
}

Plane symmetric(const Plane& in, const std::vector<double>& half, int axis) {
  Plane out(in.rows, in.cols);
  // half[0] weighs the centre and half[r] the outermost pair, so half needs at least one entry.
  const int r = static_cast<int>(half.size()) - 1;
  for (int y = 0; y < in.rows; ++y)
    for (int x = 0; x < in.cols; ++x) {
      double acc = static_cast<double>(in.row(y)[x]) * half[0];
      for (int j = r; j >= 1; --j) {
        const double a = axis == 0 ? at(in, y - j, x) : at(in, y, x - j);
        const double b = axis == 0 ? at(in, y + j, x) : at(in, y, x + j);
        acc += (a + b) * half[j];
      }
      out.row(y)[x] = static_cast<float>(acc);
    }
  return out;
}

Plane derivative(const Plane& in, int axis) {
  Plane out(in.rows, in.cols);
  for (int y = 0; y < in.rows; ++y)
    for (int x = 0; x < in.cols; ++x) {
      const double before = axis == 0 ? at(in, y - 1, x) : at(in, y, x - 1);
      const double after = axis == 0 ? at(in, y + 1, x) : at(in, y, x + 1);
      out.row(y)[x] = static_cast<float>(after - before);
    }
  return out;
}

Plane gaussian(const Plane& in, double sigma) {
  const std::vector<double> w = filters::gaussian_weights(sigma);
  // The first pass is rounded to float before the second reads it, so swapping the axes could
  // change the last bits.
  return symmetric(symmetric(in, w, 0), w, 1);
}

Plane sobel(const Plane& in, int axis) {
  return symmetric(derivative(in, axis), filters::SOBEL_SMOOTH, axis == 0 ? 1 : 0);
}

Plane noise_response(const Plane& in) {
  // Each row and column sums to zero, so a uniform area or an even slope gives 0.
  static const double k[3][3] = {{1, -2, 1}, {-2, 4, -2}, {1, -2, 1}};
  Plane out(in.rows, in.cols);
  for (int y = 0; y < in.rows; ++y)
    for (int x = 0; x < in.cols; ++x) {
      double acc = 0;
      for (int a = -1; a <= 1; ++a)
        for (int b = -1; b <= 1; ++b)
          acc += static_cast<double>(at(in, y + a, x + b)) * k[a + 1][b + 1];
      out.row(y)[x] = std::fabs(static_cast<float>(acc));
    }
  return out;
}

double percentile(std::vector<float> v, double p) {
  std::sort(v.begin(), v.end());
  // The rank is a fraction of the last index, so v must not be empty. For {10, 20} and p = 25, t
  // is 0.25, i is 0 and the result 12.5.
  const double t = static_cast<double>(v.size() - 1) * (p / 100.0);
  const auto i = static_cast<size_t>(std::floor(t));
  // With p = 100 or a single value there is no upper neighbour to interpolate with.
  if (i + 1 >= v.size()) return v.back();
  return stats::interpolate(v[i], v[i + 1], t - static_cast<double>(i));
}

raster::detail::WindowResult analyse_window(const Plane& L) {
  namespace d = raster::detail;
  const size_t n = L.size();
  const Plane g1 = gaussian(L, d::FINE_SIGMA);
  const Plane g2 = gaussian(L, d::COARSE_SIGMA);
  std::vector<float> fine(n), mid(n);
  for (size_t i = 0; i < n; ++i) {
    fine[i] = std::fabs(L.px[i] - g1.px[i]);
    mid[i] = std::fabs(g1.px[i] - g2.px[i]);
  }
  raster::detail::WindowResult res;
  const auto thr =
      static_cast<float>(std::max(d::MIN_EDGE_THRESHOLD, percentile(mid, d::EDGE_PERCENTILE)));
  std::vector<float> edge_fine, edge_mid;
  for (size_t i = 0; i < n; ++i)
    if (mid[i] > thr) {
      edge_fine.push_back(fine[i]);
      edge_mid.push_back(mid[i]);
    }
  // Exactly MIN_EDGES pixels are still too few, and detail then stays unset.
  if (edge_mid.size() > d::MIN_EDGES)
    res.detail = static_cast<double>(stats::mean(edge_fine.data(), edge_fine.size()) /
                                     stats::mean(edge_mid.data(), edge_mid.size()));

  // The gradient comes from the smoothed plane, so that grain counts less as an edge; the noise is
  // measured on the unsmoothed one.
  const Plane sx = sobel(g1, 0), sy = sobel(g1, 1), resp = noise_response(L);
  std::vector<float> flat;
  for (int y = d::FLAT_BORDER; y < L.rows - d::FLAT_BORDER; ++y)
    for (int x = d::FLAT_BORDER; x < L.cols - d::FLAT_BORDER; ++x) {
      const double a = sx.row(y)[x], b = sy.row(y)[x];
      if (static_cast<float>(std::sqrt(a * a + b * b)) < d::FLAT_GRADIENT)
        flat.push_back(resp.row(y)[x]);
    }
  // For normally distributed noise the mean absolute response is sigma x 6 x sqrt(2 / pi), as the
  // squared kernel weights sum to 36. This undoes that factor.
  if (flat.size() > d::MIN_FLAT)
    res.noise = std::sqrt(std::numbers::pi / 2.0) * stats::mean(flat.data(), flat.size()) / 6.0;
  return res;
}

std::vector<std::uint8_t> grey_bytes(const Plane& p) {
  std::vector<std::uint8_t> out(p.size());
  for (size_t i = 0; i < p.size(); ++i) {
    const float v = p.px[i];
    // Written as a negation so that NaN is refused too.
    if (!(v >= 0.0f && v <= 255.0f) || v != std::floor(v))
      throw std::invalid_argument("not a grey byte");
    out[i] = static_cast<std::uint8_t>(v);
  }
  return out;
}

// The caller must keep the rectangle inside p, since whole runs of floats are copied from its
// rows.
Plane crop(const Plane& p, std::int64_t y0, std::int64_t x0, int rows, int cols) {
  Plane c(rows, cols);
  for (int y = 0; y < rows; ++y)
    std::memcpy(c.row(y), p.row(static_cast<int>(y0) + y) + x0, sizeof(float) * cols);
  return c;
}

raster::SharpnessNoise sharpness_and_noise(const Plane& luma) {
  std::vector<double> details, noises;
  for (const auto& c : raster::detail::windows(luma.rows, luma.cols)) {
    const int h = std::min<int>(raster::CROP, luma.rows - static_cast<int>(c.y));
    const int w = std::min<int>(raster::CROP, luma.cols - static_cast<int>(c.x));
    const auto r = analyse_window(crop(luma, c.y, c.x, h, w));
    // The two values are gathered apart, so a window that yields only one still counts towards
    // that one's median.
    if (r.detail) details.push_back(*r.detail);
    if (r.noise) noises.push_back(*r.noise);
  }
  raster::SharpnessNoise out;
  if (!details.empty()) out.detail = support::round_to(stats::median(details), 3);
  if (!noises.empty()) out.noise = support::round_to(stats::median(noises), 2);
  return out;
}

}  // namespace reference
