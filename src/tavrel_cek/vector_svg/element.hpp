// One node of a parsed SVG document: the tree that the XML reader builds and that the SVG reading
// functions and the measurer walk. Tags and attribute names use the element-tree form: a name in a
// namespace is "{namespace}local", a name without one is plain "local".
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrel_cek::vector_svg {

struct Element {
  // "{namespace}local" or "local"
  std::string tag;
  // Names in "{namespace}local" form for namespaced attributes; document order.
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

}  // namespace tavrel_cek::vector_svg
