#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>

#include "support/text.hpp"
#include "tavrel_cek/rules.hpp"
#include "tavrel_cek/vector_svg/numbers.hpp"
#include "tavrel_cek/vector_svg/path_parser.hpp"
#include "tavrel_cek/vector_svg/walk.hpp"

namespace tavrel_cek::vector_svg::detail {

namespace {

using rules::CRAFT;

}  // namespace

std::size_t shape_key_hash(std::string_view geometry, const std::string* fill,
                           const std::string* stroke, const Matrix& m) {
  std::size_t h = std::hash<std::string_view>()(geometry);
  auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  // Interned: the same text is the same string.
  mix(reinterpret_cast<std::uintptr_t>(fill));
  mix(reinterpret_cast<std::uintptr_t>(stroke));
  for (double v : m) {
    // 0.0 and -0.0 are equal keys; NaN equals nothing, so its hash does not matter.
    std::uint64_t bits = 0;
    if (v != 0.0) std::memcpy(&bits, &v, sizeof bits);
    mix(static_cast<std::size_t>(bits));
  }
  return h;
}

std::string_view geometry_text(const Element& el, std::string& scratch) {
  const std::string_view* raw = el.get("d");
  if (!raw || raw->empty()) raw = el.get("points");
  if (raw && !raw->empty()) {
    if (!needs_collapse(*raw)) return *raw;
    scratch = collapse_space(*raw);
    return scratch;
  }
  // Every attribute with its value in order of name, NUL (which XML text cannot hold) between
  // them.
  std::vector<const Element::Attribute*> attrs;
  attrs.reserve(el.attrs.size());
  for (const auto& a : el.attrs) attrs.push_back(&a);
  std::sort(attrs.begin(), attrs.end(), [](auto* a, auto* b) { return a->first < b->first; });
  std::string all;
  for (const auto* a : attrs) {
    all += a->first;
    all += '\0';
    all += a->second;
    all += '\0';
  }
  if (needs_collapse(all))
    scratch = collapse_space(all);
  else
    scratch = std::move(all);
  return scratch;
}

void ShapeKeys::reserve(std::size_t n) {
  keys_.reserve(n);
  std::size_t size = 16;
  while (size < 2 * n) size *= 2;
  if (size > slots_.size()) {
    slots_.assign(size, 0);
    for (std::size_t k = 0; k < keys_.size(); ++k) {
      std::size_t i = keys_[k].hash & (size - 1);
      while (slots_[i]) i = (i + 1) & (size - 1);
      slots_[i] = static_cast<std::uint32_t>(k + 1);
    }
  }
}

void ShapeKeys::grow() {
  reserve(std::max<std::size_t>(8, 2 * keys_.size()));
}

std::size_t ShapeKeys::PaintsHash::operator()(
    const std::pair<const std::string*, const std::string*>& p) const {
  return std::hash<const void*>()(p.first) * 31 + std::hash<const void*>()(p.second);
}

std::uint32_t ShapeKeys::paints_number(const std::string* fill, const std::string* stroke) {
  // Interned texts are never null, so an unused entry matches nothing.
  RecentPaints& r = recent_paints_[((reinterpret_cast<std::uintptr_t>(fill) >> 4) ^
                                    (reinterpret_cast<std::uintptr_t>(stroke) >> 6)) %
                                   recent_paints_.size()];
  if (r.fill == fill && r.stroke == stroke) return r.number;
  const auto [it, added] =
      paints_.try_emplace({fill, stroke}, static_cast<std::uint32_t>(paints_.size()));
  r = {fill, stroke, it->second};
  return it->second;
}

std::size_t ShapeKeys::matrix_hash(const Matrix& m) {
  std::size_t h = 0;
  for (double v : m) {
    std::uint64_t bits = 0;
    if (v != 0.0) std::memcpy(&bits, &v, sizeof bits);  // 0.0 and -0.0 alike
    h = h * 0x9e3779b97f4a7c15ULL + bits;
  }
  return h ^ (h >> 31);
}

std::uint32_t ShapeKeys::matrix_number(const Matrix& m) {
  if (has_last_matrix_ && m == last_m_) return last_matrix_;
  const auto number = static_cast<std::uint32_t>(matrices_.size());
  last_m_ = m;
  last_matrix_ = number;
  has_last_matrix_ = true;
  if (std::any_of(m.begin(), m.end(), [](double v) { return std::isnan(v); })) {
    matrices_.push_back(m);  // equal to no other
    return number;
  }
  if (2 * (matrix_count_ + 1) > matrix_slots_.size()) {
    std::vector<std::uint32_t> old = std::move(matrix_slots_);
    matrix_slots_.assign(old.empty() ? 64 : 2 * old.size(), 0);
    for (const std::uint32_t o : old)
      if (o) {
        std::size_t i = matrix_hash(matrices_[o - 1]) & (matrix_slots_.size() - 1);
        while (matrix_slots_[i]) i = (i + 1) & (matrix_slots_.size() - 1);
        matrix_slots_[i] = o;
      }
  }
  const std::size_t mask = matrix_slots_.size() - 1;
  std::size_t i = matrix_hash(m) & mask;
  for (; matrix_slots_[i]; i = (i + 1) & mask)
    if (matrices_[matrix_slots_[i] - 1] == m) {
      last_matrix_ = matrix_slots_[i] - 1;
      return last_matrix_;
    }
  matrices_.push_back(m);
  matrix_slots_[i] = number + 1;
  ++matrix_count_;
  return number;
}

namespace {

// needs_collapse over s[i, end), after_blank carried in and out.
bool needs_collapse_bytes(std::string_view s, size_t i, size_t end, bool& after_blank) {
  for (; i < end; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == ' ') {
      if (after_blank) return true;
      after_blank = true;
    } else if (c < 0x20 || c >= 0x80) {
      if (c >= 0x80 || support::is_space(c)) return true;
      after_blank = false;
    } else {
      after_blank = false;
    }
  }
  return false;
}

}  // namespace

bool needs_collapse(std::string_view s) {
  bool after_blank = false;
  size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Eight bytes at a time: a word without control or non-ASCII bytes needs only the test for
    // two blanks in a row, within it or across the start of it.
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    for (; i + 8 <= s.size(); i += 8) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, sizeof w);
      // Some byte is below 0x20, or at 0x80 or above.
      if ((((w - kOnes * 0x20) & ~w) | w) & kHigh) {
        if (needs_collapse_bytes(s, i, i + 8, after_blank)) return true;
        continue;
      }
      const std::uint64_t t = w ^ (kOnes * ' ');
      const std::uint64_t blanks = ~(((t & kLow7) + kLow7) | t) & kHigh;  // exact, per byte
      if ((blanks & (blanks >> 8)) || (after_blank && (blanks & 0x80))) return true;
      after_blank = (blanks >> 63) != 0;
    }
  }
  return needs_collapse_bytes(s, i, s.size(), after_blank);
}

std::string collapse_space(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool in_run = false;
  for (size_t i = 0; i < s.size();) {
    size_t next = i + 1;
    const auto c = static_cast<unsigned char>(s[i]);
    const bool space =
        c < 0x80 ? support::is_space(c) : support::is_space(support::next_code_point(s, next));
    if (space) {
      if (!in_run) out.push_back(' ');
    } else {
      out.append(s, i, next - i);
    }
    in_run = space;
    i = next;
  }
  return out;
}

namespace {

// Whether a segment's length times k is below limit: the test for a tiny segment, with the
// length of the polyline through the segment's samples [p, stop) from the point before them,
// p[-1], summed as FlatSubpaths::seg_length sums it.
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
      : w_(w), s_(s), pts_(w.pts), ends_(w.segment_ends), gap_(1e-6 * w.diag) {}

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
    geometry_ = geometry_text(s_.el, w_.geometry);
    hash_ = shape_key_hash(geometry_, s_.fill, s_.stroke, s_.m);
    w_.seen_shapes.prefetch(hash_);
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
      const double k = std::sqrt(std::max(std::fabs(m[0] * m[3] - m[1] * m[2]), 1e-12));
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
  std::string_view geometry_;
  std::size_t hash_ = 0;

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
  // Folded into the shape's box in order: min() and max() do not regroup when a NaN is among
  // the values.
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
  if (w.seen_shapes.seen(hash_, s.node, s.fill, s.stroke, m, [&](XmlTree::Node other) {
        const Element o = w.tree.read(other, w.other_attrs);
        return geometry_text(o, w.other_geometry) == geometry_;
      }))
    mark(f.duplicates, box);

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
