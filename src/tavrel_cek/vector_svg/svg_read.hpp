// The smallest SVG reading functions and the constants shared by the SVG reading and the
// measurer: local tag names, lengths in CSS pixels, numeric style values and affine transforms.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tavrel_cek/vector_svg/element.hpp"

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

// CSS pixels per unit, keyed by the lower-cased unit; a unit not listed counts 1.0.
inline constexpr std::array<std::pair<std::string_view, double>, 7> UNIT_PX{{
    {"px", 1.0},
    {"", 1.0},
    {"pt", 96.0 / 72},
    {"pc", 16.0},
    {"mm", 96 / 25.4},
    {"cm", 96 / 2.54},
    {"in", 96.0},
}};

// The most marks one marks list of the SVG facts holds.
inline constexpr std::size_t MAX_MARKS = 300;

struct Point {
  double x, y;
  bool operator==(const Point&) const = default;
};

// An affine matrix (a, b, c, d, e, f): (x, y) maps to (a·x + c·y + e, b·x + d·y + f).
using Matrix = std::array<double, 6>;
inline constexpr Matrix IDENT{1.0, 0.0, 0.0, 1.0, 0.0, 0.0};

// The matrix of a transform attribute's text (IDENT for none or empty text); functions it does
// not recognise are skipped. Throws support::ValueError for a rotate, skewX or skewY angle that
// is not finite.
Matrix parse_transform(std::string_view s);
Matrix parse_transform(const std::string_view* s);

namespace detail {

// The local name: the tag after the first "}", or the whole tag.
std::string_view tag(const Element& el);
std::string_view tag(std::string_view element_tag);

// A length in CSS pixels: nullopt for none, empty text, text that does not begin with a number,
// and a percentage without a nonzero reference. A malformed number part (1.2.3, a lone point)
// throws support::ValueError, quoting v: panjang "1.2.3" bukan angka.
std::optional<double> length(std::string_view v, std::optional<double> ref = std::nullopt);
std::optional<double> length(const std::string_view* v, std::optional<double> ref = std::nullopt);

// v in double quotes for a message, cut after its first 40 characters.
std::string quoted(std::string_view v);

// A numeric style value: a trailing "%" reads as hundredths; `def` when v is none or no number.
double num(std::string_view v, double def = 1.0);
double num(const std::string_view* v, double def = 1.0);

// The product m·n: mapping with it maps with n first, then with m.
Matrix mul(const Matrix& m, const Matrix& n);

// The point (x, y) mapped by m. Inline: every flattened point of a drawing goes through it.
inline Point apply(const Matrix& m, double x, double y) {
  const auto [a, b, c, d, e, f] = m;
  return {a * x + c * y + e, b * x + d * y + f};
}

}  // namespace detail

}  // namespace tavrel_cek::vector_svg
