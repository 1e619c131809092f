#include "tavrel_cek/vector_svg/xml_tree.hpp"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <exception>
#include <new>
#include <string_view>

#include "support/errors.hpp"

namespace tavrel_cek::vector_svg {

namespace {

// Expat joins a namespace and a local name with this; the tree writes "{namespace}local".
constexpr XML_Char kSeparator = '}';

std::string universal_name(const XML_Char* name) {
  std::string_view raw(name);
  if (raw.find(kSeparator) == std::string_view::npos) return std::string(raw);
  std::string out;
  out.reserve(raw.size() + 1);
  out += '{';
  out += raw;
  return out;
}

std::string at_position(std::string what, XML_Parser p) {
  what += ": line ";
  what += std::to_string(XML_GetCurrentLineNumber(p));
  what += ", column ";
  what += std::to_string(XML_GetCurrentColumnNumber(p));
  return what;
}

// Builds the tree from Expat's events. Nothing here recurses: the open elements are reached
// through their parent pointers.
struct Builder {
  XML_Parser parser;
  std::unique_ptr<Element> root;
  Element* open = nullptr;  // innermost open element
  Element* last = nullptr;  // the element last started or ended
  bool after_end = false;   // pending text follows last's end tag: it is last's tail
  std::string pending;      // character data since the last start or end tag
  std::string refusal;      // our own reason to stop, reported instead of Expat's
  std::exception_ptr exception;

  // Comments and processing instructions never flush, so text around them is one text.
  void flush() {
    if (pending.empty()) return;
    if (last) (after_end ? last->tail : last->text).assign(pending);
    pending.clear();
  }

  void start(const XML_Char* name, const XML_Char** atts) {
    flush();
    auto el = std::make_unique<Element>();
    el->tag = universal_name(name);
    size_t n = 0;
    while (atts[2 * n]) ++n;
    el->attrs.reserve(n);
    for (size_t i = 0; i < n; ++i)
      el->attrs.emplace_back(universal_name(atts[2 * i]), atts[2 * i + 1]);
    Element* raw = el.get();
    if (open) {
      raw->parent = open;
      open->children.push_back(std::move(el));
    } else {
      root = std::move(el);
    }
    open = last = raw;
    after_end = false;
  }

  void end() {
    flush();
    last = open;
    after_end = true;
    open = open->parent;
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

struct ParserFree {
  void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

}  // namespace

std::unique_ptr<Element> parse_xml(std::string_view bytes) {
  std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreateNS(nullptr, kSeparator));
  if (!parser) throw std::bad_alloc();
  XML_Parser p = parser.get();
  // No external entity handler is set, so no external entity or DTD is ever fetched; Expat's
  // limits on entity amplification stay at their defaults.
  Builder b{p, {}, nullptr, nullptr, false, {}, {}, {}};
  XML_SetUserData(p, &b);
  XML_SetElementHandler(p, on_start, on_end);
  XML_SetCharacterDataHandler(p, on_text);
  XML_SetDefaultHandlerExpand(p, on_default);

  // In pieces that an int can count, the last one marked final: Expat keeps its line and column
  // up to date over every piece that is not final, which costs a third of the parse.
  bool ok = true;
  const char* data = bytes.empty() ? "" : bytes.data();
  size_t left = bytes.size();
  do {
    size_t n = std::min<size_t>(left, INT_MAX / 2);
    ok = XML_Parse(p, data, static_cast<int>(n), n == left ? XML_TRUE : XML_FALSE) ==
         XML_STATUS_OK;
    data += n;
    left -= n;
  } while (ok && left > 0);

  if (b.exception) std::rethrow_exception(b.exception);
  if (!b.refusal.empty()) throw support::ParseError(b.refusal);
  if (!ok) throw support::ParseError(at_position(XML_ErrorString(XML_GetErrorCode(p)), p));
  return std::move(b.root);
}

std::string text_content(const Element& el) {
  struct Frame {
    const Element* e;
    size_t next;
  };
  std::string out = el.text;
  std::vector<Frame> open{{&el, 0}};
  while (!open.empty()) {
    Frame& f = open.back();
    if (f.next < f.e->children.size()) {
      const Element* c = f.e->children[f.next++].get();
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
