// The facts records: one file's measurements, made once by a measurer (or by `check` for ".ai"
// files) and never changed afterwards. They reach the page as JSON objects, so the field order of
// each struct is the key order of its record, and every key is part of the page contract.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "support/json.hpp"

namespace tavrel_cek {

// A measured number that the decoder gives either as an integer or as a float (a resolution of
// 300 from a JFIF header, 299.72 from a pHYs chunk); the JSON form keeps the difference.
using Num = std::variant<std::int64_t, double>;
double as_double(const Num& n);

struct RasterFacts {
  std::string format;
  std::string mode;
  std::int64_t width = 0;
  std::int64_t height = 0;
  double mp = 0;
  std::int64_t bytes = 0;
  std::string profile;
  bool alpha = false;
  std::optional<std::int64_t> jpeg_quality;
  std::optional<std::pair<Num, Num>> dpi;
  std::optional<double> detail;
  std::optional<double> noise;
};

// Marks: where one problem lies in the SVG root's user space, after all transforms.
struct PointMark {
  double x = 0, y = 0;
};
struct BoxMark {
  double x = 0, y = 0, w = 0, h = 0;
};
struct EndsMark {  // the first and last anchor of an open path
  double x = 0, y = 0, x2 = 0, y2 = 0;
};
struct TextMark {  // a text position with its first 40 characters
  double x = 0, y = 0;
  std::string text;
};
struct AnchorBoxMark {  // an over-noded subpath's box and its anchor count
  double x = 0, y = 0, w = 0, h = 0;
  std::int64_t anchors = 0;
};

struct Artboard {
  double x = 0, y = 0, w = 0, h = 0;
  // Whole numbers of CSS pixels, held as doubles: a length of 1e300 px has no 64-bit integer.
  double px_w = 0, px_h = 0;
  double mp = 0;
  bool origin_zero = true;
};

struct Artwork {
  double x = 0, y = 0, w = 0, h = 0, mp = 0;
};

struct SvgFacts {
  std::int64_t bytes = 0;
  Artboard artboard;
  std::int64_t shapes = 0;
  std::int64_t subpaths = 0;
  std::int64_t anchors = 0;
  std::int64_t max_anchors = 0;
  std::vector<EndsMark> open_filled;
  std::int64_t open_stroked = 0;
  std::vector<PointMark> stray;
  std::vector<PointMark> specks;
  std::vector<AnchorBoxMark> overnoded;
  std::vector<BoxMark> outside_full;
  std::vector<BoxMark> outside_partial;
  std::vector<BoxMark> hidden;
  std::vector<BoxMark> images;
  std::vector<TextMark> texts;
  std::int64_t filters = 0;
  std::int64_t masks = 0;
  std::int64_t clips = 0;
  std::int64_t transparency = 0;
  std::int64_t blend = 0;
  std::int64_t gradients = 0;
  std::int64_t strokes = 0;
  std::vector<BoxMark> duplicates;
  std::int64_t empty_groups = 0;
  std::int64_t uses = 0;
  std::optional<Artwork> artwork;
};

struct EpsArtwork {
  double w = 0, h = 0, mp = 0;  // PostScript points; mp counts one point as one pixel
};

// A version number as its decimal digits without leading zeros ("0" for zero): a Creator line may
// carry more digits than any integer type holds, and it is compared and written by value.
struct Version {
  std::string digits;
  static Version from_digits(std::string_view ascii_digits);
  // -1, 0 or 1 as this is below, equal to or above n.
  int compare(std::int64_t n) const;
};

struct EpsFacts {
  std::int64_t bytes = 0;
  std::string header;
  std::string creator;
  std::optional<Version> illustrator;
  std::optional<Version> illustrator_app;
  std::vector<std::string> fonts;
  std::int64_t rasters = 0;
  std::optional<EpsArtwork> artwork;
};

struct AiFacts {
  std::int64_t bytes = 0;
};

using Facts = std::variant<RasterFacts, SvgFacts, EpsFacts, AiFacts>;

// "raster", "svg", "eps" or "ai".
const char* kind_of(const Facts& f);
// The facts' `format` ("JPEG", "SVG", "EPS", "AI", ...).
std::string format_of(const Facts& f);

support::json::Value to_json(const RasterFacts& f);
support::json::Value to_json(const SvgFacts& f);
support::json::Value to_json(const EpsFacts& f);
support::json::Value to_json(const AiFacts& f);
support::json::Value to_json(const Facts& f);

}  // namespace tavrel_cek
