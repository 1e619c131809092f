// One element of a parsed XML document as the measurer reads it: the node type of the SVG
// measurer's tree (which keeps its elements in a compact form and hands out one such read at a
// time), and a store for texts.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrel_cek::vector_svg {

// Tags and attribute names use the element-tree form: a name in a namespace is
// "{namespace}local", a name without one is plain "local". The texts live as long as the tree
// (or store) the element was read from.
struct Element {
  using Attribute = std::pair<std::string_view, std::string_view>;  // name, value

  std::string_view tag;
  // Document order.
  std::span<const Attribute> attrs;
  // Character data before the first child.
  std::string_view text;
  // Character data after this element's end tag, before the next sibling.
  std::string_view tail;

  // The value of the attribute with exactly this name, or nullptr when it is absent.
  const std::string_view* get(std::string_view name) const;
};

inline const std::string_view* Element::get(std::string_view name) const {
  for (const Attribute& a : attrs)
    if (a.first == name) return &a.second;
  return nullptr;
}

// Storage for texts that live together, carved out of a few large blocks and freed together with
// the store: one allocation each would make a good part of reading a large drawing.
class ElementStore {
 public:
  ElementStore() = default;
  ElementStore(ElementStore&&) noexcept = default;
  ElementStore& operator=(ElementStore&&) noexcept = default;

  // A copy of s that lives as long as the store.
  std::string_view copy(std::string_view s);
  // A copy of prefix followed by s.
  std::string_view copy(char prefix, std::string_view s);

 private:
  char* allocate(std::size_t n) {
    if (n > left_) return allocate_block(n);
    char* p = next_;
    next_ += n;
    left_ -= n;
    return p;
  }
  char* allocate_block(std::size_t n);

  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  std::size_t left_ = 0;
  std::size_t block_size_ = 0;
};

}  // namespace tavrel_cek::vector_svg
