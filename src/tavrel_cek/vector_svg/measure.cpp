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
#include "tavrel_cek/vector_svg/numbers.hpp"
#include "tavrel_cek/vector_svg/style.hpp"
#include "tavrel_cek/vector_svg/svg_read.hpp"
#include "tavrel_cek/vector_svg/walk.hpp"
#include "tavrel_cek/vector_svg/xml_tree.hpp"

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

}  // namespace

namespace detail {

SvgFacts measure_bytes(std::string_view bytes) {
  const XmlTree tree = parse_xml_borrowing(bytes);
  const Element* root = tree.get();
  if (!root || tag(*root) != "svg") throw support::ValueError("bukan file SVG");

  // Style sheets (those in the SVG namespace first), ids and gradients in one pass.
  const std::string svg_style = std::string(SVG_NS) + "style";
  CssRules rules, plain_rules;
  std::unordered_map<std::string_view, const Element*> ids;
  std::int64_t gradients = 0;
  size_t shape_elements = 0;
  for_each_element(*root, [&](const Element& e) {
    if (e.tag == svg_style || e.tag == "style") {
      CssRules sheet = parse_css(e.text);
      CssRules& to = e.tag == "style" ? plain_rules : rules;
      to.insert(to.end(), std::make_move_iterator(sheet.begin()),
                std::make_move_iterator(sheet.end()));
    }
    if (const std::string_view* id = e.get("id"); id && !id->empty()) ids[*id] = &e;
    std::string_view local = tag(e);
    if (local == "linearGradient" || local == "radialGradient" || local == "meshgradient")
      ++gradients;
    else if (SHAPES.contains(local))
      ++shape_elements;
  });
  rules.insert(rules.end(), std::make_move_iterator(plain_rules.begin()),
               std::make_move_iterator(plain_rules.end()));
  const CssIndex css(rules);

  const std::vector<double> vb = view_box(root->get("viewBox"));
  std::optional<double> width = length(root->get("width"));
  std::optional<double> height = length(root->get("height"));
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
  const double diag = hypot_cr(vw, vh);
  const double art_area = vw * vh;

  SvgFacts f;
  f.bytes = static_cast<std::int64_t>(bytes.size());
  f.artboard.x = vx;
  f.artboard.y = vy;
  f.artboard.w = vw;
  f.artboard.h = vh;
  f.artboard.px_w = nearest_integer(pw);
  f.artboard.px_h = nearest_integer(ph);
  f.artboard.mp = support::round_to(pw * ph / 1'000'000, 2);
  f.artboard.origin_zero = std::fabs(vx) < 1e-06 && std::fabs(vy) < 1e-06;
  f.gradients = gradients;

  constexpr double inf = std::numeric_limits<double>::infinity();
  WalkState w{.f = f,
              .root = *root,
              .css = css,
              .ids = ids,
              .vx = vx,
              .vy = vy,
              .vw = vw,
              .vh = vh,
              .diag = diag,
              .art_area = art_area,
              .art = Box{inf, inf, -inf, -inf},
              .seen_shapes = {},
              .texts = {},
              .paints = {},
              .work_left = kWorkFixed + kWorkPerByte * bytes.size(),
              .pts = {},
              .path = {}};
  w.seen_shapes.reserve(shape_elements);
  walk(w, *root, IDENT, Inherited{});
  w.seen_shapes.each_duplicate([&f](const BoxMark& box) { detail::mark(f.duplicates, box); });

  if (w.art.x0 < inf) {
    const Box& a = w.art;
    const double aw = (a.x1 - a.x0) * px_per_unit;
    const double ah = (a.y1 - a.y0) * px_per_unit;
    f.artwork =
        Artwork{a.x0, a.y0, a.x1 - a.x0, a.y1 - a.y0, support::round_to(aw * ah / 1'000'000, 2)};
  }
  return f;
}

}  // namespace detail

SvgFacts measure(const std::string& path) {
  return detail::measure_bytes(support::read_file(path));
}

}  // namespace tavrel_cek::vector_svg
