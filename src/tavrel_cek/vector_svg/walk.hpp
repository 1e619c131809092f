// The element walk of the SVG measurer and the geometry of its shapes: private to the measurer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tavrel_cek/facts.hpp"
#include "tavrel_cek/vector_svg/element.hpp"
#include "tavrel_cek/vector_svg/path.hpp"
#include "tavrel_cek/vector_svg/style.hpp"
#include "tavrel_cek/vector_svg/svg_read.hpp"

namespace tavrel_cek::vector_svg::detail {

// Appends a mark while the list holds fewer than MAX_MARKS; later problems are only counted.
template <class List, class Mark>
void mark(List& lst, Mark item) {
  if (lst.size() < MAX_MARKS) lst.push_back(std::move(item));
}

// min x, min y, max x, max y. Folded left to right as min() and max() over a list do, so a NaN
// among the values lands where it would there.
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

// Duplicate key: the geometry text, both paint texts and the six numbers of the matrix. The
// geometry text is the element's attribute itself when collapsing its white space changes
// nothing, else a collapsed copy kept in WalkState::texts; either lives as long as the walk.
// The paint texts are interned (see Paints): equal texts are the same string.
struct ShapeKey {
  std::string_view geometry;
  const std::string* fill;
  const std::string* stroke;
  Matrix m;
  std::size_t hash;
  bool operator==(const ShapeKey& o) const {
    return hash == o.hash && fill == o.fill && stroke == o.stroke && m == o.m &&
           geometry == o.geometry;
  }
};
std::size_t shape_key_hash(std::string_view geometry, const std::string* fill,
                           const std::string* stroke, const Matrix& m);

// The lower-cased paint texts of one walk, each kept once: a drawing has few distinct fills and
// strokes but one of each for every shape.
class Paints {
 public:
  // The lower-cased text of v, or of otherwise when v is nullptr.
  const std::string* lowered(const std::string_view* v, std::string_view otherwise);

 private:
  const std::string* lower_and_intern(std::string_view s);
  const std::string* intern(std::string_view text);
  struct Slot {
    std::size_t hash = 0;
    const std::string* text = nullptr;
  };
  std::deque<std::string> texts_;
  std::vector<Slot> slots_;
  // The last answers by the place of the text: most shapes take their paint from the same few
  // rules or attribute texts, which do not change during the walk.
  struct Recent {
    const char* data = nullptr;
    std::size_t size = 0;
    const std::string* lowered = nullptr;
  };
  std::array<Recent, 64> recent_{};
};

// The duplicate keys of the visible, painted shapes with a box, in the order the walk meets
// them, with their boxes. The duplicates are found once the walk is done, in that order, as a set
// filled key by key would find them; in one sweep the table's slots can be fetched from memory
// well before they are needed (a large drawing has one key for every painted shape, and the
// table does not fit in a cache).
class ShapeKeys {
 public:
  void reserve(std::size_t n);
  void add(ShapeKey key, const BoxMark& box);
  // Calls f with the box of every shape whose key equals the key of a shape added before it.
  template <class F>
  void each_duplicate(F f) const;

 private:
  struct Slot {
    std::size_t hash = 0;
    std::size_t index = 0;  // 1 + the key's place in keys_; 0 for a free slot
  };
  std::vector<ShapeKey> keys_;
  std::vector<BoxMark> boxes_;
};

template <class F>
void ShapeKeys::each_duplicate(F f) const {
  std::size_t size = 16;
  while (size < 2 * keys_.size()) size *= 2;
  std::vector<Slot> slots(size);
  const std::size_t mask = size - 1;
  constexpr std::size_t kAhead = 16;
  for (std::size_t k = 0; k < keys_.size(); ++k) {
#if defined(__GNUC__)
    if (k + kAhead < keys_.size()) __builtin_prefetch(&slots[keys_[k + kAhead].hash & mask]);
#endif
    const ShapeKey& key = keys_[k];
    std::size_t i = key.hash & mask;
    bool seen = false;
    for (; slots[i].index; i = (i + 1) & mask)
      if (slots[i].hash == key.hash && keys_[slots[i].index - 1] == key) {
        seen = true;
        break;
      }
    if (seen)
      f(boxes_[k]);
    else
      slots[i] = {key.hash, k + 1};
  }
}

// A few lines of use references can make the walk revisit the same elements exponentially often,
// so the walk counts its work and stops at a bound (see measure.cpp). This is what one visit of
// an element costs beside its attributes and its points.
inline constexpr std::uint64_t kVisitCost = 12;

// What the walk shares between its visits of one document.
struct WalkState {
  SvgFacts& f;
  const Element& root;
  const CssIndex& css;
  const std::unordered_map<std::string_view, const Element*>& ids;
  double vx, vy, vw, vh, diag, art_area;
  Box art;
  ShapeKeys seen_shapes;
  std::deque<std::string> texts;  // geometry texts of seen_shapes that are not attributes
  Paints paints;
  std::uint64_t work_left;
  // Reused by every shape visit: room for a subpath's points in root user units (it only grows),
  // and the shape's subpaths.
  std::vector<Point> pts;
  FlatSubpaths path;

  // Takes n units of work; fails the measurement once the bound is spent.
  void spend(std::uint64_t n);
};

// Visits el and what lies below it.
void walk(WalkState& w, const Element& el, const Matrix& m, const Inherited& inherited,
          int depth = 0, double opacity = 1.0, bool hidden_parent = false);

// A shape's paint state and subpaths, as the walk hands them to the geometry.
struct ShapeVisit {
  const Element& el;
  const Matrix& m;
  bool hidden;
  const std::string* fill;  // interned in WalkState::paints
  const std::string* stroke;
  bool filled, stroked;
  const FlatSubpaths& subs;
};

// The geometry half of a shape's visit: subpath checks, problem lists, element box, duplicates,
// outside tests and the artwork box.
void measure_shape(WalkState& w, const ShapeVisit& s);

// How many of the segments that end at anchors first to end (of one record) have a length that,
// times k, is below limit: the over-noding count, each length as FlatSubpaths::seg_length gives
// it.
size_t count_tiny_segments(const FlatSubpaths& subs, size_t first, size_t end, double k,
                           double limit);

// Every run of white space replaced by one blank (nothing trimmed).
std::string collapse_space(std::string_view s);
// Whether collapse_space may change s (it may answer true for some texts it leaves alone).
bool needs_collapse(std::string_view s);

}  // namespace tavrel_cek::vector_svg::detail
