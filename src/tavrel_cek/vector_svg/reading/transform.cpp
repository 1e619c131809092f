/*
 * Folds the calls in a transform attribute's text into a single matrix. parse_transform scans left
 * to right: function_at recognises a name, detail::read_number collects the numbers between the
 * brackets, function_matrix builds that call's matrix, and detail::mul puts it on the right of the
 * product so far. The last call written therefore acts on a point first. Text that makes no call
 * is stepped over, but an infinite angle ends the parse with an exception.
 */
#include "tavrel_cek/vector_svg/reading/transform.hpp"

#include <cmath>
#include <numbers>
#include <string>
#include <string_view>

#include "support/errors.hpp"
#include "support/text.hpp"
#include "tavrel_cek/vector_svg/reading/numbers.hpp"

namespace tavrel_cek::vector_svg {

namespace {

constexpr double kDegToRad = std::numbers::pi / 180.0;

// cos, sin and tan of an infinite angle have no value.
void check_angle(double r, const char* function) {
  if (std::isinf(r))
    throw support::ValueError(std::string("sudut ") + function +
                              " pada transform terlalu besar untuk dihitung");
}

}  // namespace

namespace detail {

Matrix mul(const Matrix& m, const Matrix& n) {
  const auto [a, b, c, d, e, f] = m;
  const auto [A, B, C, D, E, F] = n;
  return {a * A + c * B, b * A + d * B,     a * C + c * D,
          b * C + d * D, a * E + c * F + e, b * E + d * F + f};
}

}  // namespace detail

namespace {

// The function names a transform list knows, each followed by white space and "(".
size_t function_at(std::string_view s, size_t i, int& kind) {
  // A name's place here is the kind that function_matrix switches on, so both must keep the same
  // order.
  static constexpr std::string_view kNames[] = {"matrix", "translate", "scale",
                                                "rotate", "skewX",     "skewY"};
  for (int k = 0; k < 6; ++k) {
    if (s.compare(i, kNames[k].size(), kNames[k]) == 0) {
      kind = k;
      return kNames[k].size();
    }
  }
  return 0;
}

Matrix function_matrix(int kind, const double* p, size_t n) {
  auto arg = [&](size_t k, double otherwise) { return n > k ? p[k] : otherwise; };
  switch (kind) {
    case 0:  // matrix
      return {p[0], p[1], p[2], p[3], p[4], p[5]};
    case 1:  // translate
      return {1.0, 0.0, 0.0, 1.0, arg(0, 0.0), arg(1, 0.0)};
    case 2: {  // scale
      double sx = arg(0, 1.0);
      // One number scales both axes: scale(2) gives sy = 2, not 1.
      double sy = n >= 2 ? p[1] : sx;
      return {sx, 0.0, 0.0, sy, 0.0, 0.0};
    }
    case 3: {  // rotate
      double r = arg(0, 0.0) * kDegToRad;
      check_angle(r, "rotate");
      double cr = std::cos(r), sr = std::sin(r);
      Matrix rot{cr, sr, -sr, cr, 0.0, 0.0};
      // Only exactly three numbers give a centre; it is moved to the origin and back around the
      // rotation, so rotate(90 10 0) leaves (10, 0) where it is.
      if (n != 3) return rot;
      return detail::mul(detail::mul({1.0, 0.0, 0.0, 1.0, p[1], p[2]}, rot),
                         {1.0, 0.0, 0.0, 1.0, -p[1], -p[2]});
    }
    case 4: {  // skewX
      double r = arg(0, 0.0) * kDegToRad;
      check_angle(r, "skewX");
      return {1.0, 0.0, std::tan(r), 1.0, 0.0, 0.0};
    }
    default: {  // skewY
      double r = arg(0, 0.0) * kDegToRad;
      check_angle(r, "skewY");
      return {1.0, std::tan(r), 0.0, 1.0, 0.0, 0.0};
    }
  }
}

}  // namespace

Matrix parse_transform(std::string_view s) {
  Matrix m = IDENT;
  // Every call needs a ")" after its "(": once none is left, nothing further can match.
  size_t close = s.find(')');
  size_t i = 0;
  while (close != std::string_view::npos && i < s.size()) {
    int kind = 0;
    size_t name_len = function_at(s, i, kind);
    if (name_len == 0) {
      ++i;
      continue;
    }
    size_t open = detail::skip_space(s, i + name_len);
    if (open >= s.size() || s[open] != '(') {
      ++i;
      continue;
    }
    // A ")" before this "(" cannot close it. Searching again only in that case spares a long text
    // a new search at each name.
    if (close < open) close = s.find(')', open);
    if (close == std::string_view::npos) break;
    std::string_view args = s.substr(open + 1, close - open - 1);

    // The first six numbers and how many there are; anything between them is skipped.
    double p[6] = {0, 0, 0, 0, 0, 0};
    size_t n = 0;
    for (size_t k = 0; k < args.size();) {
      double v = 0;
      const size_t end = detail::read_number(args, k, v);
      if (end == k) {
        support::next_code_point(args, k);
        continue;
      }
      if (n < 6) p[n] = v;
      // Numbers past the sixth are counted but not stored, so a matrix with seven is dropped
      // below, while translate just uses its first two.
      ++n;
      k = end;
    }
    i = close + 1;
    close = s.find(')', i);
    if (kind == 0 && n != 6) continue;
    // For translate(10) scale(2) the product is {2, 0, 0, 2, 10, 0}: x = 3 is doubled, then moved,
    // to 16.
    m = detail::mul(m, function_matrix(kind, p, n));
  }
  return m;
}

Matrix parse_transform(const std::string_view* s) {
  return s ? parse_transform(std::string_view(*s)) : IDENT;
}

}  // namespace tavrel_cek::vector_svg
