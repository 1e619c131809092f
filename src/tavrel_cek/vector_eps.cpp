#include "tavrel_cek/vector_eps.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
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

// In place: drops every block from "%AI7_Thumbnail" to the next "%AI7_EndThumbnail"; a start
// without an end stays, and so does everything after it.
void remove_thumbnails(std::string& s) {
  constexpr string_view start = "%AI7_Thumbnail", stop = "%AI7_EndThumbnail";
  const string_view v(s);
  size_t r = 0, w = 0;
  while (true) {
    size_t b = find_lit(v, start, r);
    if (b == npos) break;
    size_t e = find_lit(v, stop, b + start.size());
    if (e == npos) break;
    // Kept bytes move down only; the searches look at bytes that no move has reached yet.
    if (w != r) std::memmove(&s[w], &s[r], b - r);
    w += b - r;
    r = e + stop.size();
  }
  if (w != r) {
    std::memmove(&s[w], &s[r], s.size() - r);
    s.resize(w + (s.size() - r));
  }
}

// The raster markers: "%AI5_BeginRaster", or "%%BeginObject:" with "image" after it (one blank
// between them allowed), anywhere, counted from the left without overlap.
std::int64_t count_rasters(string_view s) {
  constexpr string_view kRaster = "%AI5_BeginRaster", kObject = "%%BeginObject:", kImage = "image";
  std::int64_t n = 0;
  size_t i = 0;
  while (i < s.size()) {
    const void* hit = std::memchr(s.data() + i, '%', s.size() - i);
    if (!hit) break;
    i = static_cast<size_t>(static_cast<const char*>(hit) - s.data());
    if (s.compare(i, kRaster.size(), kRaster) == 0) {
      ++n;
      i += kRaster.size();
      continue;
    }
    if (s.compare(i, kObject.size(), kObject) == 0) {
      size_t j = i + kObject.size();
      if (j < s.size() && s[j] == ' ') ++j;
      if (s.compare(j, kImage.size(), kImage) == 0) {
        ++n;
        i = j + kImage.size();
        continue;
      }
    }
    ++i;
  }
  return n;
}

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

EpsFacts measure_bytes(std::string data) {
  const size_t size = data.size();
  const auto* u = reinterpret_cast<const unsigned char*>(data.data());
  string_view head = string_view(data).substr(0, kHeadChars);

  if (size >= sizeof kDosEpsMagic && std::memcmp(u, kDosEpsMagic, sizeof kDosEpsMagic) == 0) {
    // An offset cut short by the end of the file is read from the bytes that are there.
    std::uint64_t offset = 0;
    for (size_t i = 0; i < kDosOffsetBytes && kDosOffsetAt + i < size; ++i)
      offset |= std::uint64_t{u[kDosOffsetAt + i]} << (8 * i);
    head = offset <= size ? string_view(data).substr(offset, kHeadChars) : string_view();
  }
  if (!support::starts_with(head, "%!PS-Adobe")) throw support::ValueError("bukan file EPS");

  EpsFacts f;
  f.bytes = static_cast<std::int64_t>(size);

  size_t first_line = 0;
  while (first_line < head.size() && !is_line_break(head[first_line])) ++first_line;
  f.header = support::latin1_to_utf8(strip(head.substr(0, first_line)));

  string_view creator = creator_of(head);
  f.creator = support::latin1_to_utf8(creator);
  f.illustrator = illustrator_of(creator);
  f.illustrator_app = creator_version_of(head);

  auto box = bbox(head, "HiResBoundingBox");
  if (!box) box = bbox(head, "BoundingBox");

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

  // The head views data, which the marker count below changes: nothing reads the head from here.
  if (size >= kWholeBodyBelow) data.resize(kHeadChars);
  remove_thumbnails(data);
  f.rasters = count_rasters(data);
  return f;
}

}  // namespace detail

EpsFacts measure(const std::string& path) {
  return detail::measure_bytes(support::read_file(path));
}

}  // namespace tavrel_cek::vector_eps
