#include "tavrel_cek/vector_svg/measure.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "support/errors.hpp"
#include "support/files.hpp"
#include "support/numfmt.hpp"
#include "support/processors.hpp"
#include "support/text.hpp"
#include "tavrel_cek/vector_svg/reading/names.hpp"
#include "tavrel_cek/vector_svg/reading/numbers.hpp"
#include "tavrel_cek/vector_svg/reading/style.hpp"
#include "tavrel_cek/vector_svg/reading/transform.hpp"
#include "tavrel_cek/vector_svg/reading/units.hpp"
#include "tavrel_cek/vector_svg/reading/xml_tree.hpp"
#include "tavrel_cek/vector_svg/walk/ids.hpp"
#include "tavrel_cek/vector_svg/walk/paths_ahead.hpp"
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

// The root's artboard: the viewBox, the size in pixels and what the checks derive from them.
struct Artboard {
  double vx = 0.0, vy = 0.0, vw = 0.0, vh = 0.0, pw = 0.0, ph = 0.0;
  double px_per_unit = 0.0, diag = 0.0, art_area = 0.0;
};

Artboard artboard(const Element& svg) {
  const std::vector<double> vb = view_box(svg.get("viewBox"));
  std::optional<double> width = detail::length(svg.get("width"));
  std::optional<double> height = detail::length(svg.get("height"));
  Artboard a;
  if (vb.size() == 4 && vb[2] > 0 && vb[3] > 0) {
    a.vx = vb[0];
    a.vy = vb[1];
    a.vw = vb[2];
    a.vh = vb[3];
    if (none_or_zero(width)) width = a.vw;
    if (none_or_zero(height)) height = a.vh;
  } else {
    a.vw = none_or_zero(width) ? 0.0 : *width;
    a.vh = none_or_zero(height) ? 0.0 : *height;
  }
  if (a.vw == 0 || a.vh == 0) throw support::ValueError(kNoSize);
  // Past the refusal both sizes are set: a missing one would have left vw or vh at 0.
  a.pw = *width;
  a.ph = *height;

  const double scale2 = (a.pw / a.vw) * (a.ph / a.vh);
  if (scale2 < 0)
    throw support::ValueError(
        "skala artboard tidak bisa dihitung: salah satu dari width dan height negatif");
  a.px_per_unit = std::sqrt(scale2);
  a.diag = detail::hypot_cr(a.vw, a.vh);
  a.art_area = a.vw * a.vh;
  return a;
}

// What the measurement needs of every element besides the walk, gathered while the document is
// parsed: the style elements (those in the SVG namespace apart), the ids in document order and
// the gradient and shape counts. And the paths, handed over to be measured ahead with the matrix
// their ancestors give them.
class Gathered final : public ElementSink {
 public:
  explicit Gathered(const detail::ShapeBatching& batching) : batching_(batching) {}

  void started(XmlTree::Node n, const Element& el) override {
    if (batching_.ahead) ahead_started(n, el);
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

  void ended() override {
    if (open_.empty()) return;
    const Open o = open_.back();
    open_.pop_back();
    // A matrix of its own that no path took is let go: a drawing may give every shape one.
    if (o.own && !o.kept->used && &kept_.back() == o.kept) kept_.pop_back();
  }
  void abandoned() override { ahead.stop(); }

  std::vector<XmlTree::Node> svg_styles, plain_styles;
  std::vector<std::pair<std::string_view, XmlTree::Node>> ids;
  std::int64_t gradients = 0;
  size_t shapes = 0;
  detail::PathsAhead ahead;

 private:
  // The matrix of each open element, as the walk makes it from the root down; none below an
  // element whose transform it cannot read.
  void ahead_started(XmlTree::Node n, const Element& el) {
    if (root_seen_ && !ahead.begun()) return;
    Kept* parent = &ident_;
    if (!root_seen_) {
      root_seen_ = true;
      // The walk refuses a root that is no svg element or has no artboard: nothing to measure.
      if (detail::tag(el.tag) != "svg") return;
      try {
        const Artboard a = artboard(el);
        const unsigned cores = support::usable_processors();
        if (cores < 2) return;
        ahead.begin(a.diag, a.art_area,
                    {batching_.ahead_paths, batching_.ahead_bytes, std::min(cores - 1, 3u),
                     batching_.ahead_every_path});
      } catch (...) {
        return;
      }
    } else {
      parent = open_.back().kept;
    }
    Open o{nullptr, false};
    if (parent) {
      try {
        const Matrix own = detail::mul(parent->m, parse_transform(el.get("transform")));
        if (std::memcmp(own.data(), parent->m.data(), sizeof own) == 0) {
          o.kept = parent;
        } else {
          kept_.push_back({own, false});
          o = {&kept_.back(), true};
        }
      } catch (...) {
        // The walk fails on this transform, if it ever reaches it.
      }
    }
    open_.push_back(o);
    if (o.kept && detail::tag(el.tag) == "path")
      if (const std::string_view* d = el.get("d"); d && !d->empty()) {
        o.kept->used = true;
        ahead.add(n, &o.kept->m, *d);
      }
  }

  struct Kept {
    Matrix m;
    bool used;  // by a path handed over, which keeps pointing to it
  };
  struct Open {
    Kept* kept;  // null when unknown
    bool own;    // made for this element
  };
  const detail::ShapeBatching batching_;
  bool root_seen_ = false;
  Kept ident_{IDENT, true};
  std::vector<Open> open_;
  std::deque<Kept> kept_;  // the matrices that differ from their parent's
  const std::string svg_style_ = std::string(SVG_NS) + "style";
};

// The measurement of a parsed document of `bytes` bytes.
SvgFacts measure_tree(const XmlTree& tree, Gathered& g, size_t bytes,
                      const detail::ShapeBatching& batching) {
  // The helpers look at the tree: they are done before it goes.
  struct StopAhead {
    detail::PathsAhead& ahead;
    ~StopAhead() { ahead.stop(); }
  } stop_ahead{g.ahead};
  g.ahead.parsed();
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
  const Artboard board = artboard(tree.read(root, root_attrs));
  const double vx = board.vx, vy = board.vy, vw = board.vw, vh = board.vh;
  const double pw = board.pw, ph = board.ph;
  const double px_per_unit = board.px_per_unit, diag = board.diag, art_area = board.art_area;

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
  detail::ShapeQueue shapes(diag, art_area, batching, &g.ahead);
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

// The measurement of a document whose bytes are all in memory: parsed in pieces where `pieces`
// says so and the document allows, else by parse_whole(sink). let_go() is called once the bytes
// are no longer needed.
template <class ParseWhole, class LetGo>
SvgFacts measure_in_memory(std::string_view bytes, const detail::ShapeBatching& batching,
                           const XmlPieces& pieces, ParseWhole parse_whole, LetGo let_go) {
  if (pieces.threads) {
    Gathered g(batching);
    if (std::optional<XmlTree> tree = parse_xml_in_pieces(bytes, &g, pieces)) {
      let_go();
      return measure_tree(*tree, g, bytes.size(), batching);
    }
  }
  Gathered g(batching);
  const XmlTree tree = parse_whole(g);
  return measure_tree(tree, g, bytes.size(), batching);
}

}  // namespace

namespace detail {

SvgFacts measure_bytes(std::string_view bytes) {
  return measure_bytes(bytes, ShapeQueue::batching_for(bytes.size()), xml_pieces_for(bytes.size()));
}

SvgFacts measure_bytes(std::string_view bytes, const ShapeBatching& batching) {
  return measure_bytes(bytes, batching, {});
}

SvgFacts measure_bytes(std::string_view bytes, const ShapeBatching& batching,
                       const XmlPieces& pieces) {
  return measure_in_memory(
      bytes, batching, pieces, [bytes](Gathered& g) { return parse_xml(bytes, &g); }, [] {});
}

}  // namespace detail

SvgFacts measure(const std::string& path) {
  support::FileReader file(path);
  const std::int64_t hint = file.size_hint();
  const std::uint64_t expected = hint > 0 ? static_cast<std::uint64_t>(hint) : 0;
  // A large document is read whole and parsed in pieces side by side.
  const XmlPieces pieces = xml_pieces_for(expected);
  if (pieces.threads) {
    size_t size = 0;
    std::unique_ptr<char[]> bytes = file.read_all(std::min(support::usable_processors(), 8u), size);
    // The whole parse lets the bytes go once Expat has its copy.
    return measure_in_memory(
        std::string_view(bytes.get(), size), detail::ShapeQueue::batching_for(size), pieces,
        [&](Gathered& g) { return parse_xml_taking(std::move(bytes), size, &g); },
        [&] { bytes.reset(); });
  }
  // Else the file is read straight into the parser's buffer; the tree keeps what it needs.
  // How the shapes are measured depends on the size, known only once the file is read; what is
  // measured ahead does not.
  Gathered g(detail::ShapeQueue::batching_for(expected));
  std::uint64_t size = 0;
  const XmlTree tree = parse_xml_file(file, &g, size);
  return measure_tree(tree, g, static_cast<size_t>(size), detail::ShapeQueue::batching_for(size));
}

}  // namespace tavrel_cek::vector_svg
