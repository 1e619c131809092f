#include "tavrel_cek/vector_svg/reading/xml_tree.hpp"

#include <expat.h>
#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "support/errors.hpp"
#include "support/files.hpp"
#include "support/processors.hpp"
#include "support/text.hpp"
#include "tavrel_cek/vector_svg/reading/xml_pieces.hpp"

namespace tavrel_cek::vector_svg {

// The stream holds these records, one after another in document order:
//   start  kStart, the address of the element's end record, the tag's number in the name table,
//          the number of attributes, then for each its name's number, its length and its bytes;
//   end    kEnd;
//   text   kText, the length, the bytes: the character data between two tags;
//   far    kFarText, the address and the length of character data kept in a block of its own;
//   jump   kJump, the address where the stream goes on (the end of a block);
//   last   kLast, after the root's end.
// Numbers and lengths are unsigned LEB128, addresses 8 bytes as they stand in memory.
namespace {

enum Record : unsigned char { kStart = 1, kEnd, kText, kFarText, kJump, kLast };
constexpr size_t kAddress = sizeof(const std::byte*);
constexpr size_t kJumpSize = 1 + kAddress;
// Blocks start small for small documents and double up to this size.
constexpr size_t kFirstBlock = 16 * 1024;
constexpr size_t kLargestBlock = 4 * 1024 * 1024;
// Character data longer than this is not copied into the stream but handed over whole.
constexpr size_t kFarFrom = 64 * 1024;

struct FreeChars {
  void operator()(char* p) const { std::free(p); }
};

size_t varint_size(std::uint64_t v) {
  size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

std::byte* put_varint(std::byte* p, std::uint64_t v) {
  while (v >= 0x80) {
    *p++ = static_cast<std::byte>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  *p++ = static_cast<std::byte>(v);
  return p;
}

std::uint64_t get_varint(const std::byte*& p) {
  auto b = static_cast<std::uint8_t>(*p++);
  std::uint64_t v = b & 0x7F;
  for (unsigned shift = 7; b & 0x80; shift += 7) {
    b = static_cast<std::uint8_t>(*p++);
    v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
  }
  return v;
}

std::byte* put_address(std::byte* p, const void* a) {
  std::memcpy(p, &a, kAddress);
  return p + kAddress;
}

const std::byte* get_address(const std::byte* p) {
  const std::byte* a = nullptr;
  std::memcpy(&a, p, kAddress);
  return a;
}

Record kind(const std::byte* p) {
  return static_cast<Record>(*p);
}

// Past any jumps: the record that stands at p.
const std::byte* here(const std::byte* p) {
  while (kind(p) == kJump) p = get_address(p + 1);
  return p;
}

// The character data of the text or far record at p, and the record after it.
std::string_view read_text(const std::byte*& p) {
  if (kind(p) == kText) {
    ++p;
    const size_t n = get_varint(p);
    const auto* chars = reinterpret_cast<const char*>(p);
    p += n;
    return {chars, n};
  }
  const auto* chars = reinterpret_cast<const char*>(get_address(p + 1));
  p += 1 + kAddress;
  const size_t n = get_varint(p);
  return {chars, n};
}

bool is_text(const std::byte* p) {
  return kind(p) == kText || kind(p) == kFarText;
}

// The element's end record.
const std::byte* end_of(const std::byte* start) {
  return get_address(start + 1);
}

// Past the start record's attributes: the record after it (jumps not followed).
const std::byte* after_start(const std::byte* start, std::uint64_t* tag = nullptr,
                             std::vector<Element::Attribute>* attrs = nullptr,
                             const std::vector<std::string_view>* names = nullptr) {
  const std::byte* p = start + 1 + kAddress;
  const std::uint64_t t = get_varint(p);
  if (tag) *tag = t;
  const std::uint64_t count = get_varint(p);
  for (std::uint64_t k = 0; k < count; ++k) {
    const std::uint64_t name = get_varint(p);
    const size_t n = get_varint(p);
    if (attrs)
      attrs->emplace_back((*names)[name], std::string_view(reinterpret_cast<const char*>(p), n));
    p += n;
  }
  return p;
}

}  // namespace

struct XmlTree::Store {
  std::vector<std::unique_ptr<std::byte[]>> blocks;
  std::vector<std::unique_ptr<char, FreeChars>> far;
  ElementStore name_bytes;
  std::vector<std::string_view> names;      // by number
  std::vector<std::string_view> names_raw;  // the same as Expat gives them

  // The blocks and far texts of other, which are then this store's.
  void take_blocks(Store& other) {
    for (auto& b : other.blocks) blocks.push_back(std::move(b));
    for (auto& f : other.far) far.push_back(std::move(f));
    other.blocks.clear();
    other.far.clear();
  }
};

// The builders' way into a tree.
struct TreeAccess {
  static XmlTree::Store& store(XmlTree& t) { return *t.store_; }
  static XmlTree::Node& root(XmlTree& t) { return t.root_; }
  static XmlTree::Node node(const std::byte* at) { return XmlTree::Node(at); }
};

XmlTree::XmlTree() : store_(std::make_unique<Store>()) {}
XmlTree::XmlTree(XmlTree&&) noexcept = default;
XmlTree& XmlTree::operator=(XmlTree&&) noexcept = default;
XmlTree::~XmlTree() = default;

std::string_view XmlTree::tag(Node n) const {
  const std::byte* p = n.at_ + 1 + kAddress;
  return store_->names[get_varint(p)];
}

Element XmlTree::read(Node n, std::vector<Element::Attribute>& attrs, Node* first_child) const {
  attrs.clear();
  std::uint64_t tag = 0;
  const std::byte* p = here(after_start(n.at_, &tag, &attrs, &store_->names));
  Element el;
  el.tag = store_->names[tag];
  el.attrs = attrs;
  if (is_text(p)) {
    el.text = read_text(p);
    p = here(p);
  }
  if (first_child) *first_child = kind(p) == kStart ? Node(p) : Node();
  el.tail = tail(n);
  return el;
}

std::optional<std::string_view> XmlTree::attribute(Node n, std::string_view name) const {
  const std::byte* p = n.at_ + 1 + kAddress;
  get_varint(p);
  const std::uint64_t count = get_varint(p);
  for (std::uint64_t k = 0; k < count; ++k) {
    const std::uint64_t id = get_varint(p);
    const size_t len = get_varint(p);
    if (store_->names[id] == name) return std::string_view(reinterpret_cast<const char*>(p), len);
    p += len;
  }
  return std::nullopt;
}

std::string_view XmlTree::text(Node n) const {
  const std::byte* p = here(after_start(n.at_));
  return is_text(p) ? read_text(p) : std::string_view();
}

std::string_view XmlTree::tail(Node n) const {
  const std::byte* p = here(end_of(n.at_) + 1);
  return is_text(p) ? read_text(p) : std::string_view();
}

XmlTree::Node XmlTree::next_sibling(Node n) const {
  const std::byte* p = here(end_of(n.at_) + 1);
  if (is_text(p)) {
    read_text(p);
    p = here(p);
  }
  return kind(p) == kStart ? Node(p) : Node();
}

size_t XmlTree::first_chars(Node n, size_t count, std::string& out) const {
  out.clear();
  size_t chars = 0, passed = 0;
  const std::byte* const stop = end_of(n.at_);
  for (const std::byte* p = after_start(n.at_); p != stop;) {
    switch (kind(p)) {
      case kStart:
        ++passed;
        p = after_start(p);
        break;
      case kText:
      case kFarText: {
        const std::string_view s = read_text(p);
        size_t i = 0;
        while (i < s.size() && chars < count) {
          support::next_code_point(s, i);
          ++chars;
        }
        out.append(s, 0, i);
        if (chars >= count) return passed;
        break;
      }
      case kJump:
        p = get_address(p + 1);
        break;
      default:
        ++p;
    }
  }
  return passed;
}

namespace {

// Expat joins a namespace and a local name with this; the tree writes "{namespace}local".
constexpr XML_Char kSeparator = '}';

std::string at_position(std::string what, XML_Parser p) {
  what += ": line ";
  what += std::to_string(XML_GetCurrentLineNumber(p));
  what += ", column ";
  what += std::to_string(XML_GetCurrentColumnNumber(p));
  return what;
}

// Character data gathered between two tags, in one allocation that grows in place where the
// allocator can (a document of nothing but white space must not hold it twice).
class Chars {
 public:
  ~Chars() { std::free(p_); }
  size_t size() const { return size_; }
  const char* data() const { return p_; }
  void append(const char* s, size_t n) {
    if (n > cap_ - size_) {
      const size_t cap = std::max({2 * cap_, size_ + n, size_t{256}});
      char* grown = static_cast<char*>(std::realloc(p_, cap));
      if (!grown) throw std::bad_alloc();
      p_ = grown;
      cap_ = cap;
    }
    std::memcpy(p_ + size_, s, n);
    size_ += n;
  }
  void clear() { size_ = 0; }
  // The characters, in an allocation of their own size; this is then empty.
  std::unique_ptr<char, FreeChars> release() {
    char* p = static_cast<char*>(std::realloc(p_, size_));
    if (!p) p = p_;
    p_ = nullptr;
    size_ = cap_ = 0;
    return std::unique_ptr<char, FreeChars>(p);
  }

 private:
  char* p_ = nullptr;
  size_t size_ = 0, cap_ = 0;
};

}  // namespace

// The names of one tree, each numbered once, in the table of the tree's store. The builders of a
// document's pieces share one table and take turns at it.
class NameTable {
 public:
  explicit NameTable(XmlTree::Store& store, std::mutex* lock = nullptr)
      : store_(store), lock_(lock) {}

  // The number of an Expat name ("namespace}local" or "local"), and the name as kept.
  std::uint32_t intern(std::string_view raw, std::string_view& kept) {
    std::unique_lock<std::mutex> hold;
    if (lock_) hold = std::unique_lock<std::mutex>(*lock_);
    auto it = numbers_of_.find(raw);
    if (it == numbers_of_.end()) {
      const std::string_view key = store_.name_bytes.copy(raw);
      const std::string_view shown =
          raw.find(kSeparator) == std::string_view::npos ? key : store_.name_bytes.copy('{', raw);
      const auto number = static_cast<std::uint32_t>(store_.names.size());
      store_.names.push_back(shown);
      store_.names_raw.push_back(key);
      it = numbers_of_.emplace(key, number).first;
    }
    kept = it->first;
    return it->second;
  }

  // Every name numbered so far, as the tree shows it, into out (for reading while others add).
  void copy_shown(std::vector<std::string_view>& out) {
    std::unique_lock<std::mutex> hold;
    if (lock_) hold = std::unique_lock<std::mutex>(*lock_);
    out = store_.names;
  }

 private:
  XmlTree::Store& store_;
  std::mutex* lock_;
  std::unordered_map<std::string_view, std::uint32_t> numbers_of_;
};

// Writes the stream from Expat's events. Nothing here recurses: the open elements are kept on a
// stack.
//
// The builder of a piece of a document (see xml_pieces.hpp) passes over the copied start tags that
// come first and the end tags after the mark that ends the piece's own bytes. An end tag of an
// element begun in an earlier piece is written and its record kept for the start to be pointed
// to it later; the starts still open at the end are what later pieces end.
class TreeBuilder {
 public:
  TreeBuilder(XML_Parser p, XmlTree::Store& out, NameTable& names, XmlTree::Node* root,
              ElementSink* sink, size_t first_block = kFirstBlock)
      : parser(p),
        store_(out),
        names_(names),
        root_(root),
        sink_(sink),
        first_block_(std::max(first_block, kFirstBlock)) {}

  XML_Parser parser;
  std::string refusal;  // our own reason to stop, reported instead of Expat's
  std::exception_ptr exception;
  Chars pending;  // character data since the last start or end tag

  // Of a piece: how many copied start tags are still to come, whether the mark was passed, and
  // the end records of elements that earlier pieces began.
  size_t copied_starts = 0;
  std::int64_t mark_at = -1;  // the mark's byte in the parser's input
  bool past_mark = false;
  std::vector<std::byte*> ends_of_earlier;

  void start(const XML_Char* name, const XML_Char** atts) {
    if (copied_starts) {
      --copied_starts;
      return;
    }
    flush();
    const std::uint32_t tag = name_number(name);
    size_t count = 0, size = 1 + kAddress + varint_size(tag);
    numbers_.clear();
    lengths_.clear();
    for (; atts[2 * count]; ++count) {
      const std::uint32_t id = name_number(atts[2 * count]);
      const size_t len = std::strlen(atts[2 * count + 1]);
      numbers_.push_back(id);
      lengths_.push_back(len);
      size += varint_size(id) + varint_size(len) + len;
    }
    size += varint_size(count);
    std::byte* const at = room(size);
    std::byte* p = at;
    *p++ = static_cast<std::byte>(kStart);
    p += kAddress;  // the end record's address, written at the end tag
    p = put_varint(p, tag);
    p = put_varint(p, count);
    if (sink_) attrs_.clear();
    for (size_t k = 0; k < count; ++k) {
      p = put_varint(p, numbers_[k]);
      p = put_varint(p, lengths_[k]);
      std::memcpy(p, atts[2 * k + 1], lengths_[k]);
      if (sink_)
        attrs_.emplace_back(store_.names[numbers_[k]],
                            std::string_view(reinterpret_cast<const char*>(p), lengths_[k]));
      p += lengths_[k];
    }
    used(size);
    const XmlTree::Node node = TreeAccess::node(at);
    if (root_ && !*root_) *root_ = node;
    open_.push_back(at);
    if (sink_) {
      Element el;
      el.tag = store_.names[tag];
      el.attrs = attrs_;
      sink_->started(node, el);
    }
  }

  void end() {
    flush();
    if (past_mark) return;
    std::byte* const at = room(1);
    *at = static_cast<std::byte>(kEnd);
    used(1);
    if (open_.empty()) {
      ends_of_earlier.push_back(at);
    } else {
      put_address(open_.back() + 1, at);
      open_.pop_back();
    }
    if (sink_) sink_->ended();
  }

  // After the whole document.
  void finish() {
    flush();
    *room(1) = static_cast<std::byte>(kLast);
    used(1);
  }

  // After a piece that is not the last: room for the jump to the next piece, which is written
  // there once that piece is parsed.
  std::byte* finish_piece() {
    flush();
    std::byte* const at = room(kJumpSize);
    used(kJumpSize);
    return at;
  }
  // The start records of the elements still open, outermost first.
  const std::vector<std::byte*>& open() const { return open_; }

  void stop(std::exception_ptr e) {
    if (!exception) exception = std::move(e);
    XML_StopParser(parser, XML_FALSE);
  }

 private:
  // Comments and processing instructions never flush, so text around them is one text.
  void flush() {
    const size_t n = pending.size();
    if (n == 0) return;
    if (n >= kFarFrom) {
      std::byte* p = room(1 + kAddress + varint_size(n));
      *p = static_cast<std::byte>(kFarText);
      store_.far.push_back(pending.release());
      put_varint(put_address(p + 1, store_.far.back().get()), n);
      used(1 + kAddress + varint_size(n));
      return;
    }
    const size_t size = 1 + varint_size(n) + n;
    std::byte* p = room(size);
    *p = static_cast<std::byte>(kText);
    std::memcpy(put_varint(p + 1, n), pending.data(), n);
    used(size);
    pending.clear();
  }

  // Room for n bytes in one piece; a jump to a new block when the current one is too full.
  std::byte* room(size_t n) {
    if (n + kJumpSize <= left_) return at_;
    block_ = block_ ? std::min(2 * block_, kLargestBlock) : first_block_;
    const size_t size = std::max(block_, n + kJumpSize);
    store_.blocks.push_back(std::make_unique_for_overwrite<std::byte[]>(size));
    std::byte* fresh = store_.blocks.back().get();
    if (at_) {
      *at_ = static_cast<std::byte>(kJump);
      put_address(at_ + 1, fresh);
    }
    at_ = fresh;
    left_ = size;
    return at_;
  }
  void used(size_t n) {
    at_ += n;
    left_ -= n;
  }

  // The number of an Expat name in the tree's table; the table holds "{namespace}local".
  // The same few names come again and again: the last ones are looked at first.
  std::uint32_t name_number(const XML_Char* name) {
    std::string_view raw(name);
    Recent& r =
        recent_[(raw.size() * 31 + static_cast<unsigned char>(raw.back())) % recent_.size()];
    if (r.name == raw) return r.number;
    std::string_view kept;
    const std::uint32_t number = names_.intern(raw, kept);
    r = {kept, number};
    return number;
  }
  struct Recent {
    std::string_view name;  // as Expat gives it
    std::uint32_t number = 0;
  };
  std::array<Recent, 32> recent_{};

  XmlTree::Store& store_;
  NameTable& names_;
  XmlTree::Node* root_;  // set to the first element when null; none for a later piece
  ElementSink* sink_;
  std::vector<Element::Attribute> attrs_;
  std::byte* at_ = nullptr;
  size_t left_ = 0;
  size_t block_ = 0;
  const size_t first_block_;
  std::vector<std::byte*> open_;        // the start records of the open elements, innermost last
  std::vector<std::uint32_t> numbers_;  // of the attribute names of the tag being written
  std::vector<size_t> lengths_;
};

namespace {

// Exceptions must not cross Expat's C frames: each handler keeps the first one and stops.
void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** atts) {
  auto* b = static_cast<TreeBuilder*>(data);
  try {
    b->start(name, atts);
  } catch (...) {
    b->stop(std::current_exception());
  }
}

void XMLCALL on_end(void* data, const XML_Char*) {
  auto* b = static_cast<TreeBuilder*>(data);
  try {
    b->end();
  } catch (...) {
    b->stop(std::current_exception());
  }
}

void XMLCALL on_text(void* data, const XML_Char* s, int len) {
  auto* b = static_cast<TreeBuilder*>(data);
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
  auto* b = static_cast<TreeBuilder*>(data);
  try {
    if (b->refusal.empty())
      b->refusal = at_position(
          "undefined entity " + std::string(s, static_cast<size_t>(std::min(len, 100))), b->parser);
    XML_StopParser(b->parser, XML_FALSE);
  } catch (...) {
    b->stop(std::current_exception());
  }
}

// The processing instruction that ends a piece's own bytes; any other is passed over as before.
void XMLCALL on_instruction(void* data, const XML_Char*, const XML_Char*) {
  auto* b = static_cast<TreeBuilder*>(data);
  if (XML_GetCurrentByteIndex(b->parser) == b->mark_at) b->past_mark = true;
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

// Expat takes one piece of at most this size into its buffer; a larger document goes in pieces.
constexpr size_t kOnePiece = size_t{1} << 30;
constexpr size_t kPiece = size_t{1} << 28;

// Where the document's bytes come from: fill(buf, n) puts up to n of the next bytes into buf,
// fewer only at the end; size_hint is how many there are, as far as is known beforehand.
template <class Source>
XmlTree parse(Source& source, std::uint64_t size_hint, ElementSink* sink) {
  XmlTree tree;
  // A sink that still looks at the tree is told before the tree goes away with a failed parse.
  struct Abandon {
    ElementSink* sink;
    bool armed = true;
    ~Abandon() {
      if (armed && sink) sink->abandoned();
    }
  } abandon{sink};
  std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreateNS(nullptr, kSeparator));
  if (!parser) throw std::bad_alloc();
  XML_Parser p = parser.get();
  // No external entity handler is set, so no external entity or DTD is ever fetched; Expat's
  // limits on entity amplification stay at their defaults.
  NameTable names(TreeAccess::store(tree));
  TreeBuilder b(p, TreeAccess::store(tree), names, &TreeAccess::root(tree), sink);
  XML_SetUserData(p, &b);
  XML_SetElementHandler(p, on_start, on_end);
  XML_SetCharacterDataHandler(p, on_text);
  XML_SetDefaultHandlerExpand(p, on_default);
  XML_SetUnknownEncodingHandler(p, on_unknown_encoding, nullptr);

  // The bytes go straight into Expat's own buffer, in one piece where it can take it: Expat keeps
  // its line and column up to date over every piece that is not final, which costs a third of
  // the parse. A piece is final when the source gives fewer bytes than were asked for, so one
  // byte more than the expected size is asked for.
  bool ok = true;
  for (bool first = true, last = false; ok && !last; first = false) {
    const size_t want =
        first && size_hint < kOnePiece ? static_cast<size_t>(size_hint) + 1 : kPiece;
    void* buffer = XML_GetBuffer(p, static_cast<int>(want));
    if (!buffer) throw std::bad_alloc();
    const size_t got = source.fill(static_cast<char*>(buffer), want);
    last = got < want;
    if (last) source.done();
    ok = XML_ParseBuffer(p, static_cast<int>(got), last ? XML_TRUE : XML_FALSE) == XML_STATUS_OK;
  }

  if (b.exception) std::rethrow_exception(b.exception);
  if (!b.refusal.empty()) throw support::ParseError(b.refusal);
  if (!ok) throw support::ParseError(at_position(XML_ErrorString(XML_GetErrorCode(p)), p));
  b.finish();
  abandon.armed = false;
  return tree;
}

// A piece of a document (see xml_pieces.hpp) as its parser left it: its own blocks, where the
// jump to the next piece goes, and the elements it ends that earlier pieces began and those it
// leaves open.
struct PieceResult {
  XmlTree::Store store;
  XmlTree::Node root;         // the first piece's first element
  std::byte* tail = nullptr;  // null for the last piece
  std::vector<std::byte*> ends_of_earlier, open_at_end;
  bool ok = false;
};

// Ends a piece's own bytes; recognised by its place, so the document's own instructions of that
// name are not taken for it.
constexpr std::string_view kMark = "<?tavrel-piece-end?>";

void parse_piece(std::string_view doc, const detail::XmlPiece& piece, bool first, NameTable& names,
                 PieceResult& out) {
  const bool last = piece.end == doc.size();
  const size_t own = piece.end - piece.begin;
  size_t copied = 0;
  for (const auto& [from, to] : piece.open) copied += to - from;
  size_t size = copied + own;
  if (!last) {
    size += kMark.size();
    for (const auto& [from, to] : piece.open_at_end)
      size += 3 + detail::start_tag_name(doc, from, to).size();
  }
  if (size >= kOnePiece) return;
  std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreateNS(nullptr, kSeparator));
  if (!parser) return;
  XML_Parser p = parser.get();
  TreeBuilder b(p, out.store, names, first ? &out.root : nullptr, nullptr, own + own / 8);
  b.copied_starts = piece.open.size();
  if (!last) b.mark_at = static_cast<std::int64_t>(copied + own);
  XML_SetUserData(p, &b);
  XML_SetElementHandler(p, on_start, on_end);
  XML_SetCharacterDataHandler(p, on_text);
  XML_SetDefaultHandlerExpand(p, on_default);
  XML_SetProcessingInstructionHandler(p, on_instruction);

  char* buffer = static_cast<char*>(XML_GetBuffer(p, static_cast<int>(size)));
  if (!buffer) return;
  char* at = buffer;
  auto put = [&at](std::string_view s) {
    std::memcpy(at, s.data(), s.size());
    at += s.size();
  };
  for (const auto& [from, to] : piece.open) put(doc.substr(from, to - from));
  put(doc.substr(piece.begin, own));
  if (!last) {
    put(kMark);
    for (auto it = piece.open_at_end.rbegin(); it != piece.open_at_end.rend(); ++it) {
      put("</");
      put(detail::start_tag_name(doc, it->first, it->second));
      put(">");
    }
  }
  if (XML_ParseBuffer(p, static_cast<int>(size), XML_TRUE) != XML_STATUS_OK || b.exception ||
      !b.refusal.empty() || b.copied_starts != 0 || (!last && !b.past_mark))
    return;
  if (last) {
    b.finish();
    if (!b.open().empty()) return;
  } else {
    out.tail = b.finish_piece();
    out.open_at_end = b.open();
  }
  out.ends_of_earlier = std::move(b.ends_of_earlier);
  out.ok = !out.store.blocks.empty();
}

// Tells the sink of the elements in the records from p up to stop (or to the last record), as
// a parse would as it read them.
void replay(const std::byte* p, const std::byte* stop, ElementSink& sink, NameTable& names,
            std::vector<std::string_view>& shown, std::vector<Element::Attribute>& attrs) {
  auto name = [&](std::uint64_t number) {
    if (number >= shown.size()) names.copy_shown(shown);
    return shown[number];
  };
  while (p != stop) {
    switch (kind(p)) {
      case kStart: {
        const std::byte* q = p + 1 + kAddress;
        const std::uint64_t tag = get_varint(q);
        const std::uint64_t count = get_varint(q);
        attrs.clear();
        for (std::uint64_t k = 0; k < count; ++k) {
          const std::uint64_t id = get_varint(q);
          const size_t n = get_varint(q);
          attrs.emplace_back(name(id), std::string_view(reinterpret_cast<const char*>(q), n));
          q += n;
        }
        Element el;
        el.tag = name(tag);
        el.attrs = attrs;
        sink.started(TreeAccess::node(p), el);
        p = q;
        break;
      }
      case kEnd:
        sink.ended();
        ++p;
        break;
      case kText:
      case kFarText:
        read_text(p);
        break;
      case kJump:
        p = get_address(p + 1);
        break;
      default:
        return;
    }
  }
}

}  // namespace

XmlPieces xml_pieces_for(std::uint64_t bytes) {
  // Below this a single parser is about as quick as starting the others.
  constexpr std::uint64_t kPiecesFrom = std::uint64_t{1} << 20;
  constexpr std::uint64_t kLeastPiece = 128 * 1024, kMostPiece = 4 * 1024 * 1024;
  // Above what Expat takes in one piece the document is read in pieces of that size, never
  // whole: so is it parsed.
  if (bytes < kPiecesFrom || bytes >= kOnePiece) return {};
  const unsigned cores = support::usable_processors();
  if (cores < 3) return {};
  const unsigned threads = std::min(cores - 1, 6u);
  // A few pieces for every parser, so that none waits long for the last ones.
  const std::uint64_t per = bytes / (4 * std::uint64_t{threads});
  return {threads, static_cast<size_t>(std::clamp(per, kLeastPiece, kMostPiece))};
}

std::optional<XmlTree> parse_xml_in_pieces(std::string_view bytes, ElementSink* sink,
                                           const XmlPieces& how) {
  if (how.threads == 0 || how.piece_bytes == 0) return std::nullopt;
  XmlTree tree;
  XmlTree::Store& store = TreeAccess::store(tree);
  std::mutex names_lock;
  NameTable names(store, &names_lock);

  // The pieces as they are cut, and what their parsers made of them. Deques, so that a piece
  // being parsed stays where it is while more are added.
  struct Shared {
    std::mutex m;
    std::condition_variable more, done;
    std::deque<detail::XmlPiece> cut;
    std::deque<PieceResult> results;
    std::deque<bool> finished;
    size_t next = 0;
    bool cut_over = false, stop = false;
  } sh;
  auto work = [&sh, &names, bytes] {
    for (;;) {
      size_t k = 0;
      const detail::XmlPiece* piece = nullptr;
      PieceResult* out = nullptr;
      {
        std::unique_lock<std::mutex> lock(sh.m);
        sh.more.wait(lock, [&] { return sh.stop || sh.next < sh.cut.size() || sh.cut_over; });
        if (sh.stop || sh.next >= sh.cut.size()) return;
        k = sh.next++;
        piece = &sh.cut[k];
        out = &sh.results[k];
      }
      try {
        parse_piece(bytes, *piece, k == 0, names, *out);
      } catch (...) {
        out->ok = false;  // the whole parse then gives what it gives
      }
      {
        std::lock_guard<std::mutex> lock(sh.m);
        sh.finished[k] = true;
      }
      sh.done.notify_all();
    }
  };
  std::vector<std::thread> workers;
  struct Join {
    Shared& sh;
    std::vector<std::thread>& workers;
    ~Join() {
      {
        std::lock_guard<std::mutex> lock(sh.m);
        sh.stop = true;
      }
      sh.more.notify_all();
      for (std::thread& t : workers) t.join();
    }
  } join{sh, workers};
  try {
    for (unsigned k = 0; k < how.threads; ++k) workers.emplace_back(work);
  } catch (const std::system_error&) {
    if (workers.empty()) return std::nullopt;
  }

  // The first piece waits for a second: a document that is one piece is better parsed whole,
  // which lets its bytes go as soon as the parser has them. So is one whose piece is a large
  // part of it (an element of a few huge texts): the copy of its bytes would stay beside the
  // document's and the tree.
  constexpr size_t kSmallPiece = 1 << 20;
  const size_t most_piece = std::max({4 * how.piece_bytes, bytes.size() / 4, kSmallPiece});
  std::optional<detail::XmlPiece> held;
  auto hand = [&sh](detail::XmlPiece&& piece) {
    {
      std::lock_guard<std::mutex> lock(sh.m);
      sh.cut.push_back(std::move(piece));
      sh.results.emplace_back();
      sh.finished.push_back(false);
    }
    sh.more.notify_one();
  };
  bool several = false;
  auto take = [&](detail::XmlPiece&& piece) {
    if (piece.end - piece.begin > most_piece) return false;
    if (!held && !several) {
      held = std::move(piece);
      return true;
    }
    several = true;
    if (held) {
      hand(std::move(*held));
      held.reset();
    }
    hand(std::move(piece));
    return true;
  };
  const bool cut = detail::cut_xml(bytes, how.piece_bytes, take) && several;
  size_t count = 0;
  {
    std::lock_guard<std::mutex> lock(sh.m);
    sh.cut_over = true;
    sh.stop = !cut;
    count = sh.cut.size();
  }
  sh.more.notify_all();
  if (!cut) return std::nullopt;

  // The pieces are joined in order, and the sink told of each piece's elements as it comes.
  struct Abandon {
    ElementSink* sink;
    bool told = false, armed = true;
    ~Abandon() {
      if (told && armed) sink->abandoned();
    }
  } abandon{sink};
  std::vector<std::byte*> open;  // start records still without their end's address
  std::byte* tail = nullptr;
  std::vector<std::string_view> shown;
  std::vector<Element::Attribute> attrs;
  for (size_t k = 0; k < count; ++k) {
    PieceResult* piece = nullptr;
    {
      std::unique_lock<std::mutex> lock(sh.m);
      sh.done.wait(lock, [&] { return sh.finished[k]; });
      piece = &sh.results[k];
    }
    PieceResult& r = *piece;
    if (!r.ok) return std::nullopt;
    std::byte* const first = r.store.blocks.front().get();
    if (tail) {
      *tail = static_cast<std::byte>(kJump);
      put_address(tail + 1, first);
    }
    for (std::byte* end : r.ends_of_earlier) {
      if (open.empty()) return std::nullopt;
      put_address(open.back() + 1, end);
      open.pop_back();
    }
    open.insert(open.end(), r.open_at_end.begin(), r.open_at_end.end());
    if (k == 0) TreeAccess::root(tree) = r.root;
    tail = r.tail;
    store.take_blocks(r.store);
    if (sink) {
      abandon.told = true;
      replay(first, tail, *sink, names, shown, attrs);
    }
  }
  if (!open.empty() || tail || !tree.root()) return std::nullopt;
  abandon.armed = false;
  return tree;
}

namespace {

// The bytes of a string; the caller's copy, when it is given, is let go once Expat has its own.
struct BytesSource {
  std::string_view bytes;
  std::string* owned = nullptr;
  std::unique_ptr<char[]>* owned_buffer = nullptr;
  size_t at = 0;
  size_t fill(char* buf, size_t n) {
    n = std::min(n, bytes.size() - at);
    if (n) std::memcpy(buf, bytes.data() + at, n);
    at += n;
    return n;
  }
  void done() {
    if (owned) std::string().swap(*owned);
    if (owned_buffer) owned_buffer->reset();
  }
};

struct FileSource {
  support::FileReader& file;
  std::uint64_t read = 0;
  size_t fill(char* buf, size_t n) {
    const size_t got = file.read(buf, n);
    read += got;
    return got;
  }
  void done() {}
};

}  // namespace

XmlTree parse_xml(std::string_view bytes, ElementSink* sink) {
  BytesSource source{bytes};
  return parse(source, bytes.size(), sink);
}

XmlTree parse_xml_taking(std::string&& bytes, ElementSink* sink) {
  std::string owned = std::move(bytes);
  BytesSource source{owned, &owned};
  return parse(source, owned.size(), sink);
}

XmlTree parse_xml_taking(std::unique_ptr<char[]>&& bytes, std::size_t size, ElementSink* sink) {
  std::unique_ptr<char[]> owned = std::move(bytes);
  BytesSource source{std::string_view(owned.get(), size), nullptr, &owned};
  return parse(source, size, sink);
}

XmlTree parse_xml_file(support::FileReader& file, ElementSink* sink, std::uint64_t& size) {
  FileSource source{file};
  XmlTree tree =
      parse(source, static_cast<std::uint64_t>(std::max<std::int64_t>(file.size_hint(), 0)), sink);
  size = source.read;
  return tree;
}

}  // namespace tavrel_cek::vector_svg
