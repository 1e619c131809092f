// SVG path data into flattened subpaths.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tavrel_cek/vector_svg/svg_read.hpp"

namespace tavrel_cek::vector_svg {

// One subpath, in the coordinates of the path data.
struct Subpath {
  // The flattened polyline: the start point, then the samples of every segment (1 per line,
  // 8 per curve, 12 per arc or 1 for a degenerate one).
  std::vector<Point> pts;
  // The start point, then the end point of every segment.
  std::vector<Point> anchors;
  // A closepath ended this subpath.
  bool closed = false;
  // Per segment, the length of the polyline through its samples.
  std::vector<double> segs;
};

// The subpaths of path data, read leniently: stray characters are skipped, and at a missing
// number or a command letter where a number belongs the parse ends with what it has built.
// Throws support::OverflowError for an arc flag that reads as infinite, and the overflow and
// division-by-zero errors of arc flattening.
std::vector<Subpath> parse_path(std::string_view d);
std::vector<Subpath> parse_path(const std::string* d);

}  // namespace tavrel_cek::vector_svg
