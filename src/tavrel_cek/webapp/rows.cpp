/*
 * Writes the job table as a JSON array, appending to the caller's string. Each job gives one
 * object; kind, summary and verdicts are added only when the view holds a result for its id.
 */
#include "tavrel_cek/webapp/rows.hpp"

#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "support/json.hpp"
#include "support/numfmt.hpp"

namespace tavrel_cek::webapp {

// One line of facts in the form that fits the file's kind, with parts parted by a middle dot.
// Kinds without a form of their own fall through to their bare format name.
std::string summary(const Facts& f) {
  static const std::string dot = " \u00b7 ";
  if (const auto* r = std::get_if<RasterFacts>(&f))
    return support::decimal_comma(r->format + dot + std::to_string(r->width) + " x " +
                                  std::to_string(r->height) + " px" + dot + support::fmt_g(r->mp) +
                                  " MP");
  if (const auto* s = std::get_if<SvgFacts>(&f))
    return "SVG" + dot + support::integer_digits(s->artboard.px_w) + " x " +
           support::integer_digits(s->artboard.px_h) + " px" + dot + std::to_string(s->shapes) +
           " objek" + dot + std::to_string(s->anchors) + " anchor";
  if (const auto* e = std::get_if<EpsFacts>(&f)) {
    std::string line = "EPS";
    // The size is left out when no artwork box is known, giving "EPS", the dot and the creator.
    if (e->artwork)
      line += dot + support::fmt_g(e->artwork->w) + " x " + support::fmt_g(e->artwork->h) + " pt";
    return line + dot + (e->creator.empty() ? std::string("pembuat tidak diketahui") : e->creator);
  }
  return format_of(f);
}

// Written straight as text, in the one-line form of support::json::dump, without building a value
// first: pages poll the rows while checks change them.
void write_rows(std::string& out, const JobTable& table, const View& view) {
  using support::json::write_string;
  // Keys and pointers borrow from the view, so it must stay unchanged during the call. For a
  // repeated id, emplace keeps the first entry, as the CSV report does.
  std::unordered_map<std::string_view, const report::CheckResult*> shown_of;
  shown_of.reserve(view.size());
  for (const auto& [vid, shown] : view) shown_of.emplace(vid, &shown);
  // Starts with a comma, so it may only follow a member already written in the same object.
  auto member = [&out](std::string_view key, std::string_view value) {
    out += ", ";
    write_string(out, key);
    out += ": ";
    write_string(out, value);
  };
  // Room for about 160 bytes a job on top of what the string already holds; a longer row just
  // makes it grow.
  out.reserve(out.size() + 160 * table.jobs.size());
  out += '[';
  bool first_row = true;
  for (const auto& job_ptr : table.jobs) {
    const Job& job = *job_ptr;
    out += first_row ? "{\"id\": " : ", {\"id\": ";
    first_row = false;
    write_string(out, job.id);
    member("name", job.name);
    member("status", word(job.state));
    member("message", job.message);
    if (auto found = shown_of.find(job.id); found != shown_of.end()) {
      const report::CheckResult& shown = *found->second;
      member("kind", kind_of(*shown.facts));
      member("summary", summary(*shown.facts));
      out += ", \"verdicts\": {";
      bool first_cell = true;
      for (const auto& [key, ar] : shown.agencies) {
        std::int64_t fix = 0, warn = 0;
        for (const auto& item : ar.items) {
          // A comparison adds 1 or 0, so two fix items and one warn item give fix 2 and warn 1;
          // other statuses are not counted.
          fix += item.status == Status::fix;
          warn += item.status == Status::warn;
        }
        if (!first_cell) out += ", ";
        first_cell = false;
        write_string(out, key);
        out += ": {\"verdict\": ";
        write_string(out, words(ar.verdict).json);
        member("name", ar.name);
        out += ", \"fix\": " + std::to_string(fix) + ", \"warn\": " + std::to_string(warn);
        // A missing role is written as an empty string, so the member is present in each cell.
        member("role", ar.role ? std::string_view(*ar.role) : std::string_view());
        out += '}';
      }
      out += '}';
    }
    out += '}';
  }
  out += ']';
}

}  // namespace tavrel_cek::webapp
