// The SVG measurer: one SVG document into its facts record.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "tavrel_cek/facts.hpp"
#include "tavrel_cek/vector_svg/reading/xml_tree.hpp"

namespace tavrel_cek::vector_svg {

// Reads the whole file, parses it and measures it; fails on a file it cannot read or parse, or
// that is not an SVG document with a readable artboard size.
SvgFacts measure(const std::string& path);

namespace detail {

// The facts of a document given as its bytes.
SvgFacts measure_bytes(std::string_view bytes);

// How a document's shapes are measured: each as the walk meets it, or queued in batches of at
// most `shapes` shapes or `bytes` bytes of path data, a batch measured on several threads once
// its path data reaches `side_by_side_from` bytes. With `ahead`, paths are measured on helper
// threads while the document is parsed, handed over in batches of at most `ahead_paths` paths
// or about `ahead_bytes` bytes of path data; all of them with `ahead_every_path`, else only as
// many as take no more memory than their data. The facts are the same either way.
struct ShapeBatching {
  bool queued = false;
  std::size_t shapes = 0, bytes = 0, side_by_side_from = 0;
  bool ahead = false;
  std::size_t ahead_paths = 512, ahead_bytes = 128 * 1024;
  bool ahead_every_path = false;
};
// As measure_bytes, with the shapes measured as given, the document parsed whole.
SvgFacts measure_bytes(std::string_view bytes, const ShapeBatching& batching);
// The same, the document parsed as `pieces` says.
SvgFacts measure_bytes(std::string_view bytes, const ShapeBatching& batching,
                       const XmlPieces& pieces);

}  // namespace detail

}  // namespace tavrel_cek::vector_svg
