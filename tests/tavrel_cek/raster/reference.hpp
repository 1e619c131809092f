// Plain whole-plane forms of the sharpness and noise estimate, one pixel at a time and one step
// after the other, for the tests to compare the product's row-by-row code with. Each filter
// accumulates in double precision in the order the product's kernels use (the centre tap, then
// the pairs from the outermost in) and stores 32-bit floats, so the two agree bit for bit.
#pragma once

#include <cstdint>
#include <vector>

#include "tavrel_cek/raster/filters.hpp"
#include "tavrel_cek/raster/sharpness.hpp"

namespace reference {

using tavrel_cek::raster::filters::Plane;

// The value at (y, x) under the reflecting border.
float at(const Plane& p, std::int64_t y, std::int64_t x);

// Correlation with a symmetric kernel of centre-first half weights along axis 0 (down the
// columns) or 1 (along the rows).
Plane symmetric(const Plane& in, const std::vector<double>& half, int axis);
// in[i + 1] - in[i - 1] along the axis.
Plane derivative(const Plane& in, int axis);
// Axis 0, then axis 1.
Plane gaussian(const Plane& in, double sigma);
// The derivative along the axis, then [1, 2, 1] along the other.
Plane sobel(const Plane& in, int axis);
// |in convolved with [[1, -2, 1], [-2, 4, -2], [1, -2, 1]]|.
Plane noise_response(const Plane& in);

// The p-th percentile by a full sort, interpolated as the product interpolates.
double percentile(std::vector<float> v, double p);

// One window, step by step on whole planes.
tavrel_cek::raster::detail::WindowResult analyse_window(const Plane& luma);

// The plane's values, whole numbers of 0 .. 255, as the bytes the analysis takes.
std::vector<std::uint8_t> grey_bytes(const Plane& p);

// A copy of rows y0 .. y0 + rows - 1 and columns x0 .. x0 + cols - 1.
Plane crop(const Plane& p, std::int64_t y0, std::int64_t x0, int rows, int cols);

// The whole estimate over the windows of the image: each window analysed as above, then the
// medians, rounded.
tavrel_cek::raster::SharpnessNoise sharpness_and_noise(const Plane& luma);

}  // namespace reference
