// The element tree of an XML document, parsed by Expat with namespace processing: tags and
// attribute names as "{namespace}local" (plain "local" without a namespace), each element's text
// before its first child and its tail after its end tag, everything in document order. Comments,
// processing instructions and the document type declaration are not part of the tree.
//
// The tree is kept as one stream of records in document order (an element's start with its
// attributes, the character data, an element's end), names once in a table: a drawing of
// millions of small shapes takes about as many bytes as its file, where a node object with
// pointers for every element and attribute took many times more. Elements are read one at a
// time into an Element, whose texts point into the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavrel_cek/vector_svg/reading/element.hpp"

namespace support {
class FileReader;
}

namespace tavrel_cek::vector_svg {

class XmlTree {
 public:
  // The place of one element in the tree, valid as long as the tree; a null node is none.
  class Node {
   public:
    Node() = default;
    explicit operator bool() const { return at_ != nullptr; }
    bool operator==(const Node&) const = default;
    // Equal nodes give equal numbers.
    std::uintptr_t hash() const { return reinterpret_cast<std::uintptr_t>(at_); }

   private:
    friend class XmlTree;
    friend struct TreeAccess;
    explicit Node(const std::byte* at) : at_(at) {}
    const std::byte* at_ = nullptr;
  };

  XmlTree();
  XmlTree(XmlTree&&) noexcept;
  XmlTree& operator=(XmlTree&&) noexcept;
  ~XmlTree();

  Node root() const { return root_; }
  std::string_view tag(Node n) const;
  // The element n: its tag, attributes, text and tail. The attributes are written to attrs, which
  // the result views; the texts point into the tree. Gives n's first child too when asked.
  Element read(Node n, std::vector<Element::Attribute>& attrs, Node* first_child = nullptr) const;
  // The value of n's attribute with exactly this name, pointing into the tree; nullopt when n has
  // no such attribute.
  std::optional<std::string_view> attribute(Node n, std::string_view name) const;
  std::string_view text(Node n) const;
  std::string_view tail(Node n) const;
  // The next sibling of n, in document order; null when there is none.
  Node next_sibling(Node n) const;

  // The first `count` characters (code points) of n's text content (the text of its whole subtree
  // in document order: its text, then for each child that child's text content and tail) into
  // out, reading no further; the result is how many elements inside n were passed to get them.
  size_t first_chars(Node n, size_t count, std::string& out) const;

  struct Store;  // the stream's blocks and the name table

 private:
  friend struct TreeAccess;

  std::unique_ptr<Store> store_;
  Node root_;
};

// Told of every element while the document is parsed, in document order, as soon as its start
// tag is read: the element's place and its tag and attributes (its text and tail are not known
// yet), and of each end tag. Lets a reader gather what it needs in the same pass. The texts of
// el, and n, stay valid in the tree the parse gives; when the parse fails, abandoned() is called
// before the tree goes away.
class ElementSink {
 public:
  virtual void started(XmlTree::Node n, const Element& el) = 0;
  virtual void ended() {}
  virtual void abandoned() {}

 protected:
  ~ElementSink() = default;
};

// Parses a whole document. A document Expat rejects is a support::ParseError with Expat's
// description and the place of the fault, as in "mismatched tag: line 2, column 2" (lines count
// from 1, columns from 0). An entity reference that Expat leaves unexpanded (declared nowhere that
// is read, or external: external entities and DTDs are never loaded) is refused the same way,
// "undefined entity &name;: line L, column C", rather than dropped from the text.
XmlTree parse_xml(std::string_view bytes, ElementSink* sink = nullptr);
// As parse_xml; the bytes are released as soon as the parser holds its own copy, before the tree
// grows.
XmlTree parse_xml_taking(std::string&& bytes, ElementSink* sink = nullptr);
XmlTree parse_xml_taking(std::unique_ptr<char[]>&& bytes, std::size_t size,
                         ElementSink* sink = nullptr);
// As parse_xml, on the file's bytes read straight into the parser's buffer; size is set to how
// many there were.
XmlTree parse_xml_file(support::FileReader& file, ElementSink* sink, std::uint64_t& size);

// How a document is parsed: by one parser, or (threads > 0) cut at start tags into pieces of
// about piece_bytes that `threads` parsers take side by side.
struct XmlPieces {
  unsigned threads = 0;
  std::size_t piece_bytes = 0;
};
// What suits a document of this many bytes on this machine: one parser for a small one.
XmlPieces xml_pieces_for(std::uint64_t bytes);
// As parse_xml, the document parsed in pieces as `how` says, with the same tree and the same
// calls of the sink. Gives nothing when the document is not one that is cut (see
// xml_pieces.hpp) or a piece does not parse; it is then for parse_xml to give its tree or its
// error. The sink has then been told nothing, or abandoned() after what it was told.
std::optional<XmlTree> parse_xml_in_pieces(std::string_view bytes, ElementSink* sink,
                                           const XmlPieces& how);

}  // namespace tavrel_cek::vector_svg
