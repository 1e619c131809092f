// Number reading shared by the path data, transform lists, point lists, lengths and style values:
// one hand-written scanner for the SVG number token, conversion to the nearest double, the
// whole-text decimal reading of style values, and a correctly rounded hypotenuse. Digits are any
// Unicode decimal digits (read by their value), not ASCII only.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace tavrel_cek::vector_svg::detail {

// The first place at or after i that holds no white space (Unicode white space, not ASCII only).
size_t skip_space(std::string_view s, size_t i);

// v in double quotes for a message about it, cut after its first 40 characters.
std::string quoted(std::string_view v);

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

// The number token starting exactly at s[i]: an optional sign; then either a point between digits
// where the digits before it may be missing (1.5, .5), or digits with an optional point after them
// (1, 1.); then an exponent wherever e or E is followed by an optional sign and a digit.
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

// match_number and number_value in one: the end of the number token at s[i] (i when there is
// none) and its value in out. The careful way, for any text.
size_t read_number_slow(std::string_view s, size_t i, double& out);

// The powers of ten that a double holds exactly.
inline constexpr double kExactPow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                           1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                           1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

inline constexpr std::uint64_t kPow10u[9] = {1,      10,      100,      1000,     10000,
                                             100000, 1000000, 10000000, 100000000};

// The lowest n bytes of a word set, n from 0 to 8.
inline constexpr std::uint64_t kByteMask[9] = {0,
                                               0xFF,
                                               0xFFFF,
                                               0xFFFFFF,
                                               0xFFFFFFFF,
                                               0xFFFFFFFFFFULL,
                                               0xFFFFFFFFFFFFULL,
                                               0xFFFFFFFFFFFFFFULL,
                                               ~std::uint64_t{0}};

// Eight bytes from q on, the first one lowest.
inline std::uint64_t load8(const char* q) {
  std::uint64_t w = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&w, q, sizeof w);
  } else {
    for (unsigned k = 0; k < 8; ++k) w |= std::uint64_t{static_cast<unsigned char>(q[k])} << 8 * k;
  }
  return w;
}

// For x, eight bytes each XORed with '0' (so that a digit byte holds its value): a bit of the
// high nibble of every byte that was no ASCII digit.
inline std::uint64_t non_digits(std::uint64_t x) {
  constexpr std::uint64_t kLowNibbles = 0x0F0F0F0F0F0F0F0FULL;
  return (x & ~kLowNibbles) | (((x & kLowNibbles) + 0x0606060606060606ULL) & ~kLowNibbles);
}

// The number written by the digit values in the lowest len bytes of v (1 to 8 of them, the
// lowest byte the most significant digit, the bytes above them zero): moved to the top bytes,
// where the zeros below count as leading zeros, then combined in pairs, fours and eights.
inline std::uint64_t combine_digits(std::uint64_t v, unsigned len) {
  v <<= 8 * (8 - len);
  v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FFULL;
  v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFFULL;
  return (v * 10000 + (v >> 32)) & 0xFFFFFFFFULL;
}

// The run of ASCII digits at q (eight bytes must be readable there), up to eight of them.
struct DigitRun {
  unsigned len;
  std::uint64_t value;
};
inline DigitRun digit_run8(const char* q) {
  const std::uint64_t x = load8(q) ^ 0x3030303030303030ULL;
  const std::uint64_t other = non_digits(x);
  const unsigned len = other ? static_cast<unsigned>(std::countr_zero(other)) / 8 : 8;
  if (len == 0) return {0, 0};
  return {len, combine_digits(len == 8 ? x : x & ((std::uint64_t{1} << 8 * len) - 1), len)};
}

// read_number past its first step: any number of ASCII digits and an exponent, the rest the
// careful way.
size_t read_number_general(std::string_view s, size_t i, double& out);

// The same as read_number_slow, for the numbers drawings are made of: ASCII digits, at most 19
// of them. When the digits fit in 53 bits and the power of ten is exact, one multiplication or
// division rounds once, so the result is the nearest double, as the careful conversion gives
// it. Anything else (other digits, long mantissas, large exponents) goes the careful way.
[[gnu::always_inline]] inline size_t read_number(std::string_view s, size_t i, double& out) {
  const char* const b = s.data();
  const size_t n = s.size();
  size_t p = i;
  const char c0 = p < n ? b[p] : '\0';
  // A whole word: kept as a byte, it may be stored and read back as a word, which stalls.
  const std::uint64_t sign_bit = std::uint64_t{c0 == '-'} << 63;
  p += (c0 == '-') | (c0 == '+');
  auto sign = [sign_bit](double v) {
    return std::bit_cast<double>(std::bit_cast<std::uint64_t>(v) ^ sign_bit);
  };

  // The usual number, digits, a point and digits with no exponent, all within eight bytes that
  // hold its end too: a few word operations and no branch that depends on the digits.
  // Near the end of the text its last bytes are copied out with NULs after them, which end a
  // number as any other byte that cannot continue it.
  char tail[8] = {};
  const char* q = b + p;
  if (p + 8 > n && p < n) {
    std::memcpy(tail, q, n - p);
    q = tail;
  }
  if (p < n) {
    const std::uint64_t x = load8(q) ^ 0x3030303030303030ULL;
    // Bit 7 of every byte that is no ASCII digit, and only that bit: the byte value (XORed with
    // '0') is above 9.
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    const std::uint64_t other = ((((x & ~kHigh) + 0x7676767676767676ULL) | x) & kHigh);
    if (other) {
      const unsigned int_len = static_cast<unsigned>(std::countr_zero(other)) / 8;
      // A byte that may continue the number: a wide digit or an exponent.
      const auto continues = [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c >= 0x80 || (c | 0x20) == 'e';
      };
      if (q[int_len] == '.') {
        // The next byte that is no digit ends the fraction (8: none in the word).
        const unsigned end = static_cast<unsigned>(std::countr_zero(other & (other - 1))) / 8;
        if (end > int_len + 1 && end < 8 && !continues(q[end])) {
          // The fraction's digits moved down over the point.
          const std::uint64_t digits =
              (x & kByteMask[int_len]) | ((x >> 8) & (kByteMask[end - 1] ^ kByteMask[int_len]));
          const std::uint64_t m = combine_digits(digits, end - 1);
          out = sign(static_cast<double>(m) / kExactPow10[end - 1 - int_len]);
          return p + end;
        }
      } else if (int_len > 0 && !continues(q[int_len])) {
        const std::uint64_t m = combine_digits(x & kByteMask[int_len], int_len);
        out = sign(static_cast<double>(m));
        return p + int_len;
      }
    }
  }

  return read_number_general(s, i, out);
}

// A whole text read as one decimal number, the nearest double to it: white space around it, an
// optional sign, digits with at most one point among or around them, an optional exponent (e or
// E, an optional sign, digits), where a single underscore may stand between two digits; or the
// words inf, infinity and nan in any letter case after the sign. nullopt when it is no number.
std::optional<double> parse_float(std::string_view s);

// A numeric style value: a trailing "%" reads as hundredths; `def` when v is none or no number.
double num(std::string_view v, double def = 1.0);
double num(const std::string_view* v, double def = 1.0);

// sqrt(x*x + y*y), correctly rounded (the C library's hypot is off by one unit in the last place
// for a fraction of inputs). An infinite argument gives infinity, even beside a NaN. Any input;
// hypot_cr gives the same faster.
double hypot_cr_slow(double x, double y);

namespace hypot_parts {

struct Exact {
  double hi, lo;
};

// hi + lo == x * x exactly (Dekker's product; no FMA instruction is assumed), for |x| within
// 2^-400 and 2^400.
[[gnu::always_inline]] inline Exact square(double x) {
  constexpr double kSplit = 134217729.0;  // 2^27 + 1
  const double c = kSplit * x, h = c - (c - x), t = x - h;
  const double hi = x * x;
  return {hi, ((h * h - hi) + 2.0 * h * t) + t * t};
}

}  // namespace hypot_parts

// The same as hypot_cr_slow, bit for bit, for every input. The sum of squares is carried
// exactly but for about 2^-104 of it, its root corrected once, and the result kept only when
// the corrected root lies clearly away from a rounding boundary: then it is the correctly rounded
// root, and so is the careful path's, whose own error is as small. Near a boundary, for zero,
// huge, tiny and non-finite arguments, the careful path answers.
[[gnu::always_inline]] inline double hypot_cr(double x, double y) {
  using hypot_parts::Exact;
  using hypot_parts::square;
  const double ax = std::fabs(x), ay = std::fabs(y);
  const double big = ax > ay ? ax : ay, small = ax > ay ? ay : ax;
  // False for a NaN, an infinity and a zero too.
  if (!(small >= 0x1p-400 && big <= 0x1p400)) return hypot_cr_slow(x, y);
  const Exact p = square(big), q = square(small);
  const double s = p.hi + q.hi;
  const double t = (p.hi - s) + q.hi;  // exact: p.hi is the larger
  const double lo = t + (p.lo + q.lo);
  const double h = std::sqrt(s);
  const Exact hh = square(h);
  const double r = (s - hh.hi) - hh.lo;  // s - h*h, exact for a correctly rounded root
  const double d = (r + lo) / (2.0 * h);
  const double res = h + d;
  const double off = (h - res) + d;  // how far h + d lies from res
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(res);
  constexpr std::uint64_t kFraction = (std::uint64_t{1} << 52) - 1;
  // At a power of two the spacing below is half the spacing above: left to the careful path.
  if ((bits & kFraction) == 0) return hypot_cr_slow(x, y);
  const double ulp = std::bit_cast<double>(bits & ~kFraction) * 0x1p-52;
  if (!(std::fabs(off) < (0.5 - 0x1p-30) * ulp)) return hypot_cr_slow(x, y);
  return res;
}

}  // namespace tavrel_cek::vector_svg::detail
