#include "tavrel_cek/vector_svg/walk/shape_checks.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>

#include "tavrel_cek/rules.hpp"
#include "tavrel_cek/vector_svg/reading/numbers.hpp"
#include "tavrel_cek/vector_svg/reading/path.hpp"

namespace tavrel_cek::vector_svg::detail {

namespace {

using rules::CRAFT;

// Points closer than this share of the artboard's diagonal lie together: the ends of a subpath
// meet, and a subpath shorter than that is a stray point.
constexpr double kGapShare = 1e-6;
// The area scale of a shape's matrix counts as at least this in the tiny-segment test, so that
// a matrix that flattens everything still gives a scale.
constexpr double kLeastAreaScale = 1e-12;

// Whether a segment's length times k is below limit: the test for a tiny segment, with the
// length of the polyline through the segment's samples [p, stop) from the point before them,
// p[-1], the sum in order of the correctly rounded lengths of its steps.
class TinySegments {
 public:
  TinySegments(double k, double limit)
      : k_(k),
        limit_(limit),
        // Each length is first summed from plain roots, sqrt(dx*dx + dy*dy): with finite steps
        // whose squares stay in the normal range, each is within 2^-51 of the correctly rounded
        // one, and a segment's sum (at most 12 samples) within 2^-46 of the exact one. A sum
        // that lies clearly on one side of the limit decides; only one near it, or with steps out
        // of that range, is summed exactly.
        plain_ok_(std::isfinite(k) && k > 0 && std::isnormal(limit) && limit > 0 &&
                  std::isfinite(limit * (1 + 0x1p-40))),
        below_(limit * (1 - 0x1p-40)),
        above_(limit * (1 + 0x1p-40)) {}

  bool tiny(const Point* p, const Point* stop) const {
    if (plain_ok_) {
      double len = 0.0;
      bool in_range = stop - p <= 12;
      for (const Point* q = p; q != stop; ++q) {
        const double dx = q->x - q[-1].x, dy = q->y - q[-1].y;
        const double sq = dx * dx + dy * dy;
        in_range &= sq == 0 ? dx == 0 && dy == 0 : sq >= 0x1p-1000 && sq <= 0x1p1000;
        len += std::sqrt(sq);
      }
      if (in_range) {
        const double scaled = len * k_;
        if (scaled < below_) return true;
        if (scaled > above_) return false;
      }
    }
    double len = 0.0;
    for (const Point* q = p; q != stop; ++q) len += hypot_cr(q->x - q[-1].x, q->y - q[-1].y);
    return len * k_ < limit_;
  }

 private:
  double k_, limit_;
  bool plain_ok_;
  double below_, above_;
};

// Only subpaths of at least this many segments are tested for over-noding.
constexpr size_t kOvernodedFrom = 20;
// The points of a subpath are measured in batches of about this many; a segment has at most 12
// samples, so a batch holds more segments than the over-noding test needs.
constexpr size_t kBatch = 4096;
static_assert(kBatch > 12 * kOvernodedFrom);

// Receives one shape's subpaths from the path parser and measures each as it is read: its points
// in root user units (box, enclosed area, length) point by point, its segments for over-noding,
// and once it ends, the checks of a subpath. Of the points it keeps only those still needed: the
// last one, and the first segments' until a subpath has enough of them to be tested for
// over-noding.
class ShapeMeasure {
 public:
  ShapeMeasure(WalkState& w, const ShapeVisit& s)
      : w_(w), s_(s), pts_(w.pts), ends_(w.segment_ends), gap_(kGapShare * w.diag) {}

  // The path parser's receiving end.
  void start(Point p) {
    end_subpath(false);
    ++points_;
    open_ = true;
    segs_ = 0;
    tiny_count_ = 0;
    pts_.clear();
    pts_.push_back(p);
    ends_.clear();
    last_anchor_ = p;
    const auto [ma, mb, mc, md, me, mf] = s_.m;
    first_ = prev_ = {ma * p.x + mc * p.y + me, mb * p.x + md * p.y + mf};
    own_ = {first_.x, first_.y, first_.x, first_.y};
    area_ = 0.0;
    length_ = 0.0;
    long_enough_ = false;
    // The shape's box so far takes this subpath's points in order, from the first on; it keeps
    // them only if the subpath is not stray.
    with_ = eb_;
    if (has_box_) fold(with_, first_);
  }
  std::vector<Point>& samples() { return pts_; }
  void segment_end(Point end) {
    ends_.push_back(pts_.size());
    ++segs_;
    last_anchor_ = end;
    if (pts_.size() >= kBatch) measure_read();
  }
  void close() { end_subpath(true); }

  // After the parse: the subpath still open, then the shape as a whole.
  void finish();
  // A visible, painted shape meets the duplicate table once its box is known; its key is made
  // before its subpaths are read, so that the table's slot is on its way meanwhile.
  void make_key() {
    if (s_.hidden || !(s_.filled || s_.stroked)) return;
    key_ = w_.duplicates.key(s_.el, s_.fill, s_.stroke, s_.m);
  }
  std::uint64_t points() const { return points_; }

 private:
  static void fold(Box& b, const Point& p) {
    b.x0 = std::min(b.x0, p.x);
    b.y0 = std::min(b.y0, p.y);
    b.x1 = std::max(b.x1, p.x);
    b.y1 = std::max(b.y1, p.y);
  }

  // More points of the subpath, after its first: the box, the shoelace sum, and the length up
  // to the stray limit, in locals while the points go by. The partial lengths never fall, so the
  // length is known to reach the limit as soon as one of them does; a step that is at least the
  // limit along one axis reaches it without a square root.
  void take(const Point* raw, const Point* end) {
    const auto [ma, mb, mc, md, me, mf] = s_.m;
    Box own = own_, with = with_;
    Point prev = prev_;
    double area = area_;
    for (; raw != end; ++raw) {
      const Point p{ma * raw->x + mc * raw->y + me, mb * raw->x + md * raw->y + mf};
      fold(own, p);
      area += prev.x * p.y - p.x * prev.y;
      if (has_box_) fold(with, p);
      if (!long_enough_) {
        const double dx = p.x - prev.x, dy = p.y - prev.y;
        if (std::fabs(dx) >= gap_ || std::fabs(dy) >= gap_) {
          long_enough_ = true;
        } else {
          length_ += hypot_cr(dx, dy);
          long_enough_ = length_ >= gap_;
        }
      }
      prev = p;
    }
    own_ = own;
    with_ = with;
    prev_ = prev;
    area_ = area;
  }

  // Measures the points and segments read since the last time, and keeps only the last point. A
  // subpath that has fewer segments than the over-noding test needs when it ends is never tested;
  // a batch is only measured before the end once it holds more than that many.
  void measure_read() {
    take(pts_.data() + 1, pts_.data() + pts_.size());
    points_ += pts_.size() - 1;
    if (segs_ >= kOvernodedFrom) {
      const TinySegments& t = tiny_segments();
      size_t from = 1;
      for (const size_t to : ends_) {
        tiny_count_ += t.tiny(pts_.data() + from, pts_.data() + to);
        from = to;
      }
    }
    pts_.front() = pts_.back();
    pts_.resize(1);
    ends_.clear();
  }

  const TinySegments& tiny_segments() {
    if (!tester_) {
      const Matrix& m = s_.m;
      const double k = std::sqrt(std::max(std::fabs(m[0] * m[3] - m[1] * m[2]), kLeastAreaScale));
      tester_.emplace(k, CRAFT.tiny_segment * w_.diag);
    }
    return *tester_;
  }

  void end_subpath(bool closed_by_command);

  WalkState& w_;
  const ShapeVisit& s_;
  // The raw points read and not yet measured, after the point before them; and where in pts_
  // each of their segments ends.
  std::vector<Point>& pts_;
  std::vector<size_t>& ends_;
  const double gap_;
  std::optional<TinySegments> tester_;
  std::uint64_t points_ = 0;
  Duplicates::Key key_{};

  // The subpath being read.
  bool open_ = false;
  size_t segs_ = 0;
  size_t tiny_count_ = 0;
  Point last_anchor_{};
  Point first_{}, prev_{};  // in root user units
  Box own_{}, with_{};
  double area_ = 0.0, length_ = 0.0;
  bool long_enough_ = false;

  // The shape.
  std::int64_t el_anchors_ = 0;
  Box eb_{};
  bool has_box_ = false;
};

void ShapeMeasure::end_subpath(bool closed_by_command) {
  if (!open_) return;
  open_ = false;
  measure_read();
  SvgFacts& f = w_.f;
  const Matrix& m = s_.m;
  const size_t n = segs_ + 1;
  ++f.subpaths;

  // Only the first and the last anchor are ever looked at.
  Point first{}, last{};
  bool ends_meet = false;
  if (n > 1) {
    first = first_;
    last = apply(m, last_anchor_.x, last_anchor_.y);
    ends_meet = hypot_cr(first.x - last.x, first.y - last.y) < gap_;
  }
  const bool closed = closed_by_command || (n > 2 && ends_meet);
  el_anchors_ += static_cast<std::int64_t>(closed && ends_meet ? n - 1 : n);

  const bool shorter = !long_enough_ && length_ < gap_;
  if (n <= 1 || shorter) {
    mark(f.stray, PointMark{first_.x, first_.y});
    return;
  }
  // Folded into the shape's box in order: with a NaN among the values, the order decides the
  // bounds (see Box).
  eb_ = has_box_ ? with_ : own_;
  has_box_ = true;

  if (!closed) {
    if (s_.filled)
      mark(f.open_filled, EndsMark{first.x, first.y, last.x, last.y});
    else
      ++f.open_stroked;
  } else if (s_.filled) {
    const double area = area_ + (prev_.x * first_.y - first_.x * prev_.y);  // last to first
    if (std::fabs(area) / 2 < CRAFT.speck_area * w_.art_area)
      mark(f.specks, PointMark{(own_.x0 + own_.x1) / 2, (own_.y0 + own_.y1) / 2});
  }

  const size_t segs = n - 1;
  if (segs >= kOvernodedFrom &&
      static_cast<double>(tiny_count_) / static_cast<double>(segs) > CRAFT.tiny_segment_share) {
    const Box& b = own_;
    mark(f.overnoded,
         AnchorBoxMark{b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0, static_cast<std::int64_t>(n)});
  }
}

void ShapeMeasure::finish() {
  end_subpath(false);
  WalkState& w = w_;
  const ShapeVisit& s = s_;
  SvgFacts& f = w.f;
  const Matrix& m = s.m;
  f.anchors += el_anchors_;
  if (el_anchors_ > f.max_anchors) f.max_anchors = el_anchors_;
  if (!has_box_) return;
  const Box& b = eb_;
  const BoxMark box{b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0};
  if (s.hidden || !(s.filled || s.stroked)) {
    mark(f.hidden, box);
    return;
  }
  if (w.duplicates.seen(key_, s.node, s.fill, s.stroke, m)) mark(f.duplicates, box);

  const double mx = CRAFT.outside_margin * w.vw, my = CRAFT.outside_margin * w.vh;
  if (b.x1 < w.vx || b.x0 > w.vx + w.vw || b.y1 < w.vy || b.y0 > w.vy + w.vh)
    mark(f.outside_full, box);
  else if (b.x0 < w.vx - mx || b.y0 < w.vy - my || b.x1 > w.vx + w.vw + mx ||
           b.y1 > w.vy + w.vh + my)
    mark(f.outside_partial, box);

  w.art.x0 = std::min(w.art.x0, b.x0);
  w.art.y0 = std::min(w.art.y0, b.y0);
  w.art.x1 = std::max(w.art.x1, b.x1);
  w.art.y1 = std::max(w.art.y1, b.y1);
}

}  // namespace

void measure_shape(WalkState& w, const ShapeVisit& s, const ShapeGeometry& g) {
  ShapeMeasure shape(w, s);
  shape.make_key();
  if (g.point) {
    shape.start(*g.point);
  } else if (const std::string_view d = g.data(); !d.empty()) {
    parse_path_to(d, shape);
  }
  // Reading a shape costs as much as the points it is made of.
  w.spend(shape.points());
  shape.finish();
}

}  // namespace tavrel_cek::vector_svg::detail
