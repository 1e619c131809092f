// Cutting a document into pieces that Expat can parse side by side. A piece begins at a start tag
// inside the root element; it is parsed after copies of the start tags of the elements open where
// it begins (which give it its namespaces) and, when it is not the last, before end tags for
// those open where it ends. Only markup the cut reads the way Expat does is cut: UTF-8 (declared
// or not), no document type declaration. Whether the document is well formed is left to the
// parsers of the pieces.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrel_cek::vector_svg::detail {

struct XmlPiece {
  std::size_t begin = 0, end = 0;  // its bytes of the document
  // The start tags [from, to) of the elements open at begin, and of those open at end (none for
  // the last piece), outermost first.
  std::vector<std::pair<std::size_t, std::size_t>> open, open_at_end;
};

// Cuts doc into pieces of about piece_bytes each, handing each to take as soon as its end is
// known, in document order; the pieces cover the document. False, with the pieces handed so far
// of no use, when the document is not one the cut reads (see above), ends inside markup, or take
// answers false (no more wanted).
bool cut_xml(std::string_view doc, std::size_t piece_bytes,
             const std::function<bool(XmlPiece&&)>& take);

// The element name of the start tag doc[from, to), as written ("svg", "svg:g").
std::string_view start_tag_name(std::string_view doc, std::size_t from, std::size_t to);

}  // namespace tavrel_cek::vector_svg::detail
