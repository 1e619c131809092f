// What the walk of one document shares between its visits: the facts being gathered, the
// artboard, the tables of ids, paints and duplicate keys, the work bound and reused buffers; and
// how a mark is added to a facts list.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavrel_cek/facts.hpp"
#include "tavrel_cek/vector_svg/reading/element.hpp"
#include "tavrel_cek/vector_svg/reading/point.hpp"
#include "tavrel_cek/vector_svg/reading/style.hpp"
#include "tavrel_cek/vector_svg/reading/xml_tree.hpp"
#include "tavrel_cek/vector_svg/walk/duplicates.hpp"
#include "tavrel_cek/vector_svg/walk/ids.hpp"
#include "tavrel_cek/vector_svg/walk/paints.hpp"

namespace tavrel_cek::vector_svg {

// The most marks one marks list of the SVG facts holds.
inline constexpr std::size_t MAX_MARKS = 300;

namespace detail {

class ShapeQueue;

// Appends a mark while the list holds fewer than MAX_MARKS; later problems are only counted.
template <class List, class Mark>
void mark(List& lst, Mark item) {
  if (lst.size() < MAX_MARKS) lst.push_back(std::move(item));
}

// min x, min y, max x, max y. Folded value by value, a bound replaced only by a value that lies
// beyond it: a NaN that comes first stays, one that comes later is passed over.
struct Box {
  double x0, y0, x1, y1;
};

// The style entries an element hands down, in the order fill, stroke, stroke-width,
// fill-opacity, stroke-opacity, visibility; each points into the own style of the element that
// set it, which outlives the visits below it. nullptr for an entry nobody set.
struct Inherited {
  enum Key { kFill, kStroke, kStrokeWidth, kFillOpacity, kStrokeOpacity, kVisibility, kCount };
  std::array<const std::string_view*, kCount> v{};
};

// A few lines of use references can make the walk revisit the same elements exponentially often,
// so the walk counts its work and stops at a bound (see measure.cpp). This is what one visit of
// an element costs beside its attributes and its points.
inline constexpr std::uint64_t kVisitCost = 12;

// Nesting and references are followed down to this depth and no further.
inline constexpr int kMaxDepth = 60;

struct WalkState {
  SvgFacts& f;
  const XmlTree& tree;
  XmlTree::Node root;
  const CssIndex& css;
  const IdTable& ids;
  double vx, vy, vw, vh, diag, art_area;
  Box art;
  Duplicates duplicates;
  Paints paints;
  std::uint64_t work_left;
  // The shapes met and not yet measured.
  ShapeQueue& shapes;
  // The attributes of the element read at each depth of the walk.
  std::array<std::vector<Element::Attribute>, kMaxDepth + 1> attrs{};
  // The first characters of a text element.
  std::string text;

  // Takes n units of work; fails the measurement once the bound is spent.
  void spend(std::uint64_t n);
};

}  // namespace detail

}  // namespace tavrel_cek::vector_svg
