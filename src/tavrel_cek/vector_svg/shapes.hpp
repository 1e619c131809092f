// Basic shapes as subpaths: every shape but a path is written as path data and read by the same
// parser, so all shapes share one geometry.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavrel_cek/vector_svg/element.hpp"
#include "tavrel_cek/vector_svg/path.hpp"

namespace tavrel_cek::vector_svg::detail {

// The path data that a rect, circle, ellipse, line, polyline or polygon element stands for, or
// nullopt for a rect without area (and for any other tag). Throws as shape_subpaths does.
std::optional<std::string> shape_path_data(const Element& el, std::string_view tag);

// The subpaths of a shape element in its own user space, by its local name `tag`; empty for any
// other tag. A rect whose width or height is zero or has no value gives one record holding only
// (x, y). Throws the length reader's ValueError for a malformed number, and a ValueError naming
// the attribute for a circle or ellipse with a valueless centre or radius and for a rect without
// area with a valueless x or y.
std::vector<Subpath> shape_subpaths(const Element& el, std::string_view tag);

// What a shape element's subpaths are made from: path data (the element's own, or written for
// it), or the single point of a rect without area. Throws as shape_subpaths does.
struct ShapeGeometry {
  std::string_view given;  // a path's own data, in the element
  std::string written;     // the data written for a basic shape
  std::optional<Point> point;
  std::string_view data() const { return written.empty() ? given : std::string_view(written); }
};
ShapeGeometry shape_geometry(const Element& el, std::string_view tag);

// shape_subpaths into out, which is cleared first (see FlatSubpaths).
void shape_subpaths_into(const Element& el, std::string_view tag, FlatSubpaths& out);

}  // namespace tavrel_cek::vector_svg::detail
