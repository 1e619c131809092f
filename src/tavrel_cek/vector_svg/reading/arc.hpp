// Flattening of one elliptical arc given in endpoint form into evenly spaced samples of its
// angle parameter.
#pragma once

#include <vector>

#include "tavrel_cek/vector_svg/reading/point.hpp"

namespace tavrel_cek::vector_svg::detail {

enum class ArcResult { ok, infinite_rotation };

// Appends to out the n samples after the start point (x1, y1) of the arc to (x2, y2), the last
// one computed on the ellipse; a zero radius or an end equal to the start appends (x2, y2) alone.
// rx and ry as written (any sign), phi in radians. The flags fa and fs are whole numbers of any
// size, held as doubles (the path parser truncates what it reads); they are compared as they come.
// An infinite phi appends nothing and is reported (the path parser ends quietly on it). Throws
// support::OverflowError when the square of a finite value leaves the double range and
// support::ZeroDivisionError when a nonzero radius squares to zero.
ArcResult append_arc_points(std::vector<Point>& out, double x1, double y1, double rx, double ry,
                            double phi, double fa, double fs, double x2, double y2, int n = 12);

}  // namespace tavrel_cek::vector_svg::detail
