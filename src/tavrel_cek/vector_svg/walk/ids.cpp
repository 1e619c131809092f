/*
 * Keeps one entry per id: put and find hash the id, then compare it with the id attribute read
 * from the tree, so put must get an element that carries that id.
 */
#include "tavrel_cek/vector_svg/walk/ids.hpp"

#include <functional>

namespace tavrel_cek::vector_svg::detail {

void IdTable::reserve(std::size_t n) {
  entries_.reserve(n);
  index_.reserve(n, hash_of());
}

void IdTable::put(std::string_view id, XmlTree::Node element) {
  index_.grow_for_one_more(entries_.size(), hash_of());
  const std::uint64_t hash = std::hash<std::string_view>()(id);
  // A slot holds the entry's place plus one, so 0 means a new id.
  std::size_t& slot = index_.find(hash, is(id, hash));
  if (slot) {
    entries_[slot - 1].element = element;
    return;
  }
  entries_.push_back({hash, element});
  slot = entries_.size();
}

XmlTree::Node IdTable::find(std::string_view id) const {
  if (entries_.empty()) return {};
  const std::uint64_t hash = std::hash<std::string_view>()(id);
  const std::size_t k = index_.place(hash, is(id, hash));
  return k < entries_.size() ? entries_[k].element : XmlTree::Node();
}

}  // namespace tavrel_cek::vector_svg::detail
