// The checklist core: the one road by which a file is judged. `check` picks the measurer by the
// file's suffix, gets one facts record and builds each requested agency's findings, sorted by
// status and folded into a verdict.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/json.hpp"
#include "tavrel_cek/facts.hpp"
#include "tavrel_cek/rules.hpp"
#include "tavrel_cek/status.hpp"

namespace tavrel_cek::report {

// One checklist line.
struct Finding {
  Status status = Status::ok;
  std::string id;
  std::string title;
  std::string why;
  std::string how;
  std::optional<std::string> marks;   // the SVG facts key of the marks list the page highlights
  std::optional<std::string> source;  // the link of the agency help page behind the rule
};

struct AgencyResult {
  std::string name;
  Verdict verdict = Verdict::ok;
  std::vector<Finding> items;
  std::optional<std::string> role;  // set when a JPEG is judged as an EPS preview
};

struct CheckResult {
  // Shared, never changed: copies of a result (the browser application's shown results) share it.
  std::shared_ptr<const Facts> facts;
  // Agency key to result, in the order the keys were asked for.
  std::vector<std::pair<std::string, AgencyResult>> agencies;

  AgencyResult* find(std::string_view key);
  const AgencyResult* find(std::string_view key) const;
};

// The accepted suffixes, lower case with the leading dot.
const std::set<std::string>& RASTER_EXT();
const std::set<std::string>& VECTOR_EXT();
const std::set<std::string>& SUPPORTED();

// Judges the file at path for the given agencies (all three, in display order, by default).
CheckResult check(const std::string& path,
                  const std::vector<std::string>& agencies = rules::agency_keys());

// The check result of facts already measured: each agency's findings, sorted, and its verdict.
CheckResult judge(std::shared_ptr<const Facts> facts,
                  const std::vector<std::string>& agencies = rules::agency_keys());

// A finding; a source key that is empty or unknown gives no link.
Finding item(Status status, std::string id, std::string title, std::string why,
             std::string how = "", std::optional<std::string> marks = std::nullopt,
             std::optional<std::string> source = std::nullopt);

// Fix when any finding is fix, else warn when any is warn, else ok.
Verdict verdict(const std::vector<Finding>& items);

// Sorts findings stably by the order of their status.
void sort_items(std::vector<Finding>& items);

// Size label: whole KB below one MB, else MB with one decimal, decimal comma ("1,5 MB").
std::string mb_label(std::int64_t n);
// Megapixel label: %g with a decimal comma, followed by " MP" ("4,5 MP").
std::string mp_label(double v);

// The checklists, one agency at a time, findings in emission order.
std::vector<Finding> raster_items(const RasterFacts& f, const rules::RasterSpec& spec,
                                  bool as_preview = false);
std::vector<Finding> svg_items(const SvgFacts& f, std::string_view key,
                               const rules::VectorSpec& spec);
std::vector<Finding> eps_items(const EpsFacts& f, std::string_view key,
                               const rules::VectorSpec& spec);
// The findings of a ".ai" file, whose content is not read.
std::vector<Finding> ai_items(const rules::Agency& a);

// The artwork-size finding of the SVG and EPS checklists: ok within the range, else fix with a
// reason that continues reason_lead with the range ("4-25 MP.").
Finding artwork_size_item(double mp, rules::Range range, const std::string& reason_lead,
                          const std::optional<std::string>& source);

// Judges the Freepik side of each EPS and its same-named JPEG together, in place. results maps job
// ids to shown results; names gives the display name of each job id, in job-table order.
void pair_previews(std::vector<std::pair<std::string, CheckResult>>& results,
                   const std::vector<std::pair<std::string, std::string>>& names);

support::json::Value to_json(const Finding& f);
support::json::Value to_json(const AgencyResult& r);
support::json::Value to_json(const CheckResult& r);

}  // namespace tavrel_cek::report
