// The elements of a document by their id, for the walk's use references.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "support/flat_index.hpp"
#include "tavrel_cek/vector_svg/reading/xml_tree.hpp"

namespace tavrel_cek::vector_svg::detail {

// A later element with the same id replaces the earlier one. An entry holds the id's hash and
// the element; the id itself is read again from the element when a hash matches.
class IdTable {
 public:
  explicit IdTable(const XmlTree& tree) : tree_(tree) {}
  void reserve(std::size_t n);
  void put(std::string_view id, XmlTree::Node element);
  // The element with this id, or a null node.
  XmlTree::Node find(std::string_view id) const;

 private:
  struct Entry {
    std::uint64_t hash;
    XmlTree::Node element;
  };
  auto is(std::string_view id, std::uint64_t hash) const {
    return [this, id, hash](std::size_t k) {
      return entries_[k].hash == hash && tree_.attribute(entries_[k].element, "id") == id;
    };
  }
  auto hash_of() const {
    return [this](std::size_t k) { return static_cast<std::size_t>(entries_[k].hash); };
  }

  const XmlTree& tree_;
  std::vector<Entry> entries_;
  support::FlatIndex<std::size_t> index_;
};

}  // namespace tavrel_cek::vector_svg::detail
