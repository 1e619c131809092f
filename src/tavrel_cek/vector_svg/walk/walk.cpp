#include "tavrel_cek/vector_svg/walk/walk.hpp"

#include <algorithm>

#include "tavrel_cek/vector_svg/reading/names.hpp"
#include "tavrel_cek/vector_svg/reading/numbers.hpp"
#include "tavrel_cek/vector_svg/reading/shapes.hpp"
#include "tavrel_cek/vector_svg/reading/style.hpp"
#include "tavrel_cek/vector_svg/reading/units.hpp"
#include "tavrel_cek/vector_svg/walk/shape_checks.hpp"

namespace tavrel_cek::vector_svg::detail {

namespace {

// How many characters of a text element its mark quotes.
constexpr size_t kTextChars = 40;
// An opacity at or below this hides an element; a shape whose alpha lies strictly between this
// and kOpaque is partly transparent.
constexpr double kInvisible = 0.001;
constexpr double kOpaque = 0.999;
// Every unit of work past kVisitCost covers this many attribute bytes of the element.
constexpr std::uint64_t kAttributeBytesPerUnit = 16;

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

double length_or_zero(const Element& el, std::string_view name) {
  return length(el.get(name)).value_or(0.0);
}

std::uint64_t attribute_bytes(const Element& el) {
  std::uint64_t n = 0;
  for (const auto& [k, v] : el.attrs) n += k.size() + v.size();
  return n;
}

}  // namespace

void walk(WalkState& w, XmlTree::Node n, const Matrix& given, const Inherited& inherited, int depth,
          double opacity, bool hidden_parent) {
  w.spend(1);
  const std::string_view tag = detail::tag(w.tree.tag(n));
  if (NON_RENDERED.contains(tag) || depth > kMaxDepth) return;
  XmlTree::Node first_child;
  const Element el = w.tree.read(n, w.attrs[static_cast<size_t>(depth)], &first_child);
  // Reading the style and the transform costs about as much as the attributes are long.
  w.spend(kVisitCost + attribute_bytes(el) / kAttributeBytesPerUnit);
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
                      is(visibility, "hidden") || is(visibility, "collapse") || op <= kInvisible;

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
    const Matrix mt = mul(m, {1.0, 0.0, 0.0, 1.0, x, y});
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
    return;
  }
  if (!SHAPES.contains(tag)) return;

  ++f.shapes;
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
  const double fill_part = s.filled ? num(style.v[Inherited::kFillOpacity], 1.0) : 1.0;
  const double stroke_part = s.stroked ? num(style.v[Inherited::kStrokeOpacity], 1.0) : 1.0;
  const double alpha = op * std::min(fill_part, stroke_part);
  if ((kInvisible < alpha && alpha < kOpaque) ||
      (s.fill->starts_with("rgba(") && !s.fill->ends_with(",1)")))
    ++f.transparency;

  measure_shape(w, s, shape_geometry(el, tag));
}

}  // namespace tavrel_cek::vector_svg::detail
