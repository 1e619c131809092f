/*
 * Builds the table of agency limits and the table of help links, and answers lookups in them by
 * key. Each table is created on the first call that needs it and is only read afterwards, so
 * references handed out stay valid while the program runs. Checklists take their limits from an
 * agency entry, which names its help page by a source key rather than by the link itself;
 * source_link turns that key into the link. The order in which entries are added is the order
 * callers see.
 */
#include "tavrel_cek/rules.hpp"

#include "support/errors.hpp"

namespace tavrel_cek::rules {

namespace {

constexpr const char* ADOBE_HELP = "https://helpx.adobe.com";
constexpr const char* SHUTTERSTOCK_HELP = "https://submit.shutterstock.com";
constexpr const char* FREEPIK_HELP = "https://support.freepik.com";

// Fields not set here keep their defaults, which is how an agency says that it has no such rule.
// Limits are mostly plain assignments, so a forgotten max_bytes would stay 0 and refuse any file
// that is not empty.
std::vector<Agency> build_agencies() {
  std::vector<Agency> a;

  Agency adobe;
  adobe.key = "adobe";
  adobe.name = "Adobe Stock";
  adobe.raster.formats = {"JPEG"};
  adobe.raster.min_mp = 4;
  adobe.raster.max_mp = 100;
  // MB is 1048576, so this is 47185920 bytes; a file of exactly that size passes.
  adobe.raster.max_bytes = 45 * MB;
  adobe.raster.color = {"sRGB"};
  adobe.raster.min_jpeg_quality = 85;
  adobe.raster.source = "adobe_illustration";
  adobe.vector.formats = {"AI", "SVG", "EPS"};
  adobe.vector.max_bytes = 45 * MB;
  adobe.vector.artboard_mp = Range{15, 65};
  adobe.vector.origin_zero = true;
  // The SVG checklist reports transparency only for a warn status, so ok keeps it silent.
  adobe.vector.transparency = Status::ok;
  adobe.vector.filters = Status::warn;
  adobe.vector.source = "adobe_vector";
  a.push_back(std::move(adobe));

  Agency ss;
  ss.key = "shutterstock";
  ss.name = "Shutterstock";
  ss.raster.formats = {"JPEG"};
  ss.raster.min_mp = 4;
  // Lies between the minimum and maximum: from 4 up to just under 5 MP the image is accepted with
  // a warning.
  ss.raster.preferred_mp = 5;
  ss.raster.max_mp = 150;
  ss.raster.max_bytes = 50 * MB;
  ss.raster.color = {"sRGB"};
  // Turns an unlisted colour profile into a warning instead of a fix. CMYK is still a fix.
  ss.raster.color_soft = true;
  ss.raster.min_jpeg_quality = 90;
  ss.raster.source = "ss_images";
  ss.vector.formats = {"EPS"};
  ss.vector.max_bytes = 100 * MB;
  ss.vector.artwork_mp = Range{4, 25};
  ss.vector.eps_versions = std::set<std::int64_t>{8, 10};
  ss.vector.transparency = Status::warn;
  ss.vector.filters = Status::fix;
  ss.vector.source = "ss_eps";
  a.push_back(std::move(ss));

  Agency fp;
  fp.key = "freepik";
  fp.name = "Freepik";
  fp.raster.formats = {"JPEG"};
  fp.raster.min_mp = 4;
  fp.raster.max_mp = 100;
  // The product is a double and has to be cast back; it comes to exactly 1572864 bytes, so nothing
  // is lost.
  fp.raster.min_bytes = static_cast<std::int64_t>(1.5 * MB);
  fp.raster.max_bytes = 250 * MB;
  fp.raster.color = {"sRGB", "Display P3", "Adobe RGB", "ProPhoto RGB"};
  fp.raster.min_jpeg_quality = 90;
  fp.raster.source = "fp_photo";
  fp.vector.formats = {"EPS"};
  fp.vector.min_bytes = static_cast<std::int64_t>(0.5 * MB);
  fp.vector.max_bytes = 80 * MB;
  fp.vector.eps_min_illustrator = 16;
  fp.vector.needs_preview = true;
  // Needed by the preview check, which throws if this range is missing.
  fp.vector.preview_px = Range{2000, 10000};
  fp.vector.transparency = Status::warn;
  fp.vector.filters = Status::fix;
  fp.vector.source = "fp_vector";
  a.push_back(std::move(fp));

  return a;
}

std::vector<std::pair<std::string, std::string>> build_sources() {
  // Converts the host to a std::string first so that + joins the two texts.
  auto on = [](const char* host, const char* path) { return std::string(host) + path; };
  return {
      {"adobe_vector", on(ADOBE_HELP,
                          "/stock/contributor/submit-your-content/submit-vectors/"
                          "technical-requirements-for-vector-submissions.html")},
      {"adobe_illustration", on(ADOBE_HELP,
                                "/stock/contributor/submit-your-content/submit-illustrations/"
                                "technical-legal-requirements-illustration-submission.html")},
      {"adobe_photo", on(ADOBE_HELP,
                         "/stock/contributor/submit-your-content/submit-photos/"
                         "technical-legal-requirements-photo-submission.html")},
      {"ss_images",
       on(SHUTTERSTOCK_HELP,
          "/help/en/articles/10617390-what-are-the-technical-requirements-for-images")},
      {"ss_filesize",
       on(SHUTTERSTOCK_HELP,
          "/help/en/articles/10594556-why-did-i-receive-a-file-size-error-at-upload")},
      {"ss_eps", on(SHUTTERSTOCK_HELP,
                    "/help/en/articles/10617498-eps-uploading-frequently-asked-questions")},
      {"ss_vector_quality",
       on(SHUTTERSTOCK_HELP,
          "/help/en/articles/10594650-vector-and-illustration-quality-requirements")},
      {"fp_vector", on(FREEPIK_HELP, "/s/article/Vector-guidelines?language=en_US")},
      {"fp_photo", on(FREEPIK_HELP, "/s/article/Photo-guidelines?language=en_US")},
      {"fp_psd", on(FREEPIK_HELP, "/s/article/PSD-guidelines?language=en_US")},
  };
}

}  // namespace

const std::vector<Agency>& AGENCIES() {
  // A local static is initialised once even when several threads arrive together, and it is ready
  // for callers that run during start-up.
  static const std::vector<Agency> table = build_agencies();
  return table;
}

// Returns a reference into the shared table, not a copy. Keys must match exactly, including case;
// use is_agency for keys that may be unknown and should not throw.
const Agency& agency(std::string_view key) {
  for (const auto& a : AGENCIES())
    if (a.key == key) return a;
  throw support::LookupError("agensi tidak dikenal: " + std::string(key));
}

bool is_agency(std::string_view key) {
  for (const auto& a : AGENCIES())
    if (a.key == key) return true;
  return false;
}

// Builds a new list on each call, so the caller may reorder or shorten it without touching the
// table.
std::vector<std::string> agency_keys() {
  std::vector<std::string> keys;
  for (const auto& a : AGENCIES()) keys.push_back(a.key);
  return keys;
}

const std::vector<std::pair<std::string, std::string>>& SOURCES() {
  static const auto table = build_sources();
  return table;
}

// Scans in table order, so the first entry would win if a key appeared twice. An unknown key gives
// an empty result rather than the exception that agency throws.
std::optional<std::string> source_link(std::string_view key) {
  for (const auto& [k, link] : SOURCES())
    if (k == key) return link;
  return std::nullopt;
}

}  // namespace tavrel_cek::rules
