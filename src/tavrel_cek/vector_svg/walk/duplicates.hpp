// Duplicate shapes. A visible, painted shape is a duplicate when an earlier one had the same key:
// its geometry text, both its paint texts and the six numbers of its matrix. The geometry text is
// the shape's path data, else its point list, else every attribute with its value in order of
// name; white space runs collapsed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "support/flat_index.hpp"
#include "tavrel_cek/vector_svg/reading/element.hpp"
#include "tavrel_cek/vector_svg/reading/transform.hpp"
#include "tavrel_cek/vector_svg/reading/xml_tree.hpp"

namespace tavrel_cek::vector_svg::detail {

// The keys of the shapes met so far in one walk. A drawing has one key for every painted shape,
// so a key is kept small: its hash, the element it was taken from (its geometry text is read
// again from there when a hash matches) and numbers for its pair of paint texts and its matrix,
// each kept once.
class Duplicates {
 public:
  explicit Duplicates(const XmlTree& tree) : tree_(tree) {}
  // Room for the keys of n shapes.
  void reserve(std::size_t n);

  struct Key {
    std::string_view geometry;
    std::size_t hash;
  };
  // The key of the shape el with the paint texts fill and stroke (interned: the same text is the
  // same string) and the matrix m. Its geometry text views el or a buffer of this table, and
  // lasts until the next call. Asks for the table's slot ahead of seen: a drawing's table does
  // not fit in a cache, and the shape's points are measured meanwhile.
  Key key(const Element& el, const std::string* fill, const std::string* stroke, const Matrix& m);
  // The same for a shape whose geometry text is its path data d as it stands, given with the
  // hash of d (geometry_hash).
  Key key_of_path(std::string_view d, std::size_t geometry_hash, const std::string* fill,
                  const std::string* stroke, const Matrix& m);
  // Whether a shape with an equal key was met before; adds the key, as the key of `element`,
  // when not.
  bool seen(const Key& key, XmlTree::Node element, const std::string* fill,
            const std::string* stroke, const Matrix& m);

 private:
  struct Entry {
    std::uint64_t hash;
    XmlTree::Node element;
    std::uint32_t paints, matrix;
  };
  std::uint32_t paints_number(const std::string* fill, const std::string* stroke);
  std::uint32_t matrix_number(const Matrix& m);
  static std::size_t matrix_hash(const Matrix& m);

  const XmlTree& tree_;
  std::vector<Entry> keys_;
  support::FlatIndex<std::uint32_t> index_;
  // The geometry text of the shape being keyed, and room for reading an earlier shape's again.
  std::string geometry_, other_geometry_;
  std::vector<Element::Attribute> other_attrs_;

  struct PaintsHash {
    std::size_t operator()(const std::pair<const std::string*, const std::string*>& p) const;
  };
  std::unordered_map<std::pair<const std::string*, const std::string*>, std::uint32_t, PaintsHash>
      paints_;
  // A drawing has few pairs of paints, met again and again.
  struct RecentPaints {
    const std::string* fill = nullptr;
    const std::string* stroke = nullptr;
    std::uint32_t number = 0;
  };
  std::array<RecentPaints, 64> recent_paints_{};

  // Equal matrices (by ==, so 0.0 and -0.0 alike) share a number, their place in matrices_; one
  // holding a NaN equals nothing, gets a number of its own and stays out of the index. Every
  // shape may have its own transform, so the table is flat.
  std::vector<Matrix> matrices_;
  support::FlatIndex<std::uint32_t> matrix_index_{64};
  std::size_t matrix_count_ = 0;  // in matrix_index_
  // Most shapes in a row share their matrix.
  Matrix last_m_{};
  std::uint32_t last_matrix_ = 0;
  bool has_last_matrix_ = false;
};

// The duplicate key's geometry text of el (see above). A view of the attribute itself, or of
// scratch, which holds the text when it had to be made.
std::string_view geometry_text(const Element& el, std::string& scratch);

// The hash of a key from the hash of its geometry text (std::hash of it), these interned paint
// texts and this matrix.
std::size_t shape_key_hash_of(std::size_t geometry_hash, const std::string* fill,
                              const std::string* stroke, const Matrix& m);

// Every run of white space replaced by one blank (nothing trimmed).
std::string collapse_space(std::string_view s);
// Whether collapse_space may change s (it may answer true for some texts it leaves alone).
bool needs_collapse(std::string_view s);

}  // namespace tavrel_cek::vector_svg::detail
