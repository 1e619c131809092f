// Lengths: a number and a unit, in CSS pixels.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace tavrel_cek::vector_svg {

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

namespace detail {

// A length in CSS pixels: nullopt for none, empty text, text that does not begin with a number,
// and a percentage without a nonzero reference. A malformed number part (1.2.3, a lone point)
// throws support::ValueError, quoting v: panjang "1.2.3" bukan angka.
std::optional<double> length(std::string_view v, std::optional<double> ref = std::nullopt);
std::optional<double> length(const std::string_view* v, std::optional<double> ref = std::nullopt);

}  // namespace detail

}  // namespace tavrel_cek::vector_svg
