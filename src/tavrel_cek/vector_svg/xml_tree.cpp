#include "tavrel_cek/vector_svg/xml_tree.hpp"

#include <expat.h>
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <exception>
#include <new>
#include <string_view>

#include "support/errors.hpp"

namespace tavrel_cek::vector_svg {

namespace {

// Expat joins a namespace and a local name with this; the tree writes "{namespace}local".
constexpr XML_Char kSeparator = '}';

std::string_view universal_name(ElementStore& store, const XML_Char* name) {
  std::string_view raw(name);
  if (raw.find(kSeparator) == std::string_view::npos) return store.copy(raw);
  return store.copy('{', raw);
}

std::string at_position(std::string what, XML_Parser p) {
  what += ": line ";
  what += std::to_string(XML_GetCurrentLineNumber(p));
  what += ", column ";
  what += std::to_string(XML_GetCurrentColumnNumber(p));
  return what;
}

// Builds the tree from Expat's events. Nothing here recurses: the open elements and the
// children gathered for them so far are kept on two stacks.
// Attribute values at least this long are looked for in the document's own bytes.
constexpr size_t kBorrowFrom = 32;

// The quoted values of a start tag's text, in order.
class QuotedValues {
 public:
  explicit QuotedValues(std::string_view tag) : tag_(tag) {}
  // Where in the tag the next value whose text is exactly v starts, passing over those before
  // it; npos when none is.
  size_t find(std::string_view v) {
    while (at_ < tag_.size()) {
      const char q = tag_[at_++];
      if (q != '"' && q != '\'') continue;
      const size_t end = tag_.find(q, at_);
      if (end == std::string_view::npos) break;
      const size_t begin = at_;
      at_ = end + 1;
      if (tag_.substr(begin, end - begin) == v) return begin;
    }
    at_ = tag_.size();
    return std::string_view::npos;
  }

 private:
  std::string_view tag_;
  size_t at_ = 0;
};

struct Builder {
  Builder(XML_Parser p, ElementStore& s, std::string_view b) : parser(p), store(s), borrow(b) {}

  XML_Parser parser;
  ElementStore& store;
  // The document, when long attribute values may stay views into it; else empty.
  std::string_view borrow;
  Element* root = nullptr;
  std::vector<Element*> open;      // the open elements, innermost last
  std::vector<size_t> kids_begin;  // for each open element, where its children start in kids
  std::vector<const Element*> kids;
  Element* last = nullptr;  // the element last started or ended
  bool after_end = false;   // pending text follows last's end tag: it is last's tail
  std::string pending;      // character data since the last start or end tag
  std::string refusal;      // our own reason to stop, reported instead of Expat's
  std::exception_ptr exception;

  // Comments and processing instructions never flush, so text around them is one text.
  void flush() {
    if (pending.empty()) return;
    if (last) (after_end ? last->tail : last->text) = store.copy(pending);
    pending.clear();
  }

  void start(const XML_Char* name, const XML_Char** atts) {
    flush();
    Element* el = store.make<Element>();
    el->tag = universal_name(store, name);
    size_t n = 0;
    while (atts[2 * n]) ++n;
    if (n) {
      Element::Attribute* a = store.make<Element::Attribute>(n);
      const RawTag tag = start_tag();
      QuotedValues raw(tag.text);
      for (size_t i = 0; i < n; ++i) {
        const std::string_view value = atts[2 * i + 1];
        // Where Expat changed nothing in a value (no reference, no line break or tab) the same
        // bytes stand in the tag, and a large drawing need not hold its path data twice.
        size_t at = std::string_view::npos;
        if (value.size() >= kBorrowFrom) at = raw.find(value);
        a[i] = {universal_name(store, atts[2 * i]), at == std::string_view::npos
                                                        ? store.copy(value)
                                                        : borrow.substr(tag.at + at, value.size())};
      }
      el->attrs = {a, n};
    }
    if (open.empty()) {
      root = el;
    } else {
      el->parent = open.back();
      kids.push_back(el);
    }
    open.push_back(el);
    kids_begin.push_back(kids.size());
    last = el;
    after_end = false;
  }

  // The text of the start tag being reported and where it stands in the borrowed bytes (empty
  // when it cannot be found there). The text is Expat's own copy of those bytes, which it has just
  // read, when Expat lends it; the document's bytes themselves are not read here.
  struct RawTag {
    std::string_view text;
    size_t at = 0;
  };
  RawTag start_tag() const {
    if (borrow.empty()) return {};
    const XML_Index at = XML_GetCurrentByteIndex(parser);
    const int count = XML_GetCurrentByteCount(parser);
    if (at < 0 || count <= 0 || static_cast<size_t>(at) > borrow.size() ||
        static_cast<size_t>(count) > borrow.size() - static_cast<size_t>(at))
      return {};
    const size_t n = static_cast<size_t>(count);
    int offset = 0, size = 0;
    if (const char* buf = XML_GetInputContext(parser, &offset, &size);
        buf && offset >= 0 && size >= offset && static_cast<size_t>(size - offset) >= n)
      return {{buf + offset, n}, static_cast<size_t>(at)};
    return {borrow.substr(static_cast<size_t>(at), n), static_cast<size_t>(at)};
  }

  void end() {
    flush();
    Element* el = open.back();
    const size_t begin = kids_begin.back();
    if (const size_t n = kids.size() - begin) {
      const Element** c = store.make<const Element*>(n);
      std::copy(kids.begin() + static_cast<std::ptrdiff_t>(begin), kids.end(), c);
      el->children = {c, n};
      kids.resize(begin);
    }
    kids_begin.pop_back();
    open.pop_back();
    last = el;
    after_end = true;
  }

  void stop(std::exception_ptr e) {
    if (!exception) exception = std::move(e);
    XML_StopParser(parser, XML_FALSE);
  }
};

// Exceptions must not cross Expat's C frames: each handler keeps the first one and stops.
void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** atts) {
  auto* b = static_cast<Builder*>(data);
  try {
    b->start(name, atts);
  } catch (...) {
    b->stop(std::current_exception());
  }
}

void XMLCALL on_end(void* data, const XML_Char*) {
  auto* b = static_cast<Builder*>(data);
  try {
    b->end();
  } catch (...) {
    b->stop(std::current_exception());
  }
}

void XMLCALL on_text(void* data, const XML_Char* s, int len) {
  auto* b = static_cast<Builder*>(data);
  try {
    b->pending.append(s, static_cast<size_t>(len));
  } catch (...) {
    b->stop(std::current_exception());
  }
}

// Gets what no other handler takes: markup outside the elements, comments, processing
// instructions, and the entity references that Expat does not expand itself (declared only in a
// DTD that is not read, or external). Such a reference would silently lose its text.
void XMLCALL on_default(void* data, const XML_Char* s, int len) {
  if (len < 2 || s[0] != '&') return;
  auto* b = static_cast<Builder*>(data);
  try {
    if (b->refusal.empty())
      b->refusal = at_position(
          "undefined entity " + std::string(s, static_cast<size_t>(std::min(len, 100))), b->parser);
    XML_StopParser(b->parser, XML_FALSE);
  } catch (...) {
    b->stop(std::current_exception());
  }
}

// Expat reads only a few encodings itself; older exporters declare single-byte code pages such
// as windows-1251 or ISO-8859-2. The C library's converter gives the character of each byte; an
// encoding that is not one byte per character (or that the converter does not know) is left to
// Expat, which then reports "unknown encoding".
int XMLCALL on_unknown_encoding(void*, const XML_Char* name, XML_Encoding* info) {
  iconv_t cd = iconv_open("UTF-32LE", name);
  if (cd == reinterpret_cast<iconv_t>(-1)) return XML_STATUS_ERROR;
  struct Close {
    iconv_t cd;
    ~Close() { iconv_close(cd); }
  } close{cd};
  for (int byte = 0; byte < 256; ++byte) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial shift state
    char in = static_cast<char>(byte);
    char* in_at = &in;
    size_t in_left = 1;
    char out[16];
    char* out_at = out;
    size_t out_left = sizeof out;
    if (iconv(cd, &in_at, &in_left, &out_at, &out_left) == static_cast<size_t>(-1)) {
      // A byte the code page leaves undefined reads as malformed; one that only begins a longer
      // sequence means the encoding is not single-byte.
      if (errno != EILSEQ) return XML_STATUS_ERROR;
      info->map[byte] = -1;
      continue;
    }
    if (iconv(cd, nullptr, nullptr, &out_at, &out_left) == static_cast<size_t>(-1))
      return XML_STATUS_ERROR;
    if (out_at - out != 4) return XML_STATUS_ERROR;  // no character, or more than one
    std::uint32_t c = 0;
    for (int k = 3; k >= 0; --k) c = c << 8 | static_cast<unsigned char>(out[k]);
    if (c > 0x10FFFF) return XML_STATUS_ERROR;
    info->map[byte] = static_cast<int>(c);
  }
  info->data = nullptr;
  info->convert = nullptr;
  info->release = nullptr;
  return XML_STATUS_OK;
}

struct ParserFree {
  void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

}  // namespace

XmlTree XmlTree::parse(std::string_view bytes, bool borrow) {
  std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreateNS(nullptr, kSeparator));
  if (!parser) throw std::bad_alloc();
  XML_Parser p = parser.get();
  XmlTree tree;
  // No external entity handler is set, so no external entity or DTD is ever fetched; Expat's
  // limits on entity amplification stay at their defaults.
  Builder b(p, tree.store_, borrow ? bytes : std::string_view());
  XML_SetUserData(p, &b);
  XML_SetElementHandler(p, on_start, on_end);
  XML_SetCharacterDataHandler(p, on_text);
  XML_SetDefaultHandlerExpand(p, on_default);
  XML_SetUnknownEncodingHandler(p, on_unknown_encoding, nullptr);

  // In pieces that an int can count, the last one marked final: Expat keeps its line and column
  // up to date over every piece that is not final, which costs a third of the parse.
  bool ok = true;
  const char* data = bytes.empty() ? "" : bytes.data();
  size_t left = bytes.size();
  do {
    size_t n = std::min<size_t>(left, INT_MAX / 2);
    ok = XML_Parse(p, data, static_cast<int>(n), n == left ? XML_TRUE : XML_FALSE) == XML_STATUS_OK;
    data += n;
    left -= n;
  } while (ok && left > 0);

  if (b.exception) std::rethrow_exception(b.exception);
  if (!b.refusal.empty()) throw support::ParseError(b.refusal);
  if (!ok) throw support::ParseError(at_position(XML_ErrorString(XML_GetErrorCode(p)), p));
  tree.root_ = b.root;
  return tree;
}

XmlTree parse_xml(std::string_view bytes) {
  return XmlTree::parse(bytes, false);
}

XmlTree parse_xml_borrowing(std::string_view bytes) {
  return XmlTree::parse(bytes, true);
}

std::string text_content(const Element& el) {
  struct Frame {
    const Element* e;
    size_t next;
  };
  std::string out(el.text);
  std::vector<Frame> open{{&el, 0}};
  while (!open.empty()) {
    Frame& f = open.back();
    if (f.next < f.e->children.size()) {
      const Element* c = f.e->children[f.next++];
      out += c->text;
      open.push_back({c, 0});
    } else {
      const Element* done = f.e;
      open.pop_back();
      if (!open.empty()) out += done->tail;
    }
  }
  return out;
}

}  // namespace tavrel_cek::vector_svg
