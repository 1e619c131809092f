#include "tavrel_cek/vector_svg/reading/numbers.hpp"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>

#include "support/text.hpp"

namespace tavrel_cek::vector_svg::detail {

namespace {

// Whether the magnitude of b..e (text as ascii_to_double takes it) is at least 1, told by the
// power of ten of its first nonzero digit and its exponent; false when every digit is zero. For a
// value out of the double range the sum lies hundreds away from 0, so exponents past a billion
// may count as a billion.
bool at_least_one(const char* b, const char* e) {
  const char* p = b + (*b == '-');
  const char* mantissa_end = std::find_if(p, e, [](char c) { return c == 'e' || c == 'E'; });
  // The power of ten of the digit at p.
  std::int64_t place = std::find(p, mantissa_end, '.') - p - 1;
  for (; p < mantissa_end && (*p == '0' || *p == '.'); ++p)
    if (*p == '0') --place;
  if (p == mantissa_end) return false;
  std::int64_t exp = 0;
  if (mantissa_end < e) {
    const char* q = mantissa_end + 1;
    const bool neg = *q == '-';
    if (*q == '-' || *q == '+') ++q;
    for (; q < e; ++q) exp = std::min<std::int64_t>(exp * 10 + (*q - '0'), 1'000'000'000);
    if (neg) exp = -exp;
  }
  return place + exp >= 0;
}

// b..e holds an optional minus, digits, at most one point and an optional exponent, all ASCII.
double ascii_to_double(const char* b, const char* e) {
  double v = 0;
  const auto r = std::from_chars(b, e, v, std::chars_format::general);
  if (r.ec == std::errc()) return v;
  // Out of the double range, where from_chars gives no value: beyond the largest double an
  // infinity, below half the smallest subnormal a zero, each with the sign of the text.
  const bool neg = *b == '-';
  const double magnitude = at_least_one(b, e) ? HUGE_VAL : 0.0;
  return neg ? -magnitude : magnitude;
}

bool is_ascii_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

bool iequals(std::string_view a, std::string_view lower_b) {
  if (a.size() != lower_b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (support::ascii_lower(a[i]) != lower_b[i]) return false;
  return true;
}

bool is_space_at(std::string_view s, size_t i, size_t& next) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    next = i + 1;
    return support::is_space(c);
  }
  next = i;
  return support::is_space(support::next_code_point(s, next));
}

}  // namespace

size_t skip_space(std::string_view s, size_t i) {
  size_t next = i;
  while (i < s.size() && is_space_at(s, i, next)) i = next;
  return i;
}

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

size_t wide_digit_at(std::string_view s, size_t i) {
  size_t j = i;
  char32_t cp = support::next_code_point(s, j);
  return support::is_decimal(cp) ? j - i : 0;
}

double number_value(std::string_view token, bool ascii) {
  if (!token.empty() && token[0] == '+') token.remove_prefix(1);
  if (ascii) return ascii_to_double(token.data(), token.data() + token.size());
  // Other digits become their ASCII digits; the text only gets shorter.
  char small[128];
  std::string big;
  char* buf = small;
  if (token.size() > sizeof small) {
    big.resize(token.size());
    buf = big.data();
  }
  size_t n = 0;
  for (size_t i = 0; i < token.size();) {
    char32_t cp = support::next_code_point(token, i);
    buf[n++] = cp < 0x80 ? static_cast<char>(cp)
                         : static_cast<char>('0' + support::decimal_value(cp).value_or(0));
  }
  return ascii_to_double(buf, buf + n);
}

size_t read_number_slow(std::string_view s, size_t i, double& out) {
  NumberSpan n = match_number(s, i);
  if (n.end != i) out = number_value(s.substr(i, n.end - i), n.ascii);
  return n.end;
}

size_t read_number_general(std::string_view s, size_t i, double& out) {
  const char* const b = s.data();
  const size_t n = s.size();
  size_t p = i;
  const char c0 = p < n ? b[p] : '\0';
  const bool neg = c0 == '-';
  p += (c0 == '-') | (c0 == '+');
  auto digit = [b](size_t q) {
    return static_cast<unsigned>(static_cast<unsigned char>(b[q])) - '0';
  };
  auto wide = [b](size_t q) { return static_cast<unsigned char>(b[q]) >= 0x80; };
  // Past 19 digits m may wrap; such a number goes the careful way below.
  std::uint64_t m = 0;
  // Reads the digits from q on into m.
  auto digits_at = [&](size_t& q) {
    while (q + 8 <= n) {
      const DigitRun r = digit_run8(b + q);
      m = m * kPow10u[r.len] + r.value;
      q += r.len;
      if (r.len < 8) return;
    }
    for (unsigned d; q < n && (d = digit(q)) < 10; ++q) m = m * 10 + d;
  };
  const size_t int_begin = p;
  digits_at(p);
  size_t digits = p - int_begin;
  std::int64_t exp10 = 0;  // the value is m * 10^exp10
  if (p < n) {
    if (wide(p)) return read_number_slow(s, i, out);
    if (b[p] == '.') {
      const size_t q = p + 1;
      if (q < n && digit(q) < 10) {
        p = q;
        digits_at(p);
        exp10 = -static_cast<std::int64_t>(p - q);
        digits += p - q;
        if (p < n && wide(p)) return read_number_slow(s, i, out);
      } else if (q < n && wide(q)) {
        return read_number_slow(s, i, out);
      } else if (digits == 0) {
        return i;
      } else {
        p = q;  // a trailing point
      }
    } else if (digits == 0) {
      return i;
    }
  } else if (digits == 0) {
    return i;
  }
  if (p < n && support::ascii_lower(b[p]) == 'e') {
    size_t q = p + 1;
    bool eneg = false;
    if (q < n && (b[q] == '+' || b[q] == '-')) eneg = b[q++] == '-';
    if (q < n && digit(q) < 10) {
      std::int64_t e = 0;
      for (unsigned d; q < n && (d = digit(q)) < 10; ++q)
        if (e < 100000) e = e * 10 + d;
      if (q < n && wide(q)) return read_number_slow(s, i, out);
      exp10 += eneg ? -e : e;
      p = q;
    } else if (q < n && wide(q)) {
      return read_number_slow(s, i, out);
    }
  }
  if (digits > 19) return read_number_slow(s, i, out);
  if (m <= (std::uint64_t{1} << 53) && exp10 >= -22 && exp10 <= 22) {
    const double v = static_cast<double>(m);
    const double r = exp10 < 0 ? v / kExactPow10[-exp10] : v * kExactPow10[exp10];
    out = neg ? -r : r;
  } else if (m == 0) {
    out = neg ? -0.0 : 0.0;
  } else {
    return read_number_slow(s, i, out);
  }
  return p;
}

std::optional<double> parse_float(std::string_view s) {
  // Down to ASCII first: white space becomes a blank, other digits their ASCII digit.
  std::string t;
  t.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t cp = support::next_code_point(s, i);
    if (support::is_space(cp)) {
      t.push_back(' ');
    } else if (cp < 0x80) {
      t.push_back(static_cast<char>(cp));
    } else if (auto d = support::decimal_value(cp)) {
      t.push_back(static_cast<char>('0' + *d));
    } else {
      return std::nullopt;
    }
  }
  size_t b = 0, e = t.size();
  while (b < e && is_ascii_space(t[b])) ++b;
  while (e > b && is_ascii_space(t[e - 1])) --e;
  std::string_view v(t.data() + b, e - b);

  // Underscores only between two digits; then they are dropped.
  std::string no_us;
  if (v.find('_') != std::string_view::npos) {
    auto is_dig = [](char c) { return c >= '0' && c <= '9'; };
    for (size_t i = 0; i < v.size(); ++i) {
      if (v[i] == '_') {
        if (i == 0 || !is_dig(v[i - 1]) || i + 1 >= v.size() || !is_dig(v[i + 1]))
          return std::nullopt;
      } else {
        no_us.push_back(v[i]);
      }
    }
    v = no_us;
  }

  bool neg = false;
  size_t p = 0;
  if (p < v.size() && (v[p] == '+' || v[p] == '-')) neg = v[p++] == '-';
  std::string_view rest = v.substr(p);
  if (iequals(rest, "inf") || iequals(rest, "infinity")) return neg ? -HUGE_VAL : HUGE_VAL;
  if (iequals(rest, "nan")) return neg ? -NAN : NAN;

  auto is_dig = [&](size_t q) { return q < v.size() && v[q] >= '0' && v[q] <= '9'; };
  size_t q = p, ndig = 0;
  while (is_dig(q)) ++q, ++ndig;
  if (q < v.size() && v[q] == '.') {
    ++q;
    while (is_dig(q)) ++q, ++ndig;
  }
  if (ndig == 0) return std::nullopt;
  if (q < v.size() && (v[q] == 'e' || v[q] == 'E')) {
    ++q;
    if (q < v.size() && (v[q] == '+' || v[q] == '-')) ++q;
    if (!is_dig(q)) return std::nullopt;
    while (is_dig(q)) ++q;
  }
  if (q != v.size()) return std::nullopt;
  // from_chars takes a minus but no plus: start at the minus, or after the plus.
  const char* first = v.data() + (neg ? p - 1 : p);
  return ascii_to_double(first, v.data() + v.size());
}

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

namespace {

struct TwoDouble {
  double hi, lo;
};

// hi + lo == x * y exactly (Dekker's product; the arguments are below 1 in magnitude here).
[[gnu::always_inline]] inline TwoDouble exact_mul(double x, double y) {
  constexpr double kSplit = 134217729.0;  // 2^27 + 1
  double cx = kSplit * x, hx = cx - (cx - x), tx = x - hx;
  double cy = kSplit * y, hy = cy - (cy - y), ty = y - hy;
  double hi = x * y;
  double lo = (((hx * hy - hi) + hx * ty) + tx * hy) + tx * ty;
  return {hi, lo};
}

// hi + lo == a + b exactly, for |a| >= |b|.
[[gnu::always_inline]] inline TwoDouble fast_sum(double a, double b) {
  double hi = a + b;
  return {hi, (a - hi) + b};
}

}  // namespace

double hypot_cr_slow(double x, double y) {
  x = std::fabs(x);
  y = std::fabs(y);
  if (std::isinf(x) || std::isinf(y)) return HUGE_VAL;
  if (std::isnan(x) || std::isnan(y)) return NAN;
  // Horizontal and vertical steps are common; the general path gives the same here.
  if (y == 0.0) return x;
  if (x == 0.0) return y;
  double mx = x > y ? x : y;
  // mx = m * 2^e with m in [0.5, 1).
  int e = static_cast<int>(std::bit_cast<std::uint64_t>(mx) >> 52) - 1022;
  if (e == -1022) {  // subnormal
    std::frexp(mx, &e);
    // Below 2^-1024 the scale would overflow: lift both into the normal range first.
    if (e < -1023) return DBL_MIN * hypot_cr_slow(x / DBL_MIN, y / DBL_MIN);
  }
  // Scale so that the larger lies in [0.5, 1); squares and sums are then carried without loss
  // and one correction step of the square root lands on the rounded result.
  double scale = e <= 1022 ? std::bit_cast<double>(static_cast<std::uint64_t>(1023 - e) << 52)
                           : std::ldexp(1.0, -e);
  double csum = 1.0, frac1 = 0.0, frac2 = 0.0;
  for (double v : {x, y}) {
    v *= scale;
    TwoDouble pr = exact_mul(v, v);
    TwoDouble sm = fast_sum(csum, pr.hi);
    csum = sm.hi;
    frac1 += pr.lo;
    frac2 += sm.lo;
  }
  double h = std::sqrt(csum - 1.0 + (frac1 + frac2));
  TwoDouble pr = exact_mul(-h, h);
  TwoDouble sm = fast_sum(csum, pr.hi);
  csum = sm.hi;
  frac1 += pr.lo;
  frac2 += sm.lo;
  double r = csum - 1.0 + (frac1 + frac2);
  h += r / (2.0 * h);
  // Multiplying by 2^e rounds exactly like dividing by 2^-e, and costs less.
  return e >= -1022 && e <= 1023
             ? h * std::bit_cast<double>(static_cast<std::uint64_t>(1023 + e) << 52)
             : h / scale;
}

}  // namespace tavrel_cek::vector_svg::detail
