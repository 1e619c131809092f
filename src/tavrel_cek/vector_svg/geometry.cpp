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
#include "tavrel_cek/vector_svg/walk.hpp"

namespace tavrel_cek::vector_svg::detail {

namespace {

using rules::CRAFT;

// Folds points into a box the way min() and max() run over a list: the first point starts it, a
// later value replaces the kept one only when it compares below (or above) it. The box is kept in
// locals while the points go by.
void grow(Box& b, bool& started, const Point* p, const Point* end) {
  if (p == end) return;
  if (!started) {
    b = {p->x, p->y, p->x, p->y};
    started = true;
    ++p;
  }
  double x0 = b.x0, y0 = b.y0, x1 = b.x1, y1 = b.y1;
  for (; p != end; ++p) {
    x0 = std::min(x0, p->x);
    y0 = std::min(y0, p->y);
    x1 = std::max(x1, p->x);
    y1 = std::max(y1, p->y);
  }
  b = {x0, y0, x1, y1};
}

// Whether the polyline's length, summed left to right, stays below limit. The partial sums never
// fall, so the answer is known as soon as one of them reaches the limit; a step that is at least
// the limit along one axis reaches it without a square root.
bool shorter_than(std::span<const Point> pts, double limit) {
  double length = 0.0;
  for (size_t i = 1; i < pts.size(); ++i) {
    const double dx = pts[i].x - pts[i - 1].x, dy = pts[i].y - pts[i - 1].y;
    if (std::fabs(dx) >= limit || std::fabs(dy) >= limit) return false;
    length += hypot_cr(dx, dy);
    if (length >= limit) return false;
  }
  return length < limit;
}

}  // namespace

size_t count_tiny_segments(const FlatSubpaths& subs, size_t first, size_t end, double k,
                           double limit) {
  // Each length is first summed from plain roots, sqrt(dx*dx + dy*dy): with finite steps whose
  // squares stay in the normal range, each is within 2^-51 of the correctly rounded one, and a
  // segment's sum (at most 12 samples) within 2^-46 of the exact one. A sum that lies clearly on
  // one side of the limit decides; only one near it, or with steps out of that range, is summed
  // exactly.
  const bool plain_ok = std::isfinite(k) && k > 0 && std::isnormal(limit) && limit > 0 &&
                        std::isfinite(limit * (1 + 0x1p-40));
  const double below = limit * (1 - 0x1p-40), above = limit * (1 + 0x1p-40);
  size_t tiny = 0;
  for (size_t a = first; a < end; ++a) {
    if (plain_ok) {
      const Point* p = subs.pts.data() + subs.anchors[a - 1].pts_end;
      const Point* stop = subs.pts.data() + subs.anchors[a].pts_end;
      double len = 0.0;
      bool in_range = stop - p <= 12;
      for (; p != stop; ++p) {
        const double dx = p->x - p[-1].x, dy = p->y - p[-1].y;
        const double sq = dx * dx + dy * dy;
        in_range &= sq == 0 ? dx == 0 && dy == 0 : sq >= 0x1p-1000 && sq <= 0x1p1000;
        len += std::sqrt(sq);
      }
      if (in_range) {
        const double scaled = len * k;
        if (scaled < below) {
          ++tiny;
          continue;
        }
        if (scaled > above) continue;
      }
    }
    if (subs.seg_length(a) * k < limit) ++tiny;
  }
  return tiny;
}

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

std::size_t ShapeKeys::MatrixHash::operator()(const Matrix& m) const {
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
  std::uint32_t number = 0;
  if (std::any_of(m.begin(), m.end(), [](double v) { return std::isnan(v); })) {
    number = next_matrix_++;
  } else {
    const auto [it, added] = matrices_.try_emplace(m, next_matrix_);
    if (added) ++next_matrix_;
    number = it->second;
  }
  last_m_ = m;
  last_matrix_ = number;
  has_last_matrix_ = true;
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

void measure_shape(WalkState& w, const ShapeVisit& s) {
  SvgFacts& f = w.f;
  const Matrix& m = s.m;
  // A visible, painted shape meets the duplicate table once its box is known; its key is made
  // first, so that the table's slot is on its way while the points are measured.
  const bool keyed = !s.hidden && (s.filled || s.stroked);
  std::string_view geometry;
  std::size_t hash = 0;
  if (keyed) {
    geometry = geometry_text(s.el, w.geometry);
    hash = shape_key_hash(geometry, s.fill, s.stroke, m);
    w.seen_shapes.prefetch(hash);
  }
  const double gap = 1e-6 * w.diag;
  std::int64_t el_anchors = 0;
  Box eb{};
  bool has_box = false;

  const FlatSubpaths& subs = s.subs;
  for (size_t r = 0; r < subs.subs.size(); ++r) {
    const FlatSubpaths::Record& sp = subs.subs[r];
    const size_t pts_end = subs.pts_end(r), anchors_end = subs.anchors_end(r);
    // As apply does it, with the matrix in locals. The buffer only grows, so that its points are
    // not cleared for every subpath.
    const size_t count = pts_end - sp.pts_begin;
    if (w.pts.size() < count) w.pts.resize(count);
    const std::span<Point> pts(w.pts.data(), count);
    // The box of the points (folded from the first) and the shoelace sum up
    // to the last point are taken on the way: most shapes are a single subpath, and need no
    // second pass over its points.
    const auto [ma, mb, mc, md, me, mf] = m;
    const Point* from = subs.pts.data() + sp.pts_begin;
    if (pts.empty()) continue;
    Point prev = {ma * from->x + mc * from->y + me, mb * from->x + md * from->y + mf};
    pts[0] = prev;
    ++from;
    double x0 = prev.x, y0 = prev.y, x1 = prev.x, y1 = prev.y;
    double area = 0.0;
    for (Point& p : pts.subspan(1)) {
      p = {ma * from->x + mc * from->y + me, mb * from->x + md * from->y + mf};
      ++from;
      x0 = std::min(x0, p.x);
      y0 = std::min(y0, p.y);
      x1 = std::max(x1, p.x);
      y1 = std::max(y1, p.y);
      area += prev.x * p.y - p.x * prev.y;
      prev = p;
    }
    const Box own{x0, y0, x1, y1};
    const size_t n = anchors_end - sp.anchors_begin;
    ++f.subpaths;

    // Only the first and the last anchor are ever looked at.
    Point first{}, last{};
    bool ends_meet = false;
    if (n > 1) {
      const Point a = subs.anchors[sp.anchors_begin].p, b = subs.anchors[anchors_end - 1].p;
      first = apply(m, a.x, a.y);
      last = apply(m, b.x, b.y);
      ends_meet = hypot_cr(first.x - last.x, first.y - last.y) < gap;
    }
    const bool closed = sp.closed || (n > 2 && ends_meet);
    el_anchors += static_cast<std::int64_t>(closed && ends_meet ? n - 1 : n);

    if (n <= 1 || shorter_than(pts, gap)) {
      mark(f.stray, PointMark{pts[0].x, pts[0].y});
      continue;
    }
    // Folded into the shape's box in order: min() and max() do not regroup when a NaN is among
    // the values.
    if (has_box) {
      grow(eb, has_box, pts.data(), pts.data() + pts.size());
    } else {
      eb = own;
      has_box = true;
    }

    if (!closed) {
      if (s.filled)
        mark(f.open_filled, EndsMark{first.x, first.y, last.x, last.y});
      else
        ++f.open_stroked;
    } else if (s.filled) {
      area += prev.x * pts[0].y - pts[0].x * prev.y;  // the last point joined to the first
      if (std::fabs(area) / 2 < CRAFT.speck_area * w.art_area)
        mark(f.specks, PointMark{(own.x0 + own.x1) / 2, (own.y0 + own.y1) / 2});
    }

    // One length per segment, in the path's own coordinates; only long subpaths need them.
    const size_t segs = n - 1;
    if (segs >= 20) {
      const double k = std::sqrt(std::max(std::fabs(m[0] * m[3] - m[1] * m[2]), 1e-12));
      const double tiny_len = CRAFT.tiny_segment * w.diag;
      const size_t tiny = count_tiny_segments(subs, sp.anchors_begin + 1, anchors_end, k, tiny_len);
      if (static_cast<double>(tiny) / static_cast<double>(segs) > CRAFT.tiny_segment_share) {
        const Box& b = own;
        mark(f.overnoded,
             AnchorBoxMark{b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0, static_cast<std::int64_t>(n)});
      }
    }
  }

  f.anchors += el_anchors;
  if (el_anchors > f.max_anchors) f.max_anchors = el_anchors;
  if (!has_box) return;
  const Box& b = eb;
  const BoxMark box{b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0};
  if (!keyed) {
    mark(f.hidden, box);
    return;
  }

  if (w.seen_shapes.seen(hash, s.node, s.fill, s.stroke, m, [&](XmlTree::Node other) {
        const Element o = w.tree.read(other, w.other_attrs);
        return geometry_text(o, w.other_geometry) == geometry;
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

}  // namespace tavrel_cek::vector_svg::detail
