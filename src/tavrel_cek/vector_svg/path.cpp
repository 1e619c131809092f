/*
 * Reads path data into flat arrays and, on request, copies those into one separate object per
 * subpath. The parser drives a sink that appends points, anchors and records as it goes. A record
 * stores only where its points and anchors begin; its end is where the next record begins, or the
 * end of the arrays. Segment lengths are worked out only during the copy.
 */
#include "tavrel_cek/vector_svg/path.hpp"

#include "tavrel_cek/vector_svg/numbers.hpp"
#include "tavrel_cek/vector_svg/path_parser.hpp"

namespace tavrel_cek::vector_svg {

namespace detail {

double FlatSubpaths::seg_length(size_t a) const {
  double len = 0.0;
  // The previous anchor's pts_end is this segment's first sample, so k - 1 starts at the point the
  // segment leaves from. A line after a start point at index 0 runs k = 1 only.
  for (size_t k = anchors[a - 1].pts_end; k < anchors[a].pts_end; ++k)
    len += hypot_cr(pts[k].x - pts[k - 1].x, pts[k].y - pts[k - 1].y);
  return len;
}

namespace {

// Builds the flat arrays: the open record is always the last one.
struct FlatSink {
  FlatSubpaths& out;
  void start(Point p) {
    // The record is taken before the point is pushed, so that it indexes the start point itself;
    // the anchor comes after, so that its pts_end lies past it.
    out.subs.push_back({out.pts.size(), out.anchors.size(), false});
    out.pts.push_back(p);
    out.anchors.push_back({p, out.pts.size()});
  }
  std::vector<Point>& samples() { return out.pts; }
  void segment_end(Point end) { out.anchors.push_back({end, out.pts.size()}); }
  void close() { out.subs.back().closed = true; }
};

}  // namespace

void parse_path_into(std::string_view d, FlatSubpaths& out) {
  out.clear();
  FlatSink sink{out};
  parse_path_to(d, sink);
}

std::vector<Subpath> to_subpaths(const FlatSubpaths& flat) {
  std::vector<Subpath> subs(flat.subs.size());
  for (size_t r = 0; r < subs.size(); ++r) {
    Subpath& s = subs[r];
    const FlatSubpaths::Record& rec = flat.subs[r];
    s.pts.assign(flat.pts.begin() + static_cast<std::ptrdiff_t>(rec.pts_begin),
                 flat.pts.begin() + static_cast<std::ptrdiff_t>(flat.pts_end(r)));
    const size_t end = flat.anchors_end(r);
    for (size_t a = rec.anchors_begin; a < end; ++a) {
      s.anchors.push_back(flat.anchors[a].p);
      // The first anchor ends no segment, so segs is one shorter than anchors.
      if (a > rec.anchors_begin) s.segs.push_back(flat.seg_length(a));
    }
    s.closed = rec.closed;
  }
  return subs;
}

}  // namespace detail

std::vector<Subpath> parse_path(std::string_view d) {
  detail::FlatSubpaths flat;
  detail::parse_path_into(d, flat);
  return detail::to_subpaths(flat);
}

std::vector<Subpath> parse_path(const std::string_view* d) {
  return d ? parse_path(std::string_view(*d)) : std::vector<Subpath>{};
}

}  // namespace tavrel_cek::vector_svg
