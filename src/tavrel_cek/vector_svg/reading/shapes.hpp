// Basic shapes as subpaths: every shape but a path is written as path data and read by the same
// parser, so all shapes share one geometry.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tavrel_cek/vector_svg/reading/element.hpp"
#include "tavrel_cek/vector_svg/reading/point.hpp"

namespace tavrel_cek::vector_svg::detail {

// The path data that a path, rect, circle, ellipse, line, polyline or polygon element stands for
// (a path's own data copied), by its local name `tag`, or nullopt for a rect without area and for
// any other tag. Throws the length reader's ValueError for a malformed number, and a ValueError
// naming the attribute for a circle or ellipse with a valueless centre or radius.
std::optional<std::string> shape_path_data(const Element& el, std::string_view tag);

// What a shape element's subpaths are made from, in its own user space: path data (the element's
// own, or written for it), or the single point (x, y) of a rect whose width or height is zero or
// has no value; no data for any other tag. Throws as shape_path_data does, and a ValueError naming
// the attribute for a rect without area with a valueless x or y.
struct ShapeGeometry {
  std::string_view given;  // a path's own data, in the element
  std::string written;     // the data written for a basic shape
  std::optional<Point> point;
  std::string_view data() const { return written.empty() ? given : std::string_view(written); }
};
ShapeGeometry shape_geometry(const Element& el, std::string_view tag);

}  // namespace tavrel_cek::vector_svg::detail
