// The SVG measurer: one SVG document into its facts record.
#pragma once

#include <string>
#include <string_view>

#include "tavrel_cek/facts.hpp"

namespace tavrel_cek::vector_svg {

// Reads the whole file, parses it and measures it; fails on a file it cannot read or parse, or
// that is not an SVG document with a readable artboard size.
SvgFacts measure(const std::string& path);

namespace detail {

// The facts of a document given as its bytes.
SvgFacts measure_bytes(std::string_view bytes);

}  // namespace detail

}  // namespace tavrel_cek::vector_svg
