/*
 * Turns SVG attribute text into numbers: lengths, plain or percent values, and transform lists
 * folded into one matrix. The readers share no mutable state and differ in how they treat bad
 * input. A length with no number gives no value but throws when its number cannot be parsed, a
 * plain number falls back to the caller's default, and a transform list skips what it does not
 * recognise. Overloads taking a pointer treat null as an absent attribute and otherwise forward to
 * the text versions.
 */
#include "tavrel_cek/vector_svg/svg_read.hpp"

#include <cmath>
#include <numbers>

#include "support/errors.hpp"
#include "support/text.hpp"
#include "tavrel_cek/vector_svg/numbers.hpp"

namespace tavrel_cek::vector_svg {

namespace {

constexpr double kDegToRad = std::numbers::pi / 180.0;

// Needs i < s.size(). next is set past the character even when it is not a space, so callers must
// move on only when the result is true.
bool is_space_at(std::string_view s, size_t i, size_t& next) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    next = i + 1;
    return support::is_space(c);
  }
  next = i;
  return support::is_space(support::next_code_point(s, next));
}

size_t skip_space(std::string_view s, size_t i) {
  size_t next = i;
  while (i < s.size() && is_space_at(s, i, next)) i = next;
  return i;
}

// A letter of a length's unit: a to z in either case, "%", and the four other letters that match
// [a-z] when letter case is ignored (dotted and dotless i, long s, the Kelvin sign).
size_t unit_char_at(std::string_view s, size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '%' ? 1 : 0;
  size_t j = i;
  char32_t cp = support::next_code_point(s, j);
  return cp == 0x130 || cp == 0x131 || cp == 0x17F || cp == 0x212A ? j - i : 0;
}

// Expects lower case. A unit missing from the table counts as factor 1, so an unknown suffix
// leaves the number unchanged instead of failing.
double unit_factor(std::string_view lowered) {
  for (const auto& [unit, factor] : UNIT_PX)
    if (unit == lowered) return factor;
  return 1.0;
}

// cos, sin and tan of an infinite angle have no value.
void check_angle(double r, const char* function) {
  if (std::isinf(r))
    throw support::ValueError(std::string("sudut ") + function +
                              " pada transform terlalu besar untuk dihitung");
}

}  // namespace

namespace detail {

// "{ns}rect" gives "rect", and a name without a brace comes back whole. The result views the
// argument's characters and must not outlive them.
std::string_view tag(std::string_view t) {
  size_t b = t.find('}');
  return b == std::string_view::npos ? t : t.substr(b + 1);
}

std::string_view tag(const Element& el) {
  return tag(std::string_view(el.tag));
}

// Reads optional space, a number, optional space and a unit; whatever follows the unit is ignored.
// "50%" with ref 200 gives 50 / 100 * 200 = 100, while a percentage with a missing or zero ref has
// no value.
std::optional<double> length(std::string_view v, std::optional<double> ref) {
  if (v.empty()) return std::nullopt;
  size_t p = skip_space(v, 0);
  size_t num_begin = p;
  if (p < v.size() && (v[p] == '+' || v[p] == '-')) ++p;
  size_t body = p;
  // Takes any run of digits and dots, even "1.2.3", and leaves the verdict to parse_float, whose
  // refusal becomes the ValueError below.
  while (p < v.size()) {
    if (v[p] == '.') {
      ++p;
    } else if (size_t n = digit_at(v, p)) {
      p += n;
    } else {
      break;
    }
  }
  if (p == body) return std::nullopt;
  // An "e" belongs to the number only when a digit follows it, after an optional sign. "1e3" is
  // therefore one number, but in "2em" the number is "2" and the unit "em".
  if (p < v.size() && (v[p] == 'e' || v[p] == 'E')) {
    size_t q = p + 1;
    if (q < v.size() && (v[q] == '+' || v[q] == '-')) ++q;
    if (digit_at(v, q)) {
      while (size_t n = digit_at(v, q)) q += n;
      p = q;
    }
  }
  std::string_view number = v.substr(num_begin, p - num_begin);
  p = skip_space(v, p);
  size_t unit_begin = p;
  while (p < v.size())
    if (size_t n = unit_char_at(v, p))
      p += n;
    else
      break;
  std::string_view unit = v.substr(unit_begin, p - unit_begin);

  std::optional<double> value = parse_float(number);
  if (!value) throw support::ValueError("panjang " + quoted(v) + " bukan angka");
  // Only ASCII units can name a table entry or the percent sign.
  std::string lowered = support::is_ascii(unit) ? support::ascii_lower(unit) : std::string("?");
  if (lowered == "%") {
    if (ref && *ref != 0) return *value / 100 * *ref;
    return std::nullopt;
  }
  return *value * unit_factor(lowered);
}

// Cuts by code points, not bytes, so a long value in an error message never ends in the middle of
// a UTF-8 sequence. The ellipsis appears only if something was cut.
std::string quoted(std::string_view v) {
  constexpr size_t kChars = 40;
  size_t i = 0, n = 0;
  while (i < v.size() && n < kChars) {
    support::next_code_point(v, i);
    ++n;
  }
  std::string out = "\"";
  out.append(v.substr(0, i));
  if (i < v.size()) out += "\u2026";
  return out + "\"";
}

std::optional<double> length(const std::string_view* v, std::optional<double> ref) {
  if (!v) return std::nullopt;
  return length(std::string_view(*v), ref);
}

// All trailing percent signs are stripped, but the division by 100 happens once: both "50%" and
// "50%%" give 0.5.
double num(std::string_view v, double def) {
  std::string_view stripped = v;
  while (!stripped.empty() && stripped.back() == '%') stripped.remove_suffix(1);
  std::optional<double> x = parse_float(stripped);
  if (!x) return def;
  return !v.empty() && v.back() == '%' ? *x / 100 : *x;
}

double num(const std::string_view* v, double def) {
  return v ? num(std::string_view(*v), def) : def;
}

// The product applies n first, then m. With m = translate(10, 0) and n = scale(2) the result is
// {2, 0, 0, 2, 10, 0}, which takes (1, 1) to (12, 2); swapping the arguments would scale the
// offset too.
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

// p must hold six values, while n is how many numbers were written and may be larger. Kind 0 reads
// all six without looking at n, so the caller checks the count first.
Matrix function_matrix(int kind, const double* p, size_t n) {
  auto arg = [&](size_t k, double otherwise) { return n > k ? p[k] : otherwise; };
  switch (kind) {
    case 0:  // matrix
      return {p[0], p[1], p[2], p[3], p[4], p[5]};
    case 1:  // translate
      return {1.0, 0.0, 0.0, 1.0, arg(0, 0.0), arg(1, 0.0)};
    case 2: {  // scale
      double sx = arg(0, 1.0);
      // A single factor scales both axes: scale(2) equals scale(2, 2).
      double sy = n >= 2 ? p[1] : sx;
      return {sx, 0.0, 0.0, sy, 0.0, 0.0};
    }
    case 3: {  // rotate
      double r = arg(0, 0.0) * kDegToRad;
      check_angle(r, "rotate");
      double cr = std::cos(r), sr = std::sin(r);
      Matrix rot{cr, sr, -sr, cr, 0.0, 0.0};
      // Only exactly three numbers give a centre; with any other count the rotation is about the
      // origin. The product below moves the centre to the origin, rotates, and moves it back.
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

// Calls are multiplied on in reading order, so the last one written acts on a point first. Text
// between calls is passed over byte by byte, and a list with no usable call gives the identity.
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
    size_t open = skip_space(s, i + name_len);
    if (open >= s.size() || s[open] != '(') {
      ++i;
      continue;
    }
    // The remembered ")" may be a stray one before this "(", as in ") scale(2)", so the search
    // restarts from the bracket.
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
        // Steps over a whole code point, so the next attempt never starts inside a multi-byte
        // character.
        support::next_code_point(args, k);
        continue;
      }
      // Counting goes on past six although nothing more is stored, which lets a matrix with seven
      // numbers be told from one with six.
      if (n < 6) p[n] = v;
      ++n;
      k = end;
    }
    // Advancing past the bracket before the count check means a matrix with the wrong count is
    // skipped whole, and the calls after it still apply.
    i = close + 1;
    close = s.find(')', i);
    if (kind == 0 && n != 6) continue;
    m = detail::mul(m, function_matrix(kind, p, n));
  }
  return m;
}

Matrix parse_transform(const std::string_view* s) {
  return s ? parse_transform(std::string_view(*s)) : IDENT;
}

}  // namespace tavrel_cek::vector_svg
