// An element's own style as a whole map, found by walking the rule list: the reference form that
// the tests hold the product's own_style_view (over the rule index, only the keys the walk reads)
// against.
#pragma once

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "support/text.hpp"
#include "tavrel_cek/vector_svg/reading/element.hpp"
#include "tavrel_cek/vector_svg/reading/style.hpp"

namespace tavrel_cek::vector_svg::testing {

inline constexpr std::array<std::string_view, 12> kPresentation = {
    "fill",       "stroke",       "opacity", "fill-opacity", "stroke-opacity", "display",
    "visibility", "stroke-width", "filter",  "mask",         "clip-path",      "mix-blend-mode"};

inline void copy_into(const PropertyMap& from, PropertyMap& to) {
  for (const auto& [k, v] : from) to.insert_or_assign(k, v);
}

// The merged declarations of the rules whose selector is exactly `tag`, "." and one of the
// element's class names, or "#" and its id; type rules first, then class rules, then id rules,
// each in list order, a later one replacing an earlier value.
inline PropertyMap css_for(const Element& el, std::string_view tag, const CssRules& rules) {
  PropertyMap out;
  std::vector<std::string_view> classes;
  if (const std::string_view* c = el.get("class")) classes = support::split_ws(*c);
  const std::string_view* id = el.get("id");
  for (const CssRule& r : rules)
    if (r.selector == tag) copy_into(*r.props, out);
  for (const CssRule& r : rules)
    if (r.selector[0] == '.' && std::find(classes.begin(), classes.end(),
                                          std::string_view(r.selector).substr(1)) != classes.end())
      copy_into(*r.props, out);
  if (id)
    for (const CssRule& r : rules)
      if (r.selector[0] == '#' && std::string_view(r.selector).substr(1) == *id)
        copy_into(*r.props, out);
  return out;
}

// The element's own style: its presentation attributes (trimmed), then the matching rules, then
// its style attribute (split at ";", each piece with a ":" a name, trimmed and lower-cased, and a
// trimmed value), each layer replacing the values of the one before.
inline PropertyMap own_style(const Element& el, std::string_view tag, const CssRules& rules) {
  PropertyMap out;
  for (std::string_view name : kPresentation)
    if (const std::string_view* v = el.get(name))
      out.insert_or_assign(std::string(name), std::string(support::trim(*v)));
  copy_into(css_for(el, tag, rules), out);
  if (const std::string_view* style = el.get("style")) {
    std::string_view body = *style;
    for (size_t start = 0;;) {
      const size_t end = body.find(';', start);
      const std::string_view piece = body.substr(start, end == body.npos ? end : end - start);
      if (const size_t colon = piece.find(':'); colon != piece.npos)
        out.insert_or_assign(support::lower(support::trim(piece.substr(0, colon))),
                             std::string(support::trim(piece.substr(colon + 1))));
      if (end == body.npos) break;
      start = end + 1;
    }
  }
  return out;
}

// The entries of a whole own style that own_style_view keeps.
inline PropertyMap view_keys_of(const PropertyMap& style) {
  PropertyMap out;
  for (std::string_view name : detail::OwnStyleView::kNames)
    if (auto it = style.find(name); it != style.end()) out.insert(*it);
  return out;
}

// An own style view as a map of its entries.
inline PropertyMap map_of(const detail::OwnStyleView& view) {
  PropertyMap out;
  for (unsigned k = 0; k < detail::OwnStyleView::kCount; ++k)
    if (const std::string_view* v = view.get(static_cast<detail::OwnStyleView::Key>(k)))
      out.emplace(std::string(detail::OwnStyleView::kNames[k]), std::string(*v));
  return out;
}

}  // namespace tavrel_cek::vector_svg::testing
