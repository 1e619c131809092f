/*
 * Turns numbers into text and rounds them by way of text. Fixed-point output and decimal rounding
 * share one printf helper, so a rounded value and its printed form agree. The shortest round-trip
 * form takes its digits from std::to_chars and lays them out anew.
 */
#include "support/numfmt.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace support {

namespace {

// Formats twice: the first call only measures, since a large double can need over 300 digits, and
// the second fills a buffer with one extra byte for the terminator, which resize then drops. n
// must not be negative, as printf treats a negative precision as absent.
std::string printf_fixed(double v, int n) {
  // glibc's printf converts the exact binary value and rounds ties to even.
  int len = std::snprintf(nullptr, 0, "%.*f", n, v);
  std::string s(static_cast<size_t>(len) + 1, '\0');
  std::snprintf(s.data(), s.size(), "%.*f", n, v);
  s.resize(static_cast<size_t>(len));
  return s;
}

}  // namespace

double round_to(double x, int n) {
  if (!std::isfinite(x)) return x;
  // Far beyond the decimals asked for, every double is already a whole number of them.
  if (std::fabs(x) >= 1e17) return x;
  // Going through decimal text avoids the extra error of scaling by a power of ten: 2.675 is
  // stored slightly below the half, so two decimals give 2.67.
  std::string s = printf_fixed(x, n);
  return std::strtod(s.c_str(), nullptr);
}

double round_half_even(double x) {
  if (!std::isfinite(x)) return x;
  return std::nearbyint(x);  // the default rounding mode takes ties to even
}

std::string fmt_g(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

std::string fmt_fixed(double v, int n) {
  return printf_fixed(v, n);
}

std::string group_thousands(std::int64_t n) {
  // Working on the text means the most negative 64-bit value needs no negation, which would
  // overflow.
  std::string digits = std::to_string(n);
  std::string sign;
  if (!digits.empty() && digits[0] == '-') {
    sign.push_back('-');  // not = "-": GCC 12 warns falsely (-Wrestrict) under the sanitizers
    digits.erase(0, 1);
  }
  std::string out;
  // The leading group takes the one to three digits left over: 1234567 has seven, so first is 1
  // and the result is 1.234.567.
  size_t first = digits.size() % 3;
  if (first == 0) first = 3;
  out.append(digits, 0, first);
  for (size_t i = first; i < digits.size(); i += 3) {
    out.push_back('.');
    out.append(digits, i, 3);
  }
  return sign + out;
}

std::string repr(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // Shortest round-trip digits and their decimal exponent, from the scientific form.
  char buf[64];
  // to_chars writes no terminator, so the end of the text is res.ptr.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  bool neg = sci[0] == '-';
  if (neg) sci.erase(0, 1);
  size_t e = sci.find('e');
  std::string mant = sci.substr(0, e);
  int exp10 = std::atoi(sci.c_str() + e + 1);
  // The digits without their point; together with exp10 they fix the value, so 120000 becomes "12"
  // with exponent 5.
  std::string digits;
  for (char c : mant)
    if (c != '.') digits.push_back(c);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  std::string out = neg ? "-" : "";
  if (exp10 < -4 || exp10 >= 16) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1, std::string::npos);
    }
    char ebuf[16];
    std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exp10 < 0 ? '-' : '+', std::abs(exp10));
    out += ebuf;
  } else if (exp10 < 0) {
    out += "0.";
    // One zero fewer than the exponent's size: 0.00123 has digits "123" and exponent -3, so two
    // zeros follow the point.
    out.append(static_cast<size_t>(-exp10 - 1), '0');
    out += digits;
  } else {
    // The count of digits before the point. For 120000 it is 6, so "12" is padded with four zeros;
    // for 12.5 it is 2, so "125" is cut after "12".
    size_t int_len = static_cast<size_t>(exp10) + 1;
    if (digits.size() <= int_len) {
      out += digits;
      out.append(int_len - digits.size(), '0');
      out += ".0";
    } else {
      out.append(digits, 0, int_len);
      out += '.';
      out.append(digits, int_len, std::string::npos);
    }
  }
  return out;
}

std::string integer_digits(double v) {
  // Infinities and NaN have no digits, so they take their names from repr.
  if (!std::isfinite(v)) return repr(v);
  return printf_fixed(std::trunc(v), 0);
}

std::string decimal_comma(std::string s) {
  for (char& c : s)
    if (c == '.') c = ',';
  return s;
}

}  // namespace support
