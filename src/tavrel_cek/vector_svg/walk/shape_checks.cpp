#include "tavrel_cek/vector_svg/walk/shape_checks.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#include "support/processors.hpp"
#include "tavrel_cek/rules.hpp"
#include "tavrel_cek/vector_svg/reading/numbers.hpp"
#include "tavrel_cek/vector_svg/reading/path.hpp"
#include "tavrel_cek/vector_svg/walk/paths_ahead.hpp"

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
// and once it ends, the checks of a subpath, into an Outline. Of the points it keeps only those
// still needed: the last one, and the first segments' until a subpath has enough of them to be
// tested for over-noding. Nothing here depends on the shape's style, so shapes can be measured
// side by side.
class ShapeMeasure {
 public:
  ShapeMeasure(const Matrix& m, double diag, double art_area, ShapeBuffers& buf, Outline& out)
      : m_(m),
        diag_(diag),
        art_area_(art_area),
        out_(out),
        pts_(buf.pts),
        ends_(buf.segment_ends),
        gap_(kGapShare * diag) {}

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
    const auto [ma, mb, mc, md, me, mf] = m_;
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

  // After the parse: the subpath still open, then the shape's own totals.
  void finish() {
    end_subpath(false);
    out_.anchors = el_anchors_;
    out_.points = points_;
    out_.box = eb_;
    out_.has_box = has_box_;
  }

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
    const auto [ma, mb, mc, md, me, mf] = m_;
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
      const Matrix& m = m_;
      const double k = std::sqrt(std::max(std::fabs(m[0] * m[3] - m[1] * m[2]), kLeastAreaScale));
      tester_.emplace(k, CRAFT.tiny_segment * diag_);
    }
    return *tester_;
  }

  void end_subpath(bool closed_by_command);

  const Matrix& m_;
  const double diag_, art_area_;
  Outline& out_;
  // The raw points read and not yet measured, after the point before them; and where in pts_
  // each of their segments ends.
  std::vector<Point>& pts_;
  std::vector<size_t>& ends_;
  const double gap_;
  std::optional<TinySegments> tester_;
  std::uint64_t points_ = 0;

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
  Outline& o = out_;
  const Matrix& m = m_;
  const size_t n = segs_ + 1;
  ++o.subpaths;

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
    mark(o.marks_for().stray, PointMark{first_.x, first_.y});
    return;
  }
  // Folded into the shape's box in order: with a NaN among the values, the order decides the
  // bounds (see Box).
  eb_ = has_box_ ? with_ : own_;
  has_box_ = true;

  // Whether an open subpath is a filled one's problem or a stroked one's, and whether a speck
  // counts at all, is the style's to say: both are kept.
  if (!closed) {
    mark(o.marks_for().open_ends, EndsMark{first.x, first.y, last.x, last.y});
    ++o.open;
  } else {
    const double area = area_ + (prev_.x * first_.y - first_.x * prev_.y);  // last to first
    if (std::fabs(area) / 2 < CRAFT.speck_area * art_area_)
      mark(o.marks_for().specks, PointMark{(own_.x0 + own_.x1) / 2, (own_.y0 + own_.y1) / 2});
  }

  const size_t segs = n - 1;
  if (segs >= kOvernodedFrom &&
      static_cast<double>(tiny_count_) / static_cast<double>(segs) > CRAFT.tiny_segment_share) {
    const Box& b = own_;
    mark(o.marks_for().overnoded,
         AnchorBoxMark{b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0, static_cast<std::int64_t>(n)});
  }
}

// Shapes are queued only in a document of at least kQueuedFrom bytes: in a smaller one, waiting
// for the threads costs more than they save, and each shape is measured as it is met. A batch is
// measured once it holds kBatchShapes shapes or kBatchBytes of path data, on several threads
// once it has kSideBySideFrom bytes of it.
constexpr std::uint64_t kQueuedFrom = 8 * 1024 * 1024;
constexpr size_t kBatchShapes = 2048;
constexpr size_t kBatchBytes = 4 * 1024 * 1024;
constexpr size_t kSideBySideFrom = 256 * 1024;
// The most threads that measure one drawing's shapes, the walk's own among them.
constexpr unsigned kMostThreads = 4;

void measure_job(ShapeQueue::Job& job, double diag, double art_area, ShapeBuffers& buf) {
  if (job.ahead) return;
  try {
    ShapeMeasure shape(job.m, diag, art_area, buf, job.out);
    if (job.g.point) {
      shape.start(*job.g.point);
    } else if (const std::string_view d = job.g.data(); !d.empty()) {
      parse_path_to(d, shape);
    }
    shape.finish();
  } catch (...) {
    job.error = std::current_exception();
  }
}

}  // namespace

void measure_path_data(const Matrix& m, std::string_view d, double diag, double art_area,
                       ShapeBuffers& buf, Outline& out, std::exception_ptr& error) {
  try {
    ShapeMeasure shape(m, diag, art_area, buf, out);
    if (!d.empty()) parse_path_to(d, shape);
    shape.finish();
  } catch (...) {
    error = std::current_exception();
  }
}

ShapeBatching ShapeQueue::batching_for(std::uint64_t document_bytes) {
  const bool threads = support::usable_processors() > 1;
  return {.queued = threads && document_bytes >= kQueuedFrom,
          .shapes = kBatchShapes,
          .bytes = kBatchBytes,
          .side_by_side_from = kSideBySideFrom,
          .ahead = threads};
}

ShapeQueue::ShapeQueue(double diag, double art_area, const ShapeBatching& batching,
                       PathsAhead* ahead)
    : diag_(diag),
      art_area_(art_area),
      ahead_(ahead),
      threads_(std::clamp(support::usable_processors(), 1u, kMostThreads)),
      batching_(batching) {}

ShapeQueue::~ShapeQueue() = default;

// The job of a shape measured and applied at once: the one kept for it, whose buffers stay from
// shape to shape, with this visit's facts.
ShapeQueue::Job& ShapeQueue::visit_now(const ShapeVisit& s) {
  Job& job = now_;
  job.node = s.node;
  job.m = s.m;
  job.hidden = s.hidden;
  job.filled = s.filled;
  job.stroked = s.stroked;
  job.fill = s.fill;
  job.stroke = s.stroke;
  return job;
}

void ShapeQueue::add(WalkState& w, const ShapeVisit& s, ShapeGeometry&& g) {
  const PathsAheadEntry* measured = nullptr;
  if (ahead_ && g.written.empty() && !g.point && !g.given.empty())
    measured = ahead_->find(s.node, s.m, g.given);
  if (measured && (!batching_.queued || jobs_.empty())) {
    // Its facts go in now: no shape met before it is still waiting.
    Job& job = visit_now(s);
    job.ahead = measured;
    apply(w, job, &s.el);
    return;
  }
  if (!batching_.queued) {
    Job& job = visit_now(s);
    job.g = std::move(g);
    job.ahead = nullptr;
    Outline& o = job.out;
    o.subpaths = o.open = o.points = 0;
    o.anchors = 0;
    if (o.marks) {
      o.marks->stray.clear();
      o.marks->specks.clear();
      o.marks->open_ends.clear();
      o.marks->overnoded.clear();
    }
    o.box = {};
    o.has_box = false;
    job.error = nullptr;
    measure_job(job, diag_, art_area_, buffers_);
    apply(w, job, &s.el);
    return;
  }
  const size_t bytes = (measured ? 0 : g.data().size()) + sizeof(Job);
  jobs_.push_back(Job{.node = s.node,
                      .m = s.m,
                      .hidden = s.hidden,
                      .filled = s.filled,
                      .stroked = s.stroked,
                      .fill = s.fill,
                      .stroke = s.stroke,
                      .g = std::move(g),
                      .out = {},
                      .error = {},
                      .ahead = measured});
  bytes_ += bytes;
  if (jobs_.size() >= batching_.shapes || bytes_ >= batching_.bytes) finish(w);
}

void ShapeQueue::measure_all(std::vector<Job>& jobs, size_t bytes) {
  std::atomic<size_t> next{0};
  auto work = [&](ShapeBuffers& buf) {
    for (size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < jobs.size();)
      measure_job(jobs[k], diag_, art_area_, buf);
  };
  std::vector<std::jthread> helpers;
  if (bytes >= batching_.side_by_side_from && threads_ > 1) {
    helper_buffers_.resize(threads_ - 1);
    try {
      for (unsigned t = 0; t + 1 < threads_; ++t)
        helpers.emplace_back([&work, &buf = helper_buffers_[t]] { work(buf); });
    } catch (const std::system_error&) {
      // No thread to be had: the walk's own measures the rest.
    }
  }
  work(buffers_);
  // The helpers are joined here, before the results are read.
}

void ShapeQueue::finish(WalkState& w) {
  // Taken out first: a shape whose facts fail the measurement leaves none behind to be applied
  // again.
  std::vector<Job> batch;
  batch.swap(jobs_);
  const size_t bytes = std::exchange(bytes_, 0);
  measure_all(batch, bytes);
  for (const Job& job : batch) apply(w, job, nullptr);
  batch.clear();
  if (jobs_.empty()) jobs_.swap(batch);  // keeps the room
}

// The shape's facts, in the walk's order: its subpaths' problems as its style makes them, then
// the shape as a whole. el is the shape's element when the walk still holds it.
void ShapeQueue::apply(WalkState& w, const Job& job, const Element* el) {
  const std::exception_ptr& error = job.ahead ? job.ahead->error : job.error;
  if (error) std::rethrow_exception(error);
  SvgFacts& f = w.f;
  const Outline& o = job.ahead ? job.ahead->out : job.out;
  f.subpaths += static_cast<std::int64_t>(o.subpaths);
  if (o.marks) {
    for (const PointMark& p : o.marks->stray) mark(f.stray, p);
    if (job.filled) {
      for (const EndsMark& e : o.marks->open_ends) mark(f.open_filled, e);
      for (const PointMark& p : o.marks->specks) mark(f.specks, p);
    }
  }
  if (!job.filled) f.open_stroked += static_cast<std::int64_t>(o.open);
  if (o.marks)
    for (const AnchorBoxMark& a : o.marks->overnoded) mark(f.overnoded, a);
  // Reading a shape costs as much as the points it is made of.
  w.spend(o.points);

  f.anchors += o.anchors;
  if (o.anchors > f.max_anchors) f.max_anchors = o.anchors;
  if (!o.has_box) return;
  const Box& b = o.box;
  const BoxMark box{b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0};
  if (job.hidden || !(job.filled || job.stroked)) {
    mark(f.hidden, box);
    return;
  }
  Duplicates::Key key;
  if (job.ahead && job.ahead->plain) {
    key = w.duplicates.key_of_path(job.ahead->d, job.ahead->geometry_hash, job.fill, job.stroke,
                                   job.m);
  } else {
    const Element read = el ? Element{} : w.tree.read(job.node, attrs_);
    key = w.duplicates.key(el ? *el : read, job.fill, job.stroke, job.m);
  }
  if (w.duplicates.seen(key, job.node, job.fill, job.stroke, job.m)) mark(f.duplicates, box);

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

void measure_shape(WalkState& w, const ShapeVisit& s, ShapeGeometry&& g) {
  w.shapes.add(w, s, std::move(g));
}

}  // namespace tavrel_cek::vector_svg::detail
