// Number reading shared by the path data, transform lists, point lists, lengths and style values:
// one hand-written scanner for the SVG number token, conversion to the nearest double, the
// whole-text decimal reading of style values, and a correctly rounded hypotenuse. Digits are any
// Unicode decimal digits (read by their value), not ASCII only.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace tavrel_cek::vector_svg::detail {

// Byte length of a non-ASCII decimal digit at s[i], or 0.
size_t wide_digit_at(std::string_view s, size_t i);

// Byte length of the decimal digit at s[i], or 0 (also past the end).
inline size_t digit_at(std::string_view s, size_t i) {
  if (i >= s.size()) return 0;
  auto c = static_cast<unsigned char>(s[i]);
  if (static_cast<unsigned>(c - '0') < 10u) return 1;
  if (c < 0x80) return 0;
  return wide_digit_at(s, i);
}

struct NumberSpan {
  size_t end;  // == the start when no number stands there
  bool ascii;  // every digit is an ASCII digit
};

// The number token [-+]?(?:\d*\.\d+|\d+\.?)(?:[eE][-+]?\d+)? starting exactly at s[i].
// Inline: the path tokenizer calls it for every number.
inline NumberSpan match_number(std::string_view s, size_t i) {
  NumberSpan none{i, true};
  bool ascii = true;
  size_t p = i;
  if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
  auto digits = [&](size_t q) {
    while (size_t n = digit_at(s, q)) {
      if (n > 1) ascii = false;
      q += n;
    }
    return q;
  };
  size_t int_end = digits(p);
  size_t end;
  if (int_end < s.size() && s[int_end] == '.' && digit_at(s, int_end + 1)) {
    end = digits(int_end + 1);
  } else if (int_end > p) {
    end = int_end;
    if (end < s.size() && s[end] == '.') ++end;
  } else {
    return none;
  }
  if (end < s.size() && (s[end] == 'e' || s[end] == 'E')) {
    size_t q = end + 1;
    if (q < s.size() && (s[q] == '+' || s[q] == '-')) ++q;
    if (digit_at(s, q)) end = digits(q);
  }
  return {end, ascii};
}

// The nearest double to a text that match_number accepted whole: beyond the double range an
// infinity of its sign, below it zero or a subnormal.
double number_value(std::string_view token, bool ascii);

// A whole text read as one decimal number the way Python's float() reads it: white space around
// it, a sign, digits with one optional point, an optional exponent, single underscores between
// digits, or the words inf, infinity and nan in any letter case. nullopt when it is no number.
std::optional<double> parse_float(std::string_view s);

// sqrt(x*x + y*y), correctly rounded (the C library's hypot is off by one unit in the last place
// for a fraction of inputs). An infinite argument gives infinity, even beside a NaN.
double hypot_cr(double x, double y);

}  // namespace tavrel_cek::vector_svg::detail
