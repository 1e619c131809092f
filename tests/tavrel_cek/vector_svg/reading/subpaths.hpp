// Path data and shapes read into whole subpath records: a reference form for the tests. The
// product never holds them so; its checks take each subpath from the parser as it is read.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "tavrel_cek/vector_svg/reading/element.hpp"
#include "tavrel_cek/vector_svg/reading/numbers.hpp"
#include "tavrel_cek/vector_svg/reading/path.hpp"
#include "tavrel_cek/vector_svg/reading/point.hpp"
#include "tavrel_cek/vector_svg/reading/shapes.hpp"

namespace tavrel_cek::vector_svg::testing {

// One subpath, in the coordinates of the path data.
struct Subpath {
  // The flattened polyline: the start point, then the samples of every segment (1 per line,
  // 8 per curve, 12 per arc or 1 for a degenerate one).
  std::vector<Point> pts;
  // The start point, then the end point of every segment.
  std::vector<Point> anchors;
  // A closepath ended this subpath.
  bool closed = false;
  // Per segment, the length of the polyline through its samples, from the point before them:
  // the sum in order of the correctly rounded lengths of its steps.
  std::vector<double> segs;
};

// A receiver of the path parser that keeps every record whole.
class SubpathRecords {
 public:
  void start(Point p) {
    subs.push_back({{p}, {p}, false, {}});
    from_ = 1;
  }
  std::vector<Point>& samples() { return subs.back().pts; }
  void segment_end(Point end) {
    Subpath& s = subs.back();
    double len = 0.0;
    for (size_t k = from_; k < s.pts.size(); ++k)
      len += detail::hypot_cr(s.pts[k].x - s.pts[k - 1].x, s.pts[k].y - s.pts[k - 1].y);
    s.anchors.push_back(end);
    s.segs.push_back(len);
    from_ = s.pts.size();
  }
  void close() { subs.back().closed = true; }

  std::vector<Subpath> subs;

 private:
  size_t from_ = 1;  // the first sample of the segment being read
};

// The subpaths of path data; throws what the parser throws.
inline std::vector<Subpath> parse_path(std::string_view d) {
  SubpathRecords records;
  detail::parse_path_to(d, records);
  return std::move(records.subs);
}
inline std::vector<Subpath> parse_path(const std::string_view* d) {
  return d ? parse_path(std::string_view(*d)) : std::vector<Subpath>{};
}

// The subpaths of a shape element in its own user space, by its local name `tag`, as the checks
// receive them: empty for any other tag, one record holding only (x, y) for a rect without area.
// Throws what shape_geometry and the parser throw.
inline std::vector<Subpath> shape_subpaths(const Element& el, std::string_view tag) {
  const detail::ShapeGeometry g = detail::shape_geometry(el, tag);
  if (g.point) return {{{*g.point}, {*g.point}, false, {}}};
  return g.data().empty() ? std::vector<Subpath>{} : parse_path(g.data());
}

}  // namespace tavrel_cek::vector_svg::testing
