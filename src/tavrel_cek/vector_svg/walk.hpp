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
#include "tavrel_cek/vector_svg/shapes.hpp"
#include "tavrel_cek/vector_svg/style.hpp"
#include "tavrel_cek/vector_svg/svg_read.hpp"
#include "tavrel_cek/vector_svg/xml_tree.hpp"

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

// The duplicate table: the keys of the visible, painted shapes met so far. A key is the shape's
// geometry text, both paint texts and the six numbers of its matrix. A drawing has one key for
// every painted shape, so a key is kept small: its hash, the element it was taken from (its
// geometry text is read again from there when a hash matches) and numbers for its pair of paint
// texts and its matrix, each kept once.
class ShapeKeys {
 public:
  void reserve(std::size_t n);
  // Whether the key was added before: the geometry text of `element`, the interned paint texts
  // and the matrix. Adds it when not. same_geometry(other) tells whether the geometry text of an
  // earlier key's element equals this one's.
  template <class SameGeometry>
  bool seen(std::size_t hash, XmlTree::Node element, const std::string* fill,
            const std::string* stroke, const Matrix& m, SameGeometry same_geometry);
  // Asks for the slot of a key with this hash ahead of seen: a drawing's table does not fit in a
  // cache, and the shape's points are measured meanwhile.
  void prefetch(std::size_t hash) const {
#if defined(__GNUC__)
    if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
#endif
  }

 private:
  struct Key {
    std::uint64_t hash;
    XmlTree::Node element;
    std::uint32_t paints, matrix;
  };
  std::uint32_t paints_number(const std::string* fill, const std::string* stroke);
  std::uint32_t matrix_number(const Matrix& m);
  void grow();

  std::vector<Key> keys_;
  std::vector<std::uint32_t> slots_;  // 1 + a place in keys_; 0 for a free slot
  struct PaintsHash {
    std::size_t operator()(const std::pair<const std::string*, const std::string*>& p) const;
  };
  std::unordered_map<std::pair<const std::string*, const std::string*>, std::uint32_t, PaintsHash>
      paints_;
  // Equal matrices (by ==, so 0.0 and -0.0 alike) share a number, their place in matrices_; one
  // holding a NaN equals nothing and gets a number of its own. Every shape may have its own
  // transform, so the table is flat.
  static std::size_t matrix_hash(const Matrix& m);
  std::vector<Matrix> matrices_;
  std::vector<std::uint32_t> matrix_slots_;  // 1 + a number; 0 for a free slot
  std::size_t matrix_count_ = 0;             // in matrix_slots_
  // A drawing has few pairs of paints, met again and again.
  struct RecentPaints {
    const std::string* fill = nullptr;
    const std::string* stroke = nullptr;
    std::uint32_t number = 0;
  };
  std::array<RecentPaints, 64> recent_paints_{};
  // Most shapes in a row share their matrix.
  Matrix last_m_{};
  std::uint32_t last_matrix_ = 0;
  bool has_last_matrix_ = false;
};

template <class SameGeometry>
bool ShapeKeys::seen(std::size_t hash, XmlTree::Node element, const std::string* fill,
                     const std::string* stroke, const Matrix& m, SameGeometry same_geometry) {
  const Key key{hash, element, paints_number(fill, stroke), matrix_number(m)};
  if (2 * (keys_.size() + 1) > slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash & mask;
  for (; slots_[i]; i = (i + 1) & mask) {
    const Key& k = keys_[slots_[i] - 1];
    if (k.hash == key.hash && k.paints == key.paints && k.matrix == key.matrix &&
        same_geometry(k.element))
      return true;
  }
  keys_.push_back(key);
  slots_[i] = static_cast<std::uint32_t>(keys_.size());
  return false;
}

// A few lines of use references can make the walk revisit the same elements exponentially often,
// so the walk counts its work and stops at a bound (see measure.cpp). This is what one visit of
// an element costs beside its attributes and its points.
inline constexpr std::uint64_t kVisitCost = 12;

// Elements by their id: a later element with the same id replaces the earlier one. A slot holds
// the id's hash and the element; the id itself is read again from the element when a hash
// matches.
class IdTable {
 public:
  explicit IdTable(const XmlTree& tree) : tree_(tree) {}
  void reserve(std::size_t n);
  void put(std::string_view id, XmlTree::Node element);
  XmlTree::Node find(std::string_view id) const;

 private:
  struct Slot {
    std::uint64_t hash = 0;
    XmlTree::Node element;
  };
  std::size_t place(std::string_view id, std::uint64_t hash) const;
  const XmlTree& tree_;
  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

// Nesting and references are followed down to this depth and no further.
inline constexpr int kMaxDepth = 60;

// What the walk shares between its visits of one document.
struct WalkState {
  SvgFacts& f;
  const XmlTree& tree;
  XmlTree::Node root;
  const CssIndex& css;
  const IdTable& ids;
  double vx, vy, vw, vh, diag, art_area;
  Box art;
  ShapeKeys seen_shapes;
  Paints paints;
  std::uint64_t work_left;
  // Reused by every shape visit: the points of the subpath being read that are still needed, and
  // where their segments end.
  std::vector<Point> pts;
  std::vector<size_t> segment_ends;
  // The attributes of the element read at each depth of the walk, and room for reading an earlier
  // shape's element and geometry texts again.
  std::array<std::vector<Element::Attribute>, kMaxDepth + 1> attrs{};
  std::vector<Element::Attribute> other_attrs;
  std::string geometry, other_geometry, text;

  // Takes n units of work; fails the measurement once the bound is spent.
  void spend(std::uint64_t n);
};

// Visits the element n and what lies below it.
void walk(WalkState& w, XmlTree::Node n, const Matrix& m, const Inherited& inherited, int depth = 0,
          double opacity = 1.0, bool hidden_parent = false);

// A shape's paint state and subpaths, as the walk hands them to the geometry.
struct ShapeVisit {
  XmlTree::Node node;
  const Element& el;
  const Matrix& m;
  bool hidden;
  const std::string* fill;  // interned in WalkState::paints
  const std::string* stroke;
  bool filled, stroked;
};

// The geometry half of a shape's visit: reads the shape's subpaths from g and makes the subpath
// checks, problem lists, element box, duplicates, outside tests and the artwork box. The
// subpaths are measured segment by segment as the path data is read, so that a path of millions
// of segments is never held whole.
void measure_shape(WalkState& w, const ShapeVisit& s, const ShapeGeometry& g);

// The duplicate key's geometry text of el: its path data, else its point list, else every
// attribute with its value in order of name; white space runs collapsed. A view of the attribute
// itself, or of scratch, which holds the text when it had to be made.
std::string_view geometry_text(const Element& el, std::string& scratch);

// Every run of white space replaced by one blank (nothing trimmed).
std::string collapse_space(std::string_view s);
// Whether collapse_space may change s (it may answer true for some texts it leaves alone).
bool needs_collapse(std::string_view s);

}  // namespace tavrel_cek::vector_svg::detail
