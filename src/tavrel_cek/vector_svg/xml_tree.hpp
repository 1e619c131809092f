// The element tree of an XML document, parsed by Expat with namespace processing: tags and
// attribute names as "{namespace}local" (plain "local" without a namespace), each element's text
// before its first child and its tail after its end tag, everything in document order. Comments,
// processing instructions and the document type declaration are not part of the tree.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tavrel_cek/vector_svg/element.hpp"

namespace tavrel_cek::vector_svg {

// A parsed document: its root element and the store that holds the whole tree.
class XmlTree {
 public:
  const Element* get() const { return root_; }
  const Element& operator*() const { return *root_; }
  const Element* operator->() const { return root_; }

 private:
  friend XmlTree parse_xml(std::string_view bytes);
  friend XmlTree parse_xml_borrowing(std::string_view bytes);
  static XmlTree parse(std::string_view bytes, bool borrow);

  // As parse_xml, but long attribute values may be views into bytes, which must then outlive the
  // tree.
  XmlTree parse_xml_borrowing(std::string_view bytes);
  ElementStore store_;
  const Element* root_ = nullptr;
};

// Parses a whole document. A document Expat rejects is a support::ParseError with Expat's
// description and the place of the fault, as in "mismatched tag: line 2, column 2" (lines count
// from 1, columns from 0). An entity reference that Expat leaves unexpanded (declared nowhere that
// is read, or external: external entities and DTDs are never loaded) is refused the same way,
// "undefined entity &name;: line L, column C", rather than dropped from the text.
XmlTree parse_xml(std::string_view bytes);

// As parse_xml, but long attribute values may be views into bytes, which must then outlive the
// tree.
XmlTree parse_xml_borrowing(std::string_view bytes);

// The text of el's whole subtree in document order: its text, then for each child that child's
// text content and tail. el's own tail is not part of it.
std::string text_content(const Element& el);

// Calls f with el and then every descendant, depth-first in document order, without recursion.
template <class F>
void for_each_element(const Element& el, F&& f) {
  std::vector<const Element*> todo{&el};
  while (!todo.empty()) {
    const Element* e = todo.back();
    todo.pop_back();
    f(*e);
    for (auto it = e->children.rbegin(); it != e->children.rend(); ++it) todo.push_back(*it);
  }
}

}  // namespace tavrel_cek::vector_svg
