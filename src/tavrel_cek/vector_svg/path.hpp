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
std::vector<Subpath> parse_path(const std::string_view* d);

namespace detail {

// The subpaths of path data in a few flat arrays, for the measurer: one set serves every shape
// of a drawing in turn, so reading its paths allocates only while the arrays still grow. The
// segment lengths are not stored; seg_length gives them when they are needed.
struct FlatSubpaths {
  // A subpath's start point or the end point of one of its segments, and the end of the
  // samples that precede it (for a start point, the index after the start point itself).
  struct Anchor {
    Point p;
    size_t pts_end;
  };
  struct Record {
    size_t pts_begin, anchors_begin;
    bool closed;
  };
  std::vector<Point> pts;
  std::vector<Anchor> anchors;
  std::vector<Record> subs;

  void clear() {
    pts.clear();
    anchors.clear();
    subs.clear();
  }
  size_t pts_end(size_t r) const {
    return r + 1 < subs.size() ? subs[r + 1].pts_begin : pts.size();
  }
  size_t anchors_end(size_t r) const {
    return r + 1 < subs.size() ? subs[r + 1].anchors_begin : anchors.size();
  }
  // The length of the polyline through the samples of the segment that ends at anchors[a] (not
  // a start point), summed from the point before them, as Subpath::segs holds it.
  double seg_length(size_t a) const;
};

// parse_path into out, which is cleared first. When it throws, out holds a partial result.
void parse_path_into(std::string_view d, FlatSubpaths& out);

// The records of flat subpaths, with their segment lengths.
std::vector<Subpath> to_subpaths(const FlatSubpaths& flat);

}  // namespace detail

}  // namespace tavrel_cek::vector_svg
