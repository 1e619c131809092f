#include "tavrel_cek/vector_eps.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "support/errors.hpp"
#include "support/files.hpp"
#include "support/numfmt.hpp"
#include "support/text.hpp"
#include "tavrel_cek/rules.hpp"

// The file is taken as Latin-1, one character per byte, so every scan below works on the raw
// bytes and only the texts that leave the measurer are turned into UTF-8. A comment counts only
// at the start of a line, and a line ends only at a line feed (a carriage return is an ordinary
// character).

namespace tavrel_cek::vector_eps {

namespace {

using std::string_view;
constexpr size_t npos = string_view::npos;

// Comments are read from this many characters of the PostScript text.
constexpr size_t kHeadChars = 256 * 1024;
// Files below this size are searched whole for raster markers; larger ones in their head only.
constexpr size_t kWholeBodyBelow = 150 * static_cast<size_t>(rules::MB);

// A DOS EPS file starts with these four bytes, followed by the offset of its PostScript section
// as four bytes, least significant first.
constexpr unsigned char kDosEpsMagic[] = {0xC5, 0xD0, 0xD3, 0xC6};
constexpr size_t kDosOffsetAt = 4, kDosOffsetBytes = 4;

// A bounding-box item that is no number is quoted in the error up to this many characters.
constexpr size_t kQuotedChars = 40;
// The artwork's size is given in millions of square points.
constexpr double kMillion = 1'000'000.0;

// White space of Latin-1 text: tab to carriage return, 0x1C to 0x1F, space, 0x85 and 0xA0.
bool is_ws(unsigned char c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0;
}
bool is_ws(char c) {
  return is_ws(static_cast<unsigned char>(c));
}
// White space that stays within one line.
bool is_line_ws(char c) {
  return c != '\n' && is_ws(c);
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
// What ends the header line: the line breaks of Latin-1 text.
bool is_line_break(char c) {
  switch (static_cast<unsigned char>(c)) {
    case '\n':
    case '\r':
    case 0x0B:
    case 0x0C:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x85:
      return true;
    default:
      return false;
  }
}

string_view strip(string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && is_ws(s[b])) ++b;
  while (e > b && is_ws(s[e - 1])) --e;
  return s.substr(b, e - b);
}

size_t skip_ws(string_view s, size_t i) {
  while (i < s.size() && is_ws(s[i])) ++i;
  return i;
}

size_t line_end(string_view s, size_t i) {
  size_t e = s.find('\n', i);
  return e == npos ? s.size() : e;
}

// memchr for the first byte, then memcmp: linear on any input and fast on long files.
size_t find_lit(string_view s, string_view lit, size_t from) {
  if (lit.empty() || from >= s.size() || lit.size() > s.size() - from) return npos;
  const char* base = s.data();
  const char* p = base + from;
  const char* last = base + (s.size() - lit.size());
  while (p <= last) {
    const void* hit = std::memchr(p, lit[0], static_cast<size_t>(last - p) + 1);
    if (!hit) return npos;
    p = static_cast<const char*>(hit);
    if (std::memcmp(p + 1, lit.data() + 1, lit.size() - 1) == 0)
      return static_cast<size_t>(p - base);
    ++p;
  }
  return npos;
}

// The first occurrence of lit at or after from that starts a line (the text's start or just
// after a line feed).
size_t find_at_line_start(string_view s, string_view lit, size_t from) {
  for (size_t p = find_lit(s, lit, from); p != npos; p = find_lit(s, lit, p + 1))
    if (p == 0 || s[p - 1] == '\n') return p;
  return npos;
}

// The value of the first "%%Creator:" comment: past the white space after the colon, the rest of
// that line, stripped. The white space may run over line ends, so an empty value takes the next
// line.
string_view creator_of(string_view head) {
  constexpr string_view lit = "%%Creator:";
  size_t at = find_at_line_start(head, lit, 0);
  if (at == npos) return {};
  size_t q = skip_ws(head, at + lit.size());
  // Blank to the end of the text: whatever the match, the stripped value is empty.
  if (q == head.size()) return {};
  return strip(head.substr(q, line_end(head, q) - q));
}

// The whole number after the first "Adobe Illustrator(R)" in the creator that has digits after it
// (white space between them allowed).
std::optional<Version> illustrator_of(string_view creator) {
  constexpr string_view lit = "Adobe Illustrator(R)";
  for (size_t p = find_lit(creator, lit, 0); p != npos; p = find_lit(creator, lit, p + 1)) {
    size_t q = skip_ws(creator, p + lit.size());
    size_t e = q;
    while (e < creator.size() && is_digit(creator[e])) ++e;
    if (e > q) return Version::from_digits(creator.substr(q, e - q));
  }
  return std::nullopt;
}

// The whole number after the first "%AI8_CreatorVersion:" comment that has digits after it, white
// space between them allowed.
std::optional<Version> creator_version_of(string_view head) {
  constexpr string_view lit = "%AI8_CreatorVersion:";
  for (size_t p = find_at_line_start(head, lit, 0); p != npos;
       p = find_at_line_start(head, lit, p + 1)) {
    size_t q = skip_ws(head, p + lit.size());
    size_t e = q;
    while (e < head.size() && is_digit(head[e])) ++e;
    if (e > q) return Version::from_digits(head.substr(q, e - q));
  }
  return std::nullopt;
}

// The text of the first "%%DocumentNeededResources:" comment, after its colon, with every line
// after it that starts with "%%+"; then the name after every "font" followed by blanks in that
// text. A comment with nothing after its colon and no continuation line is passed over, so an
// empty one does not hide a later one that lists the fonts. The blanks stay within the line: a
// "font" that ends a line names nothing, rather than taking the next line's first word.
void needed_fonts(string_view head, std::vector<string_view>& out) {
  constexpr string_view lit = "%%DocumentNeededResources:";
  size_t b = 0, e = 0;
  for (size_t at = find_at_line_start(head, lit, 0);; at = find_at_line_start(head, lit, at + 1)) {
    if (at == npos) return;
    b = at + lit.size();
    e = line_end(head, b);
    while (head.compare(e, 4, "\n%%+") == 0) e = line_end(head, e + 4);
    if (e > b) break;
  }
  string_view g = head.substr(b, e - b);
  size_t from = 0;
  for (size_t p = find_lit(g, "font", from); p != npos; p = find_lit(g, "font", from)) {
    size_t q = p + 4, k = q;
    while (k < g.size() && is_line_ws(g[k])) ++k;
    size_t m = k;
    // Only after blanks: a name run read after every "font" of "fontfontfont..." is quadratic.
    if (k > q)
      while (m < g.size() && !is_ws(g[m])) ++m;
    if (m > k) {
      out.push_back(g.substr(k, m - k));
      from = m;
    } else {
      from = p + 1;
    }
  }
}

// The words of the first "%%DocumentFonts:" comment with something after its colon on its own
// line, unless that value is blank or "(atend)". The value is read from the comment's own line
// only: an empty comment names no font and does not take the next line's words; the search goes
// on to a later comment instead.
void document_fonts(string_view head, std::vector<string_view>& out) {
  constexpr string_view lit = "%%DocumentFonts:";
  size_t b = 0, e = 0;
  for (size_t at = find_at_line_start(head, lit, 0);; at = find_at_line_start(head, lit, at + 1)) {
    if (at == npos) return;
    b = at + lit.size();
    e = line_end(head, b);
    if (e > b) break;
  }
  string_view v = strip(head.substr(b, e - b));
  if (v.empty() || v == "(atend)") return;
  size_t i = 0;
  while (true) {
    while (i < v.size() && is_ws(v[i])) ++i;
    if (i == v.size()) break;
    size_t j = i;
    while (j < v.size() && !is_ws(v[j])) ++j;
    out.push_back(v.substr(i, j - i));
    i = j;
  }
}

bool is_item_char(char c) {
  return c == '-' || c == '.' || is_digit(c);
}

// A run of minus signs, digits and points of the bounding-box comment key read as a decimal
// number with an optional sign and fraction; any other run is a conversion error.
double to_float(string_view s, string_view key) {
  size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  size_t int_digits = 0, frac_digits = 0;
  bool nonzero_int = false;
  for (; i < s.size() && is_digit(s[i]); ++i, ++int_digits)
    nonzero_int = nonzero_int || s[i] != '0';
  if (i < s.size() && s[i] == '.')
    for (++i; i < s.size() && is_digit(s[i]); ++i) ++frac_digits;
  if (i != s.size() || int_digits + frac_digits == 0)
    throw support::ValueError(std::string(key) + " berisi \"" +
                              std::string(s.substr(0, kQuotedChars)) +
                              (s.size() > kQuotedChars ? "\u2026" : "") + "\" yang bukan angka");
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    // Beyond the range of a double: an integer part that is not zero overflows, the rest underflow.
    bool neg = s[0] == '-';
    v = nonzero_int ? std::numeric_limits<double>::infinity() : 0.0;
    if (neg) v = -v;
  }
  return v;
}

// The raster markers: "%AI5_BeginRaster", or "%%BeginObject:" with "image" after it (one blank
// between them allowed).
constexpr string_view kRaster = "%AI5_BeginRaster", kObject = "%%BeginObject:", kImage = "image";
// The longest marker, "%%BeginObject: image".
constexpr size_t kLongestMarker = 20;
// A thumbnail block runs from its start to the next end.
constexpr string_view kThumbnailStart = "%AI7_Thumbnail", kThumbnailEnd = "%AI7_EndThumbnail";

// The length of the marker that starts at i (at a percent sign), 0 when none does.
size_t marker_at(string_view s, size_t i) {
  if (s.compare(i, kRaster.size(), kRaster) == 0) return kRaster.size();
  if (s.compare(i, kObject.size(), kObject) == 0) {
    size_t j = i + kObject.size();
    if (j < s.size() && s[j] == ' ') ++j;
    if (s.compare(j, kImage.size(), kImage) == 0) return j + kImage.size() - i;
  }
  return 0;
}

// The markers wholly inside s. No marker can start inside another (the only percent signs of a
// marker start it, and "%B" starts none), so counting from the left without overlap counts them
// all.
std::int64_t count_rasters(string_view s) {
  std::int64_t n = 0;
  size_t i = 0;
  while (i < s.size()) {
    const void* hit = std::memchr(s.data() + i, '%', s.size() - i);
    if (!hit) break;
    i = static_cast<size_t>(static_cast<const char*>(hit) - s.data());
    const size_t len = marker_at(s, i);
    if (len) ++n;
    i += len ? len : 1;
  }
  return n;
}

// The markers of a text given in pieces, counted as in the text made of them: each marker is
// counted with the piece that holds its last character, the characters before the piece that it
// may start in kept aside.
class MarkerCount {
 public:
  void feed(string_view piece) {
    if (piece.empty()) return;
    n_ += count_rasters(piece);
    joined(piece);
  }

  // Feeds the text of w from cur up to the first thumbnail start before safe, or up to safe, in
  // the same pass that looks for that start; gives where it stopped.
  size_t feed_to_block(string_view w, size_t cur, size_t safe) {
    size_t i = cur, stop = safe;
    while (i < safe) {
      const void* hit = std::memchr(w.data() + i, '%', safe - i);
      if (!hit) break;
      i = static_cast<size_t>(static_cast<const char*>(hit) - w.data());
      if (w.compare(i, kThumbnailStart.size(), kThumbnailStart) == 0) {
        stop = i;
        break;
      }
      // A marker that runs past safe is counted with the next piece; none runs past a block's
      // start, whose percent sign no marker holds.
      const size_t len = marker_at(w, i);
      if (len && i + len <= safe) {
        ++n_;
        i += len;
      } else {
        ++i;
      }
    }
    if (stop > cur) joined(w.substr(cur, stop - cur));
    return stop;
  }

  std::int64_t count() const { return n_; }

 private:
  static constexpr size_t kKept = kLongestMarker - 1;

  // Counts the markers that start in what came before the piece and end in it, and keeps the
  // piece's last characters for the next.
  void joined(string_view piece) {
    if (!tail_.empty()) {
      std::string window = tail_;
      window.append(piece.substr(0, kKept));
      for (size_t i = 0; i < tail_.size(); ++i) {
        if (window[i] != '%') continue;
        const size_t len = marker_at(window, i);
        if (len && i + len > tail_.size()) ++n_;
      }
    }
    if (piece.size() >= kKept) {
      tail_.assign(piece.substr(piece.size() - kKept));
    } else {
      tail_.append(piece);
      if (tail_.size() > kKept) tail_.erase(0, tail_.size() - kKept);
    }
  }

  std::string tail_;
  std::int64_t n_ = 0;
};

// The markers outside thumbnail blocks, each block running from "%AI7_Thumbnail" to the next
// "%AI7_EndThumbnail"; a start without an end stays, and so does everything after it. The text
// comes in windows: a window's bytes from `safe` on are only looked at to finish a block marker
// that starts before, and are given again at the start of the next window.
class BodyScan {
 public:
  // Bytes at the end of a window that are kept for the next one: more than the longest block
  // marker.
  static constexpr size_t kLookahead = 32;

  // Takes the window's bytes before `safe` and gives the offset from which the rest is to be
  // given again (at or after safe).
  size_t step(string_view w, size_t safe) {
    constexpr string_view start = kThumbnailStart, stop = kThumbnailEnd;
    size_t cur = 0;
    while (cur < safe) {
      if (!open_) {
        const size_t b = kept_.feed_to_block(w, cur, safe);
        if (b == safe) return safe;
        // Until its end is found, the block may be one that never ends: what follows is counted
        // as kept too, apart.
        open_ = kept_;
        open_->feed(w.substr(b, start.size()));
        cur = b + start.size();
      } else {
        const size_t e = find_lit(w, stop, cur);
        if (e == npos || e >= safe) {
          open_->feed(w.substr(cur, safe - cur));
          return safe;
        }
        open_.reset();
        cur = e + stop.size();
      }
    }
    return cur;
  }
  std::int64_t count() const { return open_ ? open_->count() : kept_.count(); }

 private:
  MarkerCount kept_;
  std::optional<MarkerCount> open_;
};

// The markers outside thumbnail blocks in one whole text.
std::int64_t rasters_in(string_view s) {
  BodyScan scan;
  scan.step(s, s.size());
  return scan.count();
}

// Takes a file's bytes in order, in pieces, keeping only the head's bytes and what the marker
// count needs; `facts` then measures them.
class Reader {
 public:
  // The largest piece and a window's room for the bytes kept from the one before.
  static constexpr size_t kPiece = size_t{1} << 20;
  static constexpr size_t kMargin = BodyScan::kLookahead;

  Reader() : buf_(std::make_unique_for_overwrite<char[]>(kMargin + kPiece)) {}

  // Where the next piece, of at most kPiece bytes, is to be put.
  char* room() { return buf_.get() + kMargin; }

  // The next n bytes are in room(); at_end when they are the file's last.
  void filled(size_t n, bool at_end) {
    const char* p = room();
    const std::uint64_t at = size_;
    size_ += n;
    if (first_.size() < kHeadChars) first_.append(p, std::min(n, kHeadChars - first_.size()));
    if (dos_ == Dos::unknown && (first_.size() >= kDosOffsetAt + kDosOffsetBytes || at_end)) {
      const auto* u = reinterpret_cast<const unsigned char*>(first_.data());
      const bool dos = first_.size() >= sizeof kDosEpsMagic &&
                       std::memcmp(u, kDosEpsMagic, sizeof kDosEpsMagic) == 0;
      dos_ = dos ? Dos::yes : Dos::no;
      if (dos) {
        // An offset cut short by the end of the file is read from the bytes that are there.
        for (size_t i = 0; i < kDosOffsetBytes && kDosOffsetAt + i < first_.size(); ++i)
          offset_ |= std::uint64_t{u[kDosOffsetAt + i]} << (8 * i);
        // The bytes before this piece are all among the first ones.
        capture(first_.data(), static_cast<size_t>(at), 0);
      }
    }
    if (dos_ == Dos::yes) capture(p, n, at);

    // The whole file is the body only below the limit: beyond it, the count over it is not
    // needed.
    if (scanning_ && size_ >= kWholeBodyBelow) scanning_ = false;
    if (!scanning_) return;
    char* w = room() - carry_size_;
    std::memcpy(w, carry_, carry_size_);
    const size_t len = carry_size_ + n;
    const size_t safe = at_end ? len : (len > kMargin ? len - kMargin : 0);
    const size_t cur = body_.step(string_view(w, len), safe);
    carry_size_ = len - cur;
    std::memcpy(carry_, w + cur, carry_size_);
  }

  EpsFacts facts() const;

 private:
  // Adds the bytes of [at, at + n) that lie in the DOS EPS head.
  void capture(const char* p, size_t n, std::uint64_t at) {
    const std::uint64_t b = std::max(at, offset_), e = std::min(at + n, offset_ + kHeadChars);
    if (b < e) dos_head_.append(p + (b - at), static_cast<size_t>(e - b));
  }

  std::unique_ptr<char[]> buf_;
  std::uint64_t size_ = 0;
  std::string first_;  // the file's first kHeadChars bytes
  enum class Dos { unknown, no, yes } dos_ = Dos::unknown;
  std::uint64_t offset_ = 0;
  std::string dos_head_;
  bool scanning_ = true;
  BodyScan body_;
  char carry_[kMargin];
  size_t carry_size_ = 0;
};

}  // namespace

namespace detail {

std::optional<std::array<double, 4>> bbox(string_view text, string_view key) {
  std::string lit = "%%" + std::string(key) + ":";
  for (size_t at = find_at_line_start(text, lit, 0); at != npos;
       at = find_at_line_start(text, lit, at + 1)) {
    size_t p = skip_ws(text, at + lit.size());
    std::array<string_view, 4> items;
    bool ok = true;
    for (size_t k = 0; k < 4 && ok; ++k) {
      if (k > 0) {
        size_t q = skip_ws(text, p);
        ok = q > p;
        p = q;
      }
      size_t b = p;
      while (p < text.size() && is_item_char(text[p])) ++p;
      ok = ok && p > b;
      items[k] = text.substr(b, p - b);
    }
    if (!ok) continue;
    return std::array<double, 4>{to_float(items[0], key), to_float(items[1], key),
                                 to_float(items[2], key), to_float(items[3], key)};
  }
  return std::nullopt;
}

EpsFacts measure_bytes(string_view data, size_t piece) {
  Reader r;
  piece = std::clamp<size_t>(piece, 1, Reader::kPiece);
  size_t at = 0;
  do {
    const size_t n = std::min(piece, data.size() - at);
    std::memcpy(r.room(), data.data() + at, n);
    at += n;
    r.filled(n, at == data.size());
  } while (at < data.size());
  return r.facts();
}

}  // namespace detail

EpsFacts Reader::facts() const {
  string_view head = first_;
  if (dos_ == Dos::yes) head = offset_ <= size_ ? string_view(dos_head_) : string_view();
  if (!support::starts_with(head, "%!PS-Adobe")) throw support::ValueError("bukan file EPS");

  EpsFacts f;
  f.bytes = static_cast<std::int64_t>(size_);

  size_t first_line = 0;
  while (first_line < head.size() && !is_line_break(head[first_line])) ++first_line;
  f.header = support::latin1_to_utf8(strip(head.substr(0, first_line)));

  string_view creator = creator_of(head);
  f.creator = support::latin1_to_utf8(creator);
  f.illustrator = illustrator_of(creator);
  f.illustrator_app = creator_version_of(head);

  auto box = detail::bbox(head, "HiResBoundingBox");
  if (!box) box = detail::bbox(head, "BoundingBox");

  std::vector<string_view> fonts;
  needed_fonts(head, fonts);
  document_fonts(head, fonts);
  // Latin-1 bytes compare as their character codes.
  std::sort(fonts.begin(), fonts.end());
  fonts.erase(std::unique(fonts.begin(), fonts.end()), fonts.end());
  f.fonts.reserve(fonts.size());
  for (string_view name : fonts) f.fonts.push_back(support::latin1_to_utf8(name));

  if (box) {
    double w = (*box)[2] - (*box)[0];
    double h = (*box)[3] - (*box)[1];
    f.artwork = EpsArtwork{support::round_to(w, 1), support::round_to(h, 1),
                           support::round_to(w * h / kMillion, 2)};
  }

  // Below the limit the body is the whole file, else the file's first bytes.
  f.rasters = size_ < kWholeBodyBelow ? body_.count() : rasters_in(first_);
  return f;
}

EpsFacts measure(const std::string& path) {
  support::FileReader file(path);
  Reader r;
  for (;;) {
    const size_t n = file.read(r.room(), Reader::kPiece);
    r.filled(n, n < Reader::kPiece);
    if (n < Reader::kPiece) break;
  }
  return r.facts();
}

}  // namespace tavrel_cek::vector_eps
