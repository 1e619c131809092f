#include "tavrel_cek/vector_svg/reading/units.hpp"

#include <string>

#include "support/errors.hpp"
#include "support/text.hpp"
#include "tavrel_cek/vector_svg/reading/numbers.hpp"

namespace tavrel_cek::vector_svg::detail {

namespace {

// A letter of a length's unit: a to z in either case, "%", and the four other letters that match
// a to z when letter case is ignored (dotted and dotless i, long s, the Kelvin sign).
size_t unit_char_at(std::string_view s, size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    const char lower = support::ascii_lower(static_cast<char>(c));
    return (lower >= 'a' && lower <= 'z') || c == '%' ? 1 : 0;
  }
  size_t j = i;
  char32_t cp = support::next_code_point(s, j);
  return cp == 0x130 || cp == 0x131 || cp == 0x17F || cp == 0x212A ? j - i : 0;
}

double unit_factor(std::string_view lowered) {
  for (const auto& [unit, factor] : UNIT_PX)
    if (unit == lowered) return factor;
  return 1.0;
}

}  // namespace

std::optional<double> length(std::string_view v, std::optional<double> ref) {
  if (v.empty()) return std::nullopt;
  size_t p = skip_space(v, 0);
  size_t num_begin = p;
  if (p < v.size() && (v[p] == '+' || v[p] == '-')) ++p;
  size_t body = p;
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

std::optional<double> length(const std::string_view* v, std::optional<double> ref) {
  if (!v) return std::nullopt;
  return length(std::string_view(*v), ref);
}

}  // namespace tavrel_cek::vector_svg::detail
