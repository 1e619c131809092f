#include "tavrel_cek/vector_svg/measure.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

#include "support/errors.hpp"
#include "support/files.hpp"
#include "support/numfmt.hpp"
#include "support/text.hpp"
#include "tavrel_cek/vector_svg/reading/names.hpp"
#include "tavrel_cek/vector_svg/reading/numbers.hpp"
#include "tavrel_cek/vector_svg/reading/style.hpp"
#include "tavrel_cek/vector_svg/reading/transform.hpp"
#include "tavrel_cek/vector_svg/reading/units.hpp"
#include "tavrel_cek/vector_svg/reading/xml_tree.hpp"
#include "tavrel_cek/vector_svg/walk/ids.hpp"
#include "tavrel_cek/vector_svg/walk/shape_checks.hpp"
#include "tavrel_cek/vector_svg/walk/state.hpp"
#include "tavrel_cek/vector_svg/walk/walk.hpp"

namespace tavrel_cek::vector_svg {

namespace {

constexpr const char* kNoSize =
    "ukuran artboard tidak terbaca (tidak ada viewBox, width atau height)";

// The work bound of one walk, in the units the walk counts (about 80 ns each): 1 for every element
// it reaches, kVisitCost and a unit per 16 attribute bytes for every element it visits, one per
// flattened point of a shape and one per element read for a text. Without use references each
// element is visited once, which costs at most about 4 units per byte of the document (a file of
// nothing but "<circle r='1'/>"; real drawings need 0.15 to 0.4), so no such document comes near
// 8 units a byte. References may add 16 million units more (about a million element visits, a
// second or so) before the measurement is refused.
constexpr std::uint64_t kWorkFixed = 16'000'000;
constexpr std::uint64_t kWorkPerByte = 8;

// An artboard whose viewBox starts closer to 0 than this on both axes starts at the origin.
constexpr double kOriginTolerance = 1e-06;
constexpr double kPixelsPerMegapixel = 1'000'000;

// The viewBox items: split at runs of white space and commas, each read as a decimal number.
std::vector<double> view_box(const std::string_view* attr) {
  std::vector<double> vb;
  if (!attr) return vb;
  std::string_view s = support::trim(*attr);
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i, next = i;
    // An item runs up to the first comma or white space.
    while (i < s.size()) {
      next = i;
      char32_t cp = support::next_code_point(s, next);
      if (cp == ',' || support::is_space(cp)) break;
      i = next;
    }
    if (i > start) {
      std::string_view item = s.substr(start, i - start);
      std::optional<double> v = detail::parse_float(item);
      if (!v)
        throw support::ValueError("viewBox berisi " + detail::quoted(item) + " yang bukan angka");
      vb.push_back(*v);
    }
    if (i < s.size()) i = next;
  }
  return vb;
}

// The nearest integer of an artboard size in pixels, as a double; an infinity or NaN has none.
double nearest_integer(double v) {
  if (std::isnan(v)) throw support::ValueError("ukuran artboard bukan angka");
  if (std::isinf(v)) throw support::OverflowError("ukuran artboard terlalu besar untuk dihitung");
  return support::round_half_even(v);
}

bool none_or_zero(const std::optional<double>& v) {
  return !v || *v == 0;
}

// What the measurement needs of every element besides the walk, gathered while the document is
// parsed: the style elements (those in the SVG namespace apart), the ids in document order and
// the gradient and shape counts.
class Gathered final : public ElementSink {
 public:
  void started(XmlTree::Node n, const Element& el) override {
    if (el.tag == svg_style_)
      svg_styles.push_back(n);
    else if (el.tag == "style")
      plain_styles.push_back(n);
    if (const std::string_view* id = el.get("id"); id && !id->empty()) ids.emplace_back(*id, n);
    const std::string_view local = detail::tag(el.tag);
    if (local == "linearGradient" || local == "radialGradient" || local == "meshgradient")
      ++gradients;
    else if (SHAPES.contains(local))
      ++shapes;
  }

  std::vector<XmlTree::Node> svg_styles, plain_styles;
  std::vector<std::pair<std::string_view, XmlTree::Node>> ids;
  std::int64_t gradients = 0;
  size_t shapes = 0;

 private:
  const std::string svg_style_ = std::string(SVG_NS) + "style";
};

// The measurement of a parsed document of `bytes` bytes.
SvgFacts measure_tree(const XmlTree& tree, Gathered& g, size_t bytes,
                      const detail::ShapeBatching& batching) {
  const XmlTree::Node root = tree.root();
  if (!root || detail::tag(tree.tag(root)) != "svg") throw support::ValueError("bukan file SVG");

  // The style sheets of the SVG namespace come first, each group in document order.
  CssRules rules;
  for (const auto* styles : {&g.svg_styles, &g.plain_styles})
    for (XmlTree::Node e : *styles) {
      CssRules sheet = detail::parse_css(tree.text(e));
      rules.insert(rules.end(), std::make_move_iterator(sheet.begin()),
                   std::make_move_iterator(sheet.end()));
    }
  const CssIndex css(rules);
  detail::IdTable ids(tree);
  ids.reserve(g.ids.size());
  for (const auto& [id, e] : g.ids) ids.put(id, e);
  std::vector<std::pair<std::string_view, XmlTree::Node>>().swap(g.ids);
  const std::int64_t gradients = g.gradients;
  const size_t shape_elements = g.shapes;

  std::vector<Element::Attribute> root_attrs;
  const Element svg = tree.read(root, root_attrs);
  const std::vector<double> vb = view_box(svg.get("viewBox"));
  std::optional<double> width = detail::length(svg.get("width"));
  std::optional<double> height = detail::length(svg.get("height"));
  double vx = 0.0, vy = 0.0, vw = 0.0, vh = 0.0;
  if (vb.size() == 4 && vb[2] > 0 && vb[3] > 0) {
    vx = vb[0];
    vy = vb[1];
    vw = vb[2];
    vh = vb[3];
    if (none_or_zero(width)) width = vw;
    if (none_or_zero(height)) height = vh;
  } else {
    vw = none_or_zero(width) ? 0.0 : *width;
    vh = none_or_zero(height) ? 0.0 : *height;
  }
  if (vw == 0 || vh == 0) throw support::ValueError(kNoSize);
  // Past the refusal both sizes are set: a missing one would have left vw or vh at 0.
  const double pw = *width, ph = *height;

  const double scale2 = (pw / vw) * (ph / vh);
  if (scale2 < 0)
    throw support::ValueError(
        "skala artboard tidak bisa dihitung: salah satu dari width dan height negatif");
  const double px_per_unit = std::sqrt(scale2);
  const double diag = detail::hypot_cr(vw, vh);
  const double art_area = vw * vh;

  SvgFacts f;
  f.bytes = static_cast<std::int64_t>(bytes);
  f.artboard.x = vx;
  f.artboard.y = vy;
  f.artboard.w = vw;
  f.artboard.h = vh;
  f.artboard.px_w = nearest_integer(pw);
  f.artboard.px_h = nearest_integer(ph);
  f.artboard.mp = support::round_to(pw * ph / kPixelsPerMegapixel, 2);
  f.artboard.origin_zero = std::fabs(vx) < kOriginTolerance && std::fabs(vy) < kOriginTolerance;
  f.gradients = gradients;

  constexpr double inf = std::numeric_limits<double>::infinity();
  detail::ShapeQueue shapes(diag, art_area, batching);
  detail::WalkState w{.f = f,
                      .tree = tree,
                      .root = root,
                      .css = css,
                      .ids = ids,
                      .vx = vx,
                      .vy = vy,
                      .vw = vw,
                      .vh = vh,
                      .diag = diag,
                      .art_area = art_area,
                      .art = detail::Box{inf, inf, -inf, -inf},
                      .duplicates = detail::Duplicates(tree),
                      .paints = {},
                      .work_left = kWorkFixed + kWorkPerByte * bytes,
                      .shapes = shapes,
                      .attrs = {},
                      .text = {}};
  w.duplicates.reserve(shape_elements);
  try {
    detail::walk(w, root, IDENT, detail::Inherited{});
  } catch (...) {
    // The shapes met before the fault come first: one of them may fail the measurement sooner.
    shapes.finish(w);
    throw;
  }
  shapes.finish(w);

  if (w.art.x0 < inf) {
    const detail::Box& a = w.art;
    const double aw = (a.x1 - a.x0) * px_per_unit;
    const double ah = (a.y1 - a.y0) * px_per_unit;
    f.artwork = Artwork{a.x0, a.y0, a.x1 - a.x0, a.y1 - a.y0,
                        support::round_to(aw * ah / kPixelsPerMegapixel, 2)};
  }
  return f;
}

}  // namespace

namespace detail {

SvgFacts measure_bytes(std::string_view bytes) {
  return measure_bytes(bytes, ShapeQueue::batching_for(bytes.size()));
}

SvgFacts measure_bytes(std::string_view bytes, const ShapeBatching& batching) {
  Gathered g;
  const XmlTree tree = parse_xml(bytes, &g);
  return measure_tree(tree, g, bytes.size(), batching);
}

}  // namespace detail

SvgFacts measure(const std::string& path) {
  // The file is read straight into the parser's buffer; the tree keeps what it needs.
  support::FileReader file(path);
  Gathered g;
  std::uint64_t size = 0;
  const XmlTree tree = parse_xml_file(file, &g, size);
  return measure_tree(tree, g, static_cast<size_t>(size), detail::ShapeQueue::batching_for(size));
}

}  // namespace tavrel_cek::vector_svg
