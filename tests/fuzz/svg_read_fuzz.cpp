// libFuzzer entry for the SVG reading functions: any bytes given to the path parser, the
// transform reader, the length reader, the style-sheet reader and the shape reader must give a
// result or one of the errors each of them names, and the results must keep their invariants;
// an element's own style over the rule index must equal the one found by walking the rule list.
// Run: scripts/fuzz SECONDS svg_read
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/errors.hpp"
#include "tavrel_cek/vector_svg/reading/numbers.hpp"
#include "tavrel_cek/vector_svg/reading/style.hpp"
#include "tavrel_cek/vector_svg/reading/style_reference.hpp"
#include "tavrel_cek/vector_svg/reading/subpaths.hpp"
#include "tavrel_cek/vector_svg/reading/transform.hpp"
#include "tavrel_cek/vector_svg/reading/units.hpp"

namespace {

using namespace tavrel_cek::vector_svg;
using testing::Subpath;

void check(bool ok) {
  if (!ok) std::abort();
}

void check_subpaths(const std::vector<Subpath>& subs) {
  for (const Subpath& s : subs) {
    check(!s.pts.empty() && !s.anchors.empty());
    check(s.segs.size() + 1 == s.anchors.size());
    check(s.pts.size() >= s.anchors.size());
  }
}

template <typename F>
void expect_only(F f, std::initializer_list<std::string_view> kinds) {
  try {
    f();
  } catch (const support::Error& e) {
    for (std::string_view k : kinds)
      if (e.kind() == k) return;
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);

  expect_only([&] { check_subpaths(testing::parse_path(in)); },
              {"OverflowError", "ZeroDivisionError"});
  expect_only(
      [&] {
        try {
          parse_transform(in);
        } catch (const support::ValueError& e) {
          check(e.message().starts_with("sudut "));
          throw;
        }
      },
      {"ValueError"});
  expect_only([&] { detail::length(in); }, {"ValueError"});
  detail::num(in);

  CssRules rules = detail::parse_css(in);
  for (const CssRule& r : rules) check(!r.selector.empty() && r.props);

  // The same bytes as the attributes of each shape, and styled against the rules they make.
  static const char* const kTags[] = {"rect",     "circle",  "ellipse", "line",
                                      "polyline", "polygon", "path"};
  std::string text(in);
  static const char* const kNames[] = {"x",  "y",     "width", "height", "cx",  "cy", "r",
                                       "rx", "ry",    "x1",    "y1",     "x2",  "y2", "points",
                                       "d",  "class", "id",    "style",  "fill"};
  Element::Attribute attrs[std::size(kNames)];
  for (size_t k = 0; k < std::size(kNames); ++k) attrs[k] = {kNames[k], text};
  for (const char* tag : kTags) {
    Element el;
    el.tag = tag;
    el.attrs = attrs;
    expect_only([&] { check_subpaths(testing::shape_subpaths(el, tag)); },
                {"ValueError", "OverflowError", "ZeroDivisionError"});
    const CssIndex index(rules);
    detail::OwnStyleView view;
    detail::own_style_view(el, tag, index, view);
    check(testing::map_of(view) == testing::view_keys_of(testing::own_style(el, tag, rules)));
  }
  return 0;
}
