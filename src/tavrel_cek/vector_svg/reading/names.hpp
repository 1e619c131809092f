// The names the measurer knows: the namespaces of tags and attributes in the element-tree form,
// the local name of a tag, and the fixed sets of local names that decide how an element is
// visited and which style entries its children receive.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace tavrel_cek::vector_svg {

// A fixed set of names, for membership tests only; letter case counts.
template <size_t N>
struct NameSet {
  std::array<std::string_view, N> names;
  constexpr bool contains(std::string_view name) const {
    // The first letter first: most names differ there, and need no call to compare the rest.
    for (std::string_view n : names)
      if (n.size() == name.size() && (n.empty() || n[0] == name[0]) && n == name) return true;
    return false;
  }
};

inline constexpr std::string_view SVG_NS = "{http://www.w3.org/2000/svg}";
inline constexpr std::string_view XLINK = "{http://www.w3.org/1999/xlink}href";

// Elements whose subtree is never visited in place.
inline constexpr NameSet<14> NON_RENDERED{{"defs", "symbol", "marker", "pattern", "mask",
                                           "clipPath", "filter", "linearGradient", "radialGradient",
                                           "style", "script", "metadata", "title", "desc"}};
// Elements measured as shapes.
inline constexpr NameSet<7> SHAPES{
    {"path", "rect", "circle", "ellipse", "line", "polyline", "polygon"}};
// Properties of an element's own style that its children receive.
inline constexpr NameSet<6> INHERITED{
    {"fill", "stroke", "stroke-width", "fill-opacity", "stroke-opacity", "visibility"}};

namespace detail {

// The local name: the tag after the first "}", or the whole tag.
constexpr std::string_view tag(std::string_view element_tag) {
  const size_t b = element_tag.find('}');
  return b == std::string_view::npos ? element_tag : element_tag.substr(b + 1);
}

}  // namespace detail

}  // namespace tavrel_cek::vector_svg
