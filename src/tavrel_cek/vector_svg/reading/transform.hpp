// Affine transforms: the matrix of a transform attribute, and the products and mappings the walk
// makes with them.
#pragma once

#include <array>
#include <string_view>

#include "tavrel_cek/vector_svg/reading/point.hpp"

namespace tavrel_cek::vector_svg {

// An affine matrix (a, b, c, d, e, f): (x, y) maps to (a·x + c·y + e, b·x + d·y + f).
using Matrix = std::array<double, 6>;
inline constexpr Matrix IDENT{1.0, 0.0, 0.0, 1.0, 0.0, 0.0};

// The matrix of a transform attribute's text (IDENT for none or empty text); functions it does
// not recognise are skipped. Throws support::ValueError for a rotate, skewX or skewY angle that
// is not finite.
Matrix parse_transform(std::string_view s);
Matrix parse_transform(const std::string_view* s);

namespace detail {

// The product m·n: mapping with it maps with n first, then with m.
Matrix mul(const Matrix& m, const Matrix& n);

// The point (x, y) mapped by m. Inline: every flattened point of a drawing goes through it.
inline Point apply(const Matrix& m, double x, double y) {
  const auto [a, b, c, d, e, f] = m;
  return {a * x + c * y + e, b * x + d * y + f};
}

}  // namespace detail

}  // namespace tavrel_cek::vector_svg
