// Number forms of the program's texts and records. Every rounding is made on the exact binary
// value of the double with ties to even (62.5 gives 62; 1.005 is stored just below the half, so
// it gives 1.0 to two decimals).
#pragma once

#include <cstdint>
#include <string>

namespace support {

// x rounded to n decimal places: the double nearest to the n-decimal number nearest to x.
// Infinities and NaN come back unchanged.
double round_to(double x, int n);

// x rounded to the nearest integer, ties to even, as a double (exact for any finite x).
double round_half_even(double x);

// printf's %g: six significant digits, trailing zeros dropped ("4.5", "1e-05", "1.23457e+06").
std::string fmt_g(double v);

// Fixed point with exactly n decimals, as printf's %.nf ("2.2", "45.0").
std::string fmt_fixed(double v, int n);

// Decimal digits grouped in threes with a point: 120000 gives "120.000".
std::string group_thousands(std::int64_t n);

// The shortest text that reads back as exactly v, with ".0" on whole values and exponent form
// when the decimal exponent is below -4 or at least 16: "10.0", "-30.0", "1e-05", "1e+16",
// "60.0000001", "inf", "-inf", "nan".
std::string repr(double v);

// The decimal digits of an integral double ("1e20" gives "100000000000000000000").
std::string integer_digits(double v);

// Every "." replaced by ",".
std::string decimal_comma(std::string s);

}  // namespace support
