/*
 * Turns finished facts records into JSON objects and compares version numbers held as digits. A
 * record enters through the overload of to_json that takes Facts, which passes it to the overload
 * for the record type it holds; that one builds the object with the local helpers for numbers,
 * marks and versions. Nothing is kept between calls and the records are only read. The kind and
 * format texts stand both in the JSON overloads and in kind_of and format_of, so a change to one
 * must be made in the other.
 */
#include "tavrel_cek/facts.hpp"

#include <cmath>

#include "support/numfmt.hpp"

namespace tavrel_cek {

using support::json::Array;
using support::json::Object;
using support::json::RawInteger;
using support::json::Value;

double as_double(const Num& n) {
  // Integers beyond 2^53 may be rounded here.
  return std::visit([](auto v) { return static_cast<double>(v); }, n);
}

// The input must be ASCII digits already, as nothing here checks it. The loop stops before the
// last character, so "007" gives "7" and "000" gives "0"; empty input stays empty.
Version Version::from_digits(std::string_view ascii_digits) {
  size_t i = 0;
  while (i + 1 < ascii_digits.size() && ascii_digits[i] == '0') ++i;
  return Version{std::string(ascii_digits.substr(i))};
}

// Works on the text, so no length of version can overflow. Without leading zeros the longer number
// is the greater: "9" against 10 has one digit against two and gives -1. Equal lengths compare
// digit by digit, which is then also numeric order.
int Version::compare(std::int64_t n) const {
  // A version has no sign, so it is above every negative number; the minus sign would otherwise
  // count as a digit in the length test.
  if (n < 0) return 1;
  std::string other = std::to_string(n);
  if (digits.size() != other.size()) return digits.size() < other.size() ? -1 : 1;
  int c = digits.compare(other);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

namespace {

// Keeps the alternative that is held, so an integer 300 is not turned into a floating-point value.
Value num(const Num& n) {
  return std::visit([](auto v) { return Value(v); }, n);
}

// A whole number held as a double, written as an integer.
Value whole(double d) {
  if (!std::isfinite(d)) return Value(d);  // written as null
  // The bounds lie just inside the 64-bit range (2^63 is about 9.22e18), since casting a double
  // outside it is undefined. Larger values, such as 1e300, go on as digit text.
  if (d >= -9.2e18 && d <= 9.2e18) return Value(static_cast<std::int64_t>(d));
  return Value(RawInteger{support::integer_digits(d)});
}

// The mark overloads share one name so that marks can pick the right one from the element type; a
// new kind of mark needs its own overload before that template.
Value mark(const PointMark& m) {
  return Value::object({{"x", m.x}, {"y", m.y}});
}
Value mark(const BoxMark& m) {
  return Value::object({{"x", m.x}, {"y", m.y}, {"w", m.w}, {"h", m.h}});
}
Value mark(const EndsMark& m) {
  return Value::object({{"x", m.x}, {"y", m.y}, {"x2", m.x2}, {"y2", m.y2}});
}
Value mark(const TextMark& m) {
  return Value::object({{"x", m.x}, {"y", m.y}, {"text", m.text}});
}
Value mark(const AnchorBoxMark& m) {
  return Value::object({{"x", m.x}, {"y", m.y}, {"w", m.w}, {"h", m.h}, {"anchors", m.anchors}});
}

template <class M>
Value marks(const std::vector<M>& list) {
  Array a;
  a.reserve(list.size());
  for (const auto& m : list) a.push_back(mark(m));
  return Value(std::move(a));
}

// The digits go out as a number without passing through an integer type, which a long version
// could overflow. This relies on from_digits having removed leading zeros, which JSON numbers may
// not have.
Value version(const std::optional<Version>& v) {
  if (!v) return Value();
  return Value(RawInteger{v->digits});
}

}  // namespace

// The resolution becomes an array of two numbers, each keeping its own integer or floating form;
// without one, dpi stays a default Value and its key is still written.
Value to_json(const RasterFacts& f) {
  Value dpi;
  if (f.dpi) {
    support::json::Array pair;
    pair.reserve(2);
    pair.push_back(num(f.dpi->first));
    pair.push_back(num(f.dpi->second));
    dpi = Value(std::move(pair));
  }
  return Value::object({{"kind", "raster"},
                        {"format", f.format},
                        {"mode", f.mode},
                        {"width", f.width},
                        {"height", f.height},
                        {"mp", f.mp},
                        {"bytes", f.bytes},
                        {"profile", f.profile},
                        {"alpha", f.alpha},
                        {"jpeg_quality", f.jpeg_quality},
                        {"dpi", dpi},
                        {"detail", f.detail},
                        {"noise", f.noise}});
}

// Problems that have a place are written as lists of marks, the others as plain counts. The
// artboard's pixel sides go through whole because they are doubles that may exceed 64 bits.
Value to_json(const SvgFacts& f) {
  const Artboard& a = f.artboard;
  Value artwork;
  if (f.artwork) {
    const Artwork& w = *f.artwork;
    artwork = Value::object({{"x", w.x}, {"y", w.y}, {"w", w.w}, {"h", w.h}, {"mp", w.mp}});
  }
  return Value::object({{"kind", "svg"},
                        {"format", "SVG"},
                        {"bytes", f.bytes},
                        {"artboard", Value::object({{"x", a.x},
                                                    {"y", a.y},
                                                    {"w", a.w},
                                                    {"h", a.h},
                                                    {"px_w", whole(a.px_w)},
                                                    {"px_h", whole(a.px_h)},
                                                    {"mp", a.mp},
                                                    {"origin_zero", a.origin_zero}})},
                        {"shapes", f.shapes},
                        {"subpaths", f.subpaths},
                        {"anchors", f.anchors},
                        {"max_anchors", f.max_anchors},
                        {"open_filled", marks(f.open_filled)},
                        {"open_stroked", f.open_stroked},
                        {"stray", marks(f.stray)},
                        {"specks", marks(f.specks)},
                        {"overnoded", marks(f.overnoded)},
                        {"outside_full", marks(f.outside_full)},
                        {"outside_partial", marks(f.outside_partial)},
                        {"hidden", marks(f.hidden)},
                        {"images", marks(f.images)},
                        {"texts", marks(f.texts)},
                        {"filters", f.filters},
                        {"masks", f.masks},
                        {"clips", f.clips},
                        {"transparency", f.transparency},
                        {"blend", f.blend},
                        {"gradients", f.gradients},
                        {"strokes", f.strokes},
                        {"duplicates", marks(f.duplicates)},
                        {"empty_groups", f.empty_groups},
                        {"uses", f.uses},
                        {"artwork", artwork}});
}

// The artwork here has a size but no position, unlike that of an SVG.
Value to_json(const EpsFacts& f) {
  Array fonts(f.fonts.begin(), f.fonts.end());
  Value artwork;
  if (f.artwork)
    artwork = Value::object({{"w", f.artwork->w}, {"h", f.artwork->h}, {"mp", f.artwork->mp}});
  return Value::object({{"kind", "eps"},
                        {"format", "EPS"},
                        {"bytes", f.bytes},
                        {"header", f.header},
                        {"creator", f.creator},
                        {"illustrator", version(f.illustrator)},
                        {"illustrator_app", version(f.illustrator_app)},
                        {"fonts", Value(std::move(fonts))},
                        {"rasters", f.rasters},
                        {"artwork", artwork}});
}

Value to_json(const AiFacts& f) {
  return Value::object({{"kind", "ai"}, {"format", "AI"}, {"bytes", f.bytes}});
}

// Each record type in Facts needs its own overload: one without it would convert back to Facts and
// call this function again without end.
Value to_json(const Facts& f) {
  return std::visit([](const auto& x) { return to_json(x); }, f);
}

// The case numbers are positions in the Facts variant, so reordering its types changes the answers
// here and in format_of. A type added at the end would fall into the default and be called "ai".
const char* kind_of(const Facts& f) {
  switch (f.index()) {
    case 0:
      return "raster";
    case 1:
      return "svg";
    case 2:
      return "eps";
    default:
      return "ai";
  }
}

// Only a raster record stores its format, as several formats share that type; for the others the
// type decides it.
std::string format_of(const Facts& f) {
  switch (f.index()) {
    case 0:
      return std::get<RasterFacts>(f).format;
    case 1:
      return "SVG";
    case 2:
      return "EPS";
    default:
      return "AI";
  }
}

}  // namespace tavrel_cek
