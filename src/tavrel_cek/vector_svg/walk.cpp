/*
 * Visits a document's elements depth first and gathers counts and marks in the shared facts. Each
 * visit charges the work budget, lays the element's own style over the one handed down, extends
 * matrix and opacity, and then branches on the tag: containers and use references recurse, images
 * and texts leave a mark, shapes go on to measure_shape. The id table has to be filled beforehand,
 * since a reference may point forward. Paint texts are interned on the way, so equal paints have
 * equal pointers.
 */
#include "tavrel_cek/vector_svg/walk.hpp"

#include <algorithm>

#include "support/errors.hpp"
#include "support/hash.hpp"
#include "support/text.hpp"
#include "tavrel_cek/vector_svg/shapes.hpp"

namespace tavrel_cek::vector_svg::detail {

namespace {

constexpr size_t kTextChars = 40;

// walk copies the own style into Inherited by position, so these orders must agree; a name moved
// in one list alone stops the build.
static_assert(INHERITED.names.size() == Inherited::kCount);
static_assert(INHERITED.names[Inherited::kFill] == "fill" &&
              INHERITED.names[Inherited::kStroke] == "stroke" &&
              INHERITED.names[Inherited::kStrokeWidth] == "stroke-width" &&
              INHERITED.names[Inherited::kFillOpacity] == "fill-opacity" &&
              INHERITED.names[Inherited::kStrokeOpacity] == "stroke-opacity" &&
              INHERITED.names[Inherited::kVisibility] == "visibility");
static_assert([] {
  for (size_t k = 0; k < Inherited::kCount; ++k)
    if (OwnStyleView::kNames[k] != INHERITED.names[k]) return false;
  return true;
}());

bool is(const std::string_view* v, std::string_view s) {
  return v && *v == s;
}

// An effect counts unless its value is the default or empty.
bool sets_effect(const OwnStyleView& own, OwnStyleView::Key key, std::string_view none) {
  const std::string_view* v = own.get(key);
  return v && !v->empty() && *v != none;
}

bool paints(std::string_view paint) {
  return paint != "none" && paint != "transparent";
}

// Missing, empty or non-numeric text gives 0, and so does 50%, as no reference length is passed. A
// malformed number such as 1.2.3 still throws.
double length_or_zero(const Element& el, std::string_view name) {
  return length(el.get(name)).value_or(0.0);
}

std::uint64_t attribute_bytes(const Element& el) {
  std::uint64_t n = 0;
  for (const auto& [k, v] : el.attrs) n += k.size() + v.size();
  return n;
}

}  // namespace

// The cache goes by address and size without comparing characters, which holds only while the
// source texts stay in place unchanged. A collision merely costs another lookup.
const std::string* Paints::lowered(const std::string_view* v, std::string_view otherwise) {
  const std::string_view s = v ? *v : otherwise;
  Recent& r = recent_[(reinterpret_cast<std::uintptr_t>(s.data()) >> 3) % recent_.size()];
  if (r.lowered && r.data == s.data() && r.size == s.size()) return r.lowered;
  r = {s.data(), s.size(), lower_and_intern(s)};
  return r.lowered;
}

const std::string* Paints::lower_and_intern(std::string_view s) {
  // ASCII text lower-cases letter by letter; anything else goes by the Unicode rules.
  char buf[64];
  if (s.size() <= sizeof buf && support::is_ascii(s)) {
    for (size_t i = 0; i < s.size(); ++i) {
      const char c = s[i];
      buf[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    }
    return intern(std::string_view(buf, s.size()));
  }
  return intern(support::is_ascii(s) ? support::ascii_lower(s) : support::lower(s));
}

// The power-of-two table stays at most half full, so a probe always meets a free slot. With 16
// slots and eight texts held, the next call needs 2 * 9 = 18 and doubles it to 32.
const std::string* Paints::intern(std::string_view text) {
  if (2 * (texts_.size() + 1) > slots_.size()) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 16 : 2 * old.size(), Slot{});
    for (const Slot& o : old) {
      if (!o.text) continue;
      size_t i = o.hash & (slots_.size() - 1);
      while (slots_[i].text) i = (i + 1) & (slots_.size() - 1);
      slots_[i] = o;
    }
  }
  const std::size_t hash = support::short_text_hash(text);
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash & mask;
  for (; slots_[i].text; i = (i + 1) & mask)
    if (slots_[i].hash == hash && *slots_[i].text == text) return slots_[i].text;
  // A deque keeps its strings in place as it grows, so pointers handed out earlier stay valid.
  const std::string* kept = &texts_.emplace_back(text);
  slots_[i] = {hash, kept};
  return kept;
}

void WalkState::spend(std::uint64_t n) {
  // Compared before subtracting, because the unsigned counter would wrap to a huge budget.
  if (n > work_left)
    throw support::ValueError("SVG terlalu rumit: referensi use berulang terlalu banyak");
  work_left -= n;
}

void IdTable::reserve(std::size_t n) {
  std::size_t size = 16;
  while (size < 2 * n) size *= 2;
  if (size > slots_.size()) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(size, Slot{});
    for (const Slot& o : old)
      if (o.element) {
        std::size_t i = o.hash & (size - 1);
        while (slots_[i].element) i = (i + 1) & (size - 1);
        slots_[i] = o;
      }
  }
}

// Gives the slot of the element with this id, or the free slot where it belongs. The table must
// have slots, one of them free, for the search to end.
std::size_t IdTable::place(std::string_view id, std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash & mask;
  for (; slots_[i].element; i = (i + 1) & mask)
    if (slots_[i].hash == hash && tree_.attribute(slots_[i].element, "id") == id) break;
  return i;
}

void IdTable::put(std::string_view id, XmlTree::Node element) {
  if (2 * (size_ + 1) > slots_.size()) reserve(size_ + 1);
  const std::uint64_t hash = std::hash<std::string_view>()(id);
  Slot& s = slots_[place(id, hash)];
  if (!s.element) ++size_;
  s = {hash, element};
}

XmlTree::Node IdTable::find(std::string_view id) const {
  if (slots_.empty()) return {};
  return slots_[place(id, std::hash<std::string_view>()(id))].element;
}

void walk(WalkState& w, XmlTree::Node n, const Matrix& given, const Inherited& inherited, int depth,
          double opacity, bool hidden_parent) {
  // Charged before the tag and depth tests, so that references to skipped elements use up the
  // budget too.
  w.spend(1);
  const std::string_view tag = detail::tag(w.tree.tag(n));
  if (NON_RENDERED.contains(tag) || depth > kMaxDepth) return;
  XmlTree::Node first_child;
  // The depth test above keeps the index within the kMaxDepth + 1 buffers. Each depth has its own,
  // so reading a child does not overwrite the attributes of an ancestor still being visited.
  const Element el = w.tree.read(n, w.attrs[static_cast<size_t>(depth)], &first_child);
  // Reading the style and the transform costs about as much as the attributes are long.
  w.spend(kVisitCost + attribute_bytes(el) / 16);
  SvgFacts& f = w.f;

  OwnStyleView own;
  own_style_view(el, tag, w.css, own);
  Inherited style = inherited;
  for (size_t k = 0; k < Inherited::kCount; ++k)
    if (const std::string_view* v = own.get(static_cast<OwnStyleView::Key>(k))) style.v[k] = v;

  const Matrix m = mul(given, parse_transform(el.get("transform")));
  const double op = opacity * num(own.get(OwnStyleView::kOpacity), 1.0);
  const std::string_view* visibility = style.v[Inherited::kVisibility];
  const bool hidden = hidden_parent || is(own.get(OwnStyleView::kDisplay), "none") ||
                      is(visibility, "hidden") || is(visibility, "collapse") || op <= 0.001;

  if (sets_effect(own, OwnStyleView::kFilter, "none")) ++f.filters;
  if (sets_effect(own, OwnStyleView::kMask, "none")) ++f.masks;
  if (sets_effect(own, OwnStyleView::kClipPath, "none")) ++f.clips;
  if (sets_effect(own, OwnStyleView::kMixBlendMode, "normal")) ++f.blend;

  // Containers (a nested svg among them) and the root itself: every child in document order.
  // Only a group without a rendered child counts as empty; the root is never one.
  if (tag == "g" || tag == "a" || tag == "svg" || n == w.root) {
    if (tag == "g") {
      bool empty = true;
      for (XmlTree::Node c = first_child; c && empty; c = w.tree.next_sibling(c))
        empty = NON_RENDERED.contains(detail::tag(w.tree.tag(c)));
      if (empty) ++f.empty_groups;
    }
    for (XmlTree::Node c = first_child; c; c = w.tree.next_sibling(c))
      walk(w, c, m, style, depth + 1, op, hidden);
    return;
  }
  if (tag == "use") {
    ++f.uses;
    const std::string_view* href = el.get("href");
    if (!href || href->empty()) href = el.get(XLINK);
    std::string_view id = href ? *href : std::string_view();
    while (!id.empty() && id.front() == '#') id.remove_prefix(1);
    const XmlTree::Node target = w.ids.find(id);
    if (!target) return;
    const double x = length_or_zero(el, "x");
    const double y = length_or_zero(el, "y");
    // The offset lies inside the element's own transform: under scale(2), x = 5 moves the target
    // by 10.
    const Matrix mt = mul(m, {1.0, 0.0, 0.0, 1.0, x, y});
    // The target takes style, opacity and hiding from the use element, not from its own place in
    // the tree. A reference back to an ancestor ends at kMaxDepth or when the budget runs out.
    walk(w, target, mt, style, depth + 1, op, hidden);
    return;
  }
  if (tag == "image") {
    const double x = length_or_zero(el, "x");
    const double y = length_or_zero(el, "y");
    const double iw = length_or_zero(el, "width");
    const double ih = length_or_zero(el, "height");
    const Point p = apply(m, x, y);
    const Point q = apply(m, x + iw, y + ih);
    // A mirroring matrix swaps the corners: under scale(-1, 1), x = 10 and width 20 map to -10 and
    // -30, so the left edge becomes -30 and the width stays 20.
    const double x0 = std::min(p.x, q.x), y0 = std::min(p.y, q.y);
    const double x1 = std::max(p.x, q.x), y1 = std::max(p.y, q.y);
    mark(f.images, BoxMark{x0, y0, x1 - x0, y1 - y0});
    return;
  }
  if (tag == "text" || tag == "tspan" || tag == "textPath" || tag == "foreignObject") {
    const double x = length_or_zero(el, "x");
    const double y = length_or_zero(el, "y");
    const Point p = apply(m, x, y);
    // Its first characters, reading no further than those: each element passed on the way costs.
    w.spend(w.tree.first_chars(n, kTextChars, w.text));
    mark(f.texts, TextMark{p.x, p.y, w.text});
    // The children are not visited, so a tspan inside a text leaves no second mark.
    return;
  }
  if (!SHAPES.contains(tag)) return;

  ++f.shapes;
  // Refers to el and m of this call, so it must not be kept beyond it. A shape with no fill set
  // anywhere counts as filled black.
  ShapeVisit s{n,
               el,
               m,
               hidden,
               w.paints.lowered(style.v[Inherited::kFill], "black"),
               w.paints.lowered(style.v[Inherited::kStroke], "none"),
               false,
               false};
  s.filled = paints(*s.fill);
  s.stroked = paints(*s.stroke) && num(style.v[Inherited::kStrokeWidth], 1.0) > 0;
  if (s.stroked) ++f.strokes;
  // The opacity of an undrawn paint stays out: with fill-opacity 0.5, no stroke and stroke-opacity
  // 0.2, the smaller part is 0.5.
  const double fill_part = s.filled ? num(style.v[Inherited::kFillOpacity], 1.0) : 1.0;
  const double stroke_part = s.stroked ? num(style.v[Inherited::kStrokeOpacity], 1.0) : 1.0;
  const double alpha = op * std::min(fill_part, stroke_part);
  // An alpha near 0 or near 1 does not count by itself. A fill text like rgba(0,0,0,0.5) counts
  // whatever alpha is, while rgba(0,0,0,1) does not.
  if ((0.001 < alpha && alpha < 0.999) ||
      (s.fill->starts_with("rgba(") && !s.fill->ends_with(",1)")))
    ++f.transparency;

  measure_shape(w, s, shape_geometry(el, tag));
}

}  // namespace tavrel_cek::vector_svg::detail
