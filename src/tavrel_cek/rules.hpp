// The agencies' published requirements and the agency-independent thresholds, as plain data.
// Every limit any checklist applies lives here; a change of an agency's rules is a change of this
// file alone. Built once, then only read, by any number of threads.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavrel_cek/status.hpp"

namespace tavrel_cek::rules {

// The date on which the rules were last compared with the agencies' pages.
inline constexpr const char* CHECKED = "13 Oktober 2026";

inline constexpr std::int64_t MB = 1048576;

using Range = std::pair<std::int64_t, std::int64_t>;

// Rules for JPEG, PNG, TIFF and WebP files. An optional key that is absent is std::nullopt (or
// false).
struct RasterSpec {
  std::set<std::string> formats;
  std::int64_t min_mp = 0;
  std::optional<std::int64_t> preferred_mp;
  std::int64_t max_mp = 0;
  std::optional<std::int64_t> min_bytes;
  std::int64_t max_bytes = 0;
  std::set<std::string> color;
  bool color_soft = false;
  std::int64_t min_jpeg_quality = 0;
  std::optional<std::string> source;
};

// Rules for SVG, EPS and ".ai" files.
struct VectorSpec {
  std::set<std::string> formats;
  std::optional<std::int64_t> min_bytes;
  std::int64_t max_bytes = 0;
  std::optional<Range> artboard_mp;
  std::optional<Range> artwork_mp;
  bool origin_zero = false;
  // Adobe Stock names the key with no value; it reads like the absent key.
  std::optional<std::set<std::int64_t>> eps_versions;
  std::optional<std::int64_t> eps_min_illustrator;
  bool needs_preview = false;
  std::optional<Range> preview_px;
  std::optional<Status> transparency;
  std::optional<Status> filters;
  std::optional<std::string> source;
};

struct Agency {
  std::string key;
  std::string name;
  RasterSpec raster;
  VectorSpec vector;
};

// "adobe", "shutterstock", "freepik": the display order everywhere.
const std::vector<Agency>& AGENCIES();
// The entry of an agency key; a LookupError for a key that is not there.
const Agency& agency(std::string_view key);
bool is_agency(std::string_view key);
// The agency keys in display order.
std::vector<std::string> agency_keys();

// Source key to the link of an agency help page, in table order.
const std::vector<std::pair<std::string, std::string>>& SOURCES();
// The link of a source key, or nothing for a key that is not in the table.
std::optional<std::string> source_link(std::string_view key);

struct Craft {
  double speck_area = 2e-06;
  double tiny_segment = 0.0001;
  double tiny_segment_share = 0.3;
  std::int64_t anchors_per_path = 1500;
  std::int64_t anchors_total = 120000;
  double outside_margin = 0.005;
  double noise_warn = 1.5;
  double noise_fix = 3.0;
  double detail_warn = 0.42;
  double detail_fix = 0.3;
};
inline constexpr Craft CRAFT{};

}  // namespace tavrel_cek::rules
