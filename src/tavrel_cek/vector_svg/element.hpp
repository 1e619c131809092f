// One element of a parsed XML document: the node type of the SVG measurer's tree.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrel_cek::vector_svg {
struct Element;
}

// Deleting an element frees its whole subtree without recursion, so a document nested a hundred
// thousand levels deep cannot overflow the stack when its tree goes. Every owner of an element
// (the tree's root, each children list) deletes through this.
template <>
struct std::default_delete<tavrel_cek::vector_svg::Element> {
  constexpr default_delete() noexcept = default;
  void operator()(tavrel_cek::vector_svg::Element* p) const noexcept;
};

namespace tavrel_cek::vector_svg {
// Tags and attribute names use the element-tree form: a name in a namespace is
// "{namespace}local", a name without one is plain "local".
struct Element {
  std::string tag;
  // Document order.
  std::vector<std::pair<std::string, std::string>> attrs;
  // Character data before the first child.
  std::string text;
  // Character data after this element's end tag, before the next sibling.
  std::string tail;
  // Document order.
  std::vector<std::unique_ptr<Element>> children;
  Element* parent = nullptr;

  // The value of the attribute with exactly this name, or nullptr when it is absent.
  const std::string* get(std::string_view name) const;
};

inline const std::string* Element::get(std::string_view name) const {
  for (const auto& [key, value] : attrs)
    if (key == name) return &value;
  return nullptr;
}
}  // namespace tavrel_cek::vector_svg

inline void std::default_delete<tavrel_cek::vector_svg::Element>::operator()(
    tavrel_cek::vector_svg::Element* p) const noexcept {
  // Down to a leaf, free it, back up: `parent` serves as the way back (the nodes are going anyway),
  // so nothing is allocated while freeing.
  if (p) p->parent = nullptr;
  for (tavrel_cek::vector_svg::Element* e = p; e;) {
    if (!e->children.empty()) {
      tavrel_cek::vector_svg::Element* child = e->children.back().release();
      e->children.pop_back();
      child->parent = e;
      e = child;
    } else {
      tavrel_cek::vector_svg::Element* up = e->parent;
      delete e;
      e = up;
    }
  }
}
