/*
 * Turns a path into measured facts, judges those facts against the rules of each requested agency
 * and renders the outcome as JSON. check measures and hands the facts to judge, which picks the
 * checklist builder by the kind of facts, sorts the findings and derives the verdict from them.
 * The helpers for findings and size labels are shared with the builders, so a change to their
 * wording shows in several checklists.
 */
#include <algorithm>
#include <cmath>

#include "support/errors.hpp"
#include "support/file_names.hpp"
#include "support/files.hpp"
#include "support/numfmt.hpp"
#include "support/text.hpp"
#include "tavrel_cek/raster/measure.hpp"
#include "tavrel_cek/report/report.hpp"
#include "tavrel_cek/vector_eps.hpp"
#include "tavrel_cek/vector_svg/measure.hpp"

namespace tavrel_cek::report {

using support::json::Value;

const std::set<std::string>& RASTER_EXT() {
  static const std::set<std::string> s{".jpg", ".jpeg", ".png", ".tif", ".tiff", ".webp"};
  return s;
}

const std::set<std::string>& VECTOR_EXT() {
  static const std::set<std::string> s{".svg", ".eps", ".ai"};
  return s;
}

// The union is built on the first call. A suffix added to the raster set is measured without
// further work, but a new vector suffix also needs a branch in measure, or it ends in the error
// there.
const std::set<std::string>& SUPPORTED() {
  static const std::set<std::string> s = [] {
    std::set<std::string> u = RASTER_EXT();
    u.insert(VECTOR_EXT().begin(), VECTOR_EXT().end());
    return u;
  }();
  return s;
}

// The pointer leads into agencies, so it must not be kept while that list grows; a key that was
// not judged gives null.
AgencyResult* CheckResult::find(std::string_view key) {
  for (auto& [k, r] : agencies)
    if (k == key) return &r;
  return nullptr;
}

const AgencyResult* CheckResult::find(std::string_view key) const {
  return const_cast<CheckResult*>(this)->find(key);
}

Finding item(Status status, std::string id, std::string title, std::string why, std::string how,
             std::optional<std::string> marks, std::optional<std::string> source) {
  // The finding carries the link made from the source key, not the key itself; an absent or empty
  // key leaves it without a link.
  std::optional<std::string> link;
  if (source && !source->empty()) link = rules::source_link(*source);
  return Finding{status,         std::move(id),    std::move(title), std::move(why),
                 std::move(how), std::move(marks), std::move(link)};
}

// One fix decides at once, whatever came before it; a warn counts only when no fix follows.
// Findings of status ok and info change nothing, so an empty list gives ok.
Verdict verdict(const std::vector<Finding>& items) {
  bool warn = false;
  for (const auto& f : items) {
    if (f.status == Status::fix) return Verdict::fix;
    if (f.status == Status::warn) warn = true;
  }
  return warn ? Verdict::warn : Verdict::ok;
}

void sort_items(std::vector<Finding>& items) {
  // The sort is stable, so findings of equal rank keep the order in which the builder added them.
  std::stable_sort(items.begin(), items.end(), [](const Finding& a, const Finding& b) {
    return order(a.status) < order(b.status);
  });
}

std::string mb_label(std::int64_t n) {
  if (n < rules::MB) {
    double kb = support::round_half_even(static_cast<double>(n) / 1024.0);
    // A file of 100 bytes is about 0.098 KB and rounds to 0, so the lower limit of 1 makes it read
    // "1 KB".
    return std::to_string(std::max<std::int64_t>(1, static_cast<std::int64_t>(kb))) + " KB";
  }
  return support::decimal_comma(support::fmt_fixed(static_cast<double>(n) / rules::MB, 1) + " MB");
}

Finding artwork_size_item(double mp, rules::Range range, const std::string& reason_lead,
                          const std::optional<std::string>& source) {
  const auto [lo, hi] = range;
  std::string title = "Ukuran karya " + mp_label(mp);
  // Both bounds belong to the range, and the source goes only with the failed finding.
  if (static_cast<double>(lo) <= mp && mp <= static_cast<double>(hi))
    return item(Status::ok, "artwork_size", title, "Di dalam batas.");
  return item(Status::fix, "artwork_size", title,
              reason_lead + std::to_string(lo) + "-" + std::to_string(hi) + " MP.",
              "Ubah ukuran karya sampai di dalam batas.", std::nullopt, source);
}

std::string mp_label(double v) {
  return support::decimal_comma(support::fmt_g(v) + " MP");
}

namespace {

Facts measure(const std::string& path) {
  // The name alone picks the measurer, in lower case, so ".PNG" is treated as ".png"; the content
  // plays no part in the choice.
  std::string suffix = support::lower(support::suffix(support::last_component(path)));
  if (RASTER_EXT().count(suffix)) return raster::measure(path);
  if (suffix == ".svg") return vector_svg::measure(path);
  if (suffix == ".eps") return vector_eps::measure(path);
  if (suffix == ".ai") return AiFacts{support::file_size(path)};
  throw support::ValueError("format tidak didukung");
}

}  // namespace

CheckResult check(const std::string& path, const std::vector<std::string>& agencies) {
  return judge(std::make_shared<const Facts>(measure(path)), agencies);
}

CheckResult judge(std::shared_ptr<const Facts> facts_ptr,
                  const std::vector<std::string>& agencies) {
  CheckResult result;
  result.facts = std::move(facts_ptr);
  const Facts& facts = *result.facts;
  for (const auto& key : agencies) {
    const rules::Agency& a = rules::agency(key);
    std::vector<Finding> items;
    if (const auto* r = std::get_if<RasterFacts>(&facts))
      items = raster_items(*r, a.raster);
    else if (const auto* s = std::get_if<SvgFacts>(&facts))
      items = svg_items(*s, key, a.vector);
    else if (const auto* e = std::get_if<EpsFacts>(&facts))
      items = eps_items(*e, key, a.vector);
    else
      items = ai_items(a);
    sort_items(items);
    // Braced initialisers are evaluated left to right, so the verdict is taken before the items
    // are moved away; in the other order it would judge a moved-from list.
    AgencyResult ar{a.name, verdict(items), std::move(items), std::nullopt};
    result.agencies.emplace_back(key, std::move(ar));
  }
  return result;
}

Value to_json(const Finding& f) {
  return Value::object({{"status", words(f.status).json},
                        {"id", f.id},
                        {"title", f.title},
                        {"why", f.why},
                        {"how", f.how},
                        {"marks", f.marks},
                        {"source", f.source}});
}

Value to_json(const AgencyResult& r) {
  support::json::Array items;
  items.reserve(r.items.size());
  for (const auto& f : r.items) items.push_back(to_json(f));
  Value v = Value::object(
      {{"name", r.name}, {"verdict", words(r.verdict).json}, {"items", Value(std::move(items))}});
  // An unset role is left out of the object instead of being written as null; pair_previews sets
  // it on a JPG that accompanies an EPS.
  if (r.role) v.add("role", *r.role);
  return v;
}

Value to_json(const CheckResult& r) {
  Value agencies = Value(support::json::Object{});
  for (const auto& [k, a] : r.agencies) agencies.add(k, to_json(a));
  return Value::object({{"facts", to_json(*r.facts)}, {"agencies", agencies}});
}

}  // namespace tavrel_cek::report
