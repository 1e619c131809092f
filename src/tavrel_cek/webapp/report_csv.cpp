/*
 * Joins the job table with the shown results by job id and writes one line per finding. The table
 * gives the order; a job without a shown result adds no line.
 */
#include "tavrel_cek/webapp/report_csv.hpp"

#include <initializer_list>

namespace tavrel_cek::webapp {

namespace {

// RFC 4180: quoted only when the field holds a comma, a quote or a line break.
void csv_field(std::string& out, const std::string& field) {
  if (field.find_first_of(",\"\r\n") == std::string::npos) {
    out += field;
    return;
  }
  // Inner quotes are doubled, so the field a "b" is written as "a ""b""".
  out.push_back('"');
  for (char c : field) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

void csv_row(std::string& out, std::initializer_list<std::string> fields) {
  bool first = true;
  for (const auto& f : fields) {
    if (!first) out.push_back(',');
    first = false;
    csv_field(out, f);
  }
  out += "\r\n";
}

}  // namespace

std::string report_csv(const JobTable& table, const View& view) {
  std::string out;
  csv_row(out, {"file", "agensi", "hasil", "status", "pemeriksaan", "alasan", "cara memperbaiki"});
  for (const auto& job : table.jobs) {
    // Points into the view, which outlives the loop; the first entry with the id wins.
    const report::CheckResult* shown = nullptr;
    for (const auto& [vid, r] : view)
      if (vid == job->id) {
        shown = &r;
        break;
      }
    if (!shown) continue;
    // The agency's verdict repeats on each of its findings; an agency without findings leaves no
    // line.
    for (const auto& [key, ar] : shown->agencies)
      for (const auto& f : ar.items)
        csv_row(out, {job->name, ar.name, std::string(words(ar.verdict).csv),
                      std::string(words(f.status).csv), f.title, f.why, f.how});
  }
  return out;
}

}  // namespace tavrel_cek::webapp
