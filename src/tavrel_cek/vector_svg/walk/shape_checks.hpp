// The checks of one shape: its subpaths read from its geometry and measured as they are read
// (open, stray, specks, over-noding, anchors), then the shape as a whole (hidden, duplicates,
// outside the artboard, the artwork box).
#pragma once

#include <string>

#include "tavrel_cek/vector_svg/reading/element.hpp"
#include "tavrel_cek/vector_svg/reading/shapes.hpp"
#include "tavrel_cek/vector_svg/reading/transform.hpp"
#include "tavrel_cek/vector_svg/reading/xml_tree.hpp"
#include "tavrel_cek/vector_svg/walk/state.hpp"

namespace tavrel_cek::vector_svg::detail {

// A shape's paint state, as the walk hands it to the checks.
struct ShapeVisit {
  XmlTree::Node node;
  const Element& el;
  const Matrix& m;
  bool hidden;
  const std::string* fill;  // interned in WalkState::paints
  const std::string* stroke;
  bool filled, stroked;
};

// Reads the shape's subpaths from g and makes the subpath checks, problem lists, element box,
// duplicates, outside tests and the artwork box. The subpaths are measured segment by segment as
// the path data is read, so that a path of millions of segments is never held whole.
void measure_shape(WalkState& w, const ShapeVisit& s, const ShapeGeometry& g);

}  // namespace tavrel_cek::vector_svg::detail
