// The element walk of the SVG measurer: every rendered element from the root down, with the
// style, transform, opacity and visibility it receives, use references followed, the effects,
// images and texts counted, and each shape handed to its checks.
#pragma once

#include "tavrel_cek/vector_svg/reading/transform.hpp"
#include "tavrel_cek/vector_svg/reading/xml_tree.hpp"
#include "tavrel_cek/vector_svg/walk/state.hpp"

namespace tavrel_cek::vector_svg::detail {

// Visits the element n and what lies below it.
void walk(WalkState& w, XmlTree::Node n, const Matrix& m, const Inherited& inherited, int depth = 0,
          double opacity = 1.0, bool hidden_parent = false);

}  // namespace tavrel_cek::vector_svg::detail
