/*
 * Scans markup just closely enough to find where tags begin and end, and cuts only at start tags.
 * cut_xml checks the first bytes and the declaration, then jumps from one '<' to the next, keeping
 * a stack of the byte ranges of open start tags, which it copies into the pieces it hands to take.
 * start_tag_name reads a name back from such a range. Markup the scan cannot follow makes cut_xml
 * return false, even after pieces were handed out.
 */
#include "tavrel_cek/vector_svg/reading/xml_pieces.hpp"

#include <algorithm>
#include <cstring>

namespace tavrel_cek::vector_svg::detail {

namespace {

bool is_xml_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Whether the XML declaration doc[from, to) declares no encoding or UTF-8.
bool declares_utf8(std::string_view decl) {
  const size_t at = decl.find("encoding");
  if (at == std::string_view::npos) return true;
  size_t i = at + 8;
  while (i < decl.size() && is_xml_space(decl[i])) ++i;
  if (i == decl.size() || decl[i] != '=') return false;
  ++i;
  while (i < decl.size() && is_xml_space(decl[i])) ++i;
  if (i == decl.size() || (decl[i] != '"' && decl[i] != '\'')) return false;
  const size_t close = decl.find(decl[i], i + 1);
  if (close == std::string_view::npos) return false;
  const std::string_view name = decl.substr(i + 1, close - i - 1);
  constexpr std::string_view kUtf8 = "utf-8";
  // Only the spelling with the hyphen counts, in either case: UTF-8 passes, while utf8 leaves the
  // document uncut.
  if (name.size() != kUtf8.size()) return false;
  for (size_t k = 0; k < name.size(); ++k) {
    char c = name[k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kUtf8[k]) return false;
  }
  return true;
}

}  // namespace

std::string_view start_tag_name(std::string_view doc, std::size_t from, std::size_t to) {
  std::size_t i = from + 1;
  while (i < to && !is_xml_space(doc[i]) && doc[i] != '/' && doc[i] != '>') ++i;
  return doc.substr(from + 1, i - from - 1);
}

bool cut_xml(std::string_view doc, std::size_t piece_bytes,
             const std::function<bool(XmlPiece&&)>& take) {
  const size_t n = doc.size();
  const char* const s = doc.data();
  size_t i = 0;
  if (n >= 3 && doc.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
  // Expat tells other encodings from the first bytes; only a document that plainly starts as
  // UTF-8 markup is cut.
  while (i < n && is_xml_space(s[i])) ++i;
  // UTF-16 little-endian markup has a zero byte after its first '<'.
  if (i + 1 >= n || s[i] != '<' || s[i + 1] == '\0') return false;
  // The white space matters: an xml-stylesheet instruction begins with the same five characters
  // but is left to the loop below.
  if (doc.substr(i, 5) == "<?xml" && i + 5 < n && is_xml_space(s[i + 5])) {
    const size_t close = doc.find("?>", i + 5);
    if (close == std::string_view::npos || !declares_utf8(doc.substr(i, close - i))) return false;
    i = close + 2;
  }

  // A copy of a start tag costs every later piece that begins inside it: the open tags of a
  // piece stay a small part of it.
  const size_t most_open = std::max<size_t>(piece_bytes / 4, 4096);
  std::vector<std::pair<size_t, size_t>> open;
  size_t open_bytes = 0;
  XmlPiece piece;
  size_t next_cut = piece_bytes;
  auto skip_past = [&](size_t from, std::string_view end) {
    const size_t at = doc.find(end, from);
    if (at == std::string_view::npos) return false;
    i = at + end.size();
    return true;
  };
  while (i < n) {
    const void* lt = std::memchr(s + i, '<', n - i);
    if (!lt) break;
    i = static_cast<size_t>(static_cast<const char*>(lt) - s);
    const std::string_view rest = doc.substr(i);
    // Comments and CDATA sections are tested before the general "<!" case, which would refuse
    // them.
    if (rest.starts_with("<!--")) {
      if (!skip_past(i + 4, "-->")) return false;
    } else if (rest.starts_with("<![CDATA[")) {
      if (!skip_past(i + 9, "]]>")) return false;
    } else if (rest.starts_with("<!")) {
      return false;  // a document type declaration, or nothing Expat would take
    } else if (rest.starts_with("<?")) {
      if (!skip_past(i + 2, "?>")) return false;
    } else if (rest.starts_with("</")) {
      const void* gt = std::memchr(s + i, '>', n - i);
      // The name is not compared with the start tag's; the innermost open element is taken as
      // ended.
      if (!gt || open.empty()) return false;
      open_bytes -= open.back().second - open.back().first;
      open.pop_back();
      i = static_cast<size_t>(static_cast<const char*>(gt) - s) + 1;
    } else {
      // A start tag: up to the first '>' outside a quoted value.
      size_t j = i + 1;
      for (;;) {
        if (j >= n) return false;
        const char c = s[j];
        if (c == '>') break;
        if (c == '"' || c == '\'') {
          const void* q = std::memchr(s + j + 1, c, n - j - 1);
          if (!q) return false;
          j = static_cast<size_t>(static_cast<const char*>(q) - s) + 1;
          continue;
        }
        ++j;
      }
      // The root's start tag is no place to cut, as open is still empty there. With piece_bytes
      // 1000, a start tag at 1040 can end the first piece there, and the next cut comes at 2040 or
      // later. Too many open bytes put the cut off to a later tag, so the piece grows.
      if (!open.empty() && i >= next_cut && open_bytes <= most_open) {
        piece.end = i;
        piece.open_at_end = open;
        if (!take(std::move(piece))) return false;
        piece = XmlPiece{i, 0, open, {}};
        next_cut = i + piece_bytes;
      }
      // An empty-element tag has no end tag to pop it, so it must stay off the stack.
      if (s[j - 1] != '/') {
        open.emplace_back(i, j + 1);
        open_bytes += j + 1 - i;
      }
      i = j + 1;
    }
  }
  // When nothing was cut, this hands over the whole document as one piece.
  piece.end = n;
  return take(std::move(piece));
}

}  // namespace tavrel_cek::vector_svg::detail
