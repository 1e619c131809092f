// The EPS measurer: one EPS file's PostScript header comments and markers into its facts record.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "tavrel_cek/facts.hpp"

namespace tavrel_cek::vector_eps {

// Reads the whole file (a DOS EPS binary header first included) and measures it. The file is read
// in pieces, and only the head and what the marker count needs are kept.
EpsFacts measure(const std::string& path);

namespace detail {

// Measures the bytes of a whole file, taken in pieces of `piece` bytes (1 to 1 MiB) as `measure`
// takes them from the file.
EpsFacts measure_bytes(std::string_view data, size_t piece = size_t{1} << 20);

// The four numbers x1 y1 x2 y2 of the first "%%KEY:" comment in text (Latin-1) that holds four
// runs of minus signs, digits and points; nullopt when there is none. A run that is not a number
// ("-", "1.2.3") is a ValueError.
std::optional<std::array<double, 4>> bbox(std::string_view text, std::string_view key);

}  // namespace detail

}  // namespace tavrel_cek::vector_eps
