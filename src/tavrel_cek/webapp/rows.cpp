// Job rows and the one-line summary of a facts record.
#include "support/numfmt.hpp"
#include "tavrel_cek/webapp/app.hpp"

namespace tavrel_cek::webapp {

using support::json::Value;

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
    if (e->artwork)
      line += dot + support::fmt_g(e->artwork->w) + " x " + support::fmt_g(e->artwork->h) + " pt";
    return line + dot + (e->creator.empty() ? std::string("pembuat tidak diketahui") : e->creator);
  }
  return format_of(f);
}

Value App::snapshot() const {
  // The table first: a job in the view but no longer in the table has been forgotten.
  auto table = table_.load();
  auto view = view_.load();
  support::json::Array rows;
  for (const auto& job_ptr : table->jobs) {
    const Job& job = *job_ptr;
    const std::string& id = job.id;
    Value row = Value::object(
        {{"id", id}, {"name", job.name}, {"status", job.status}, {"message", job.message}});
    for (const auto& [vid, shown] : *view) {
      if (vid != id) continue;
      row.add("kind", kind_of(*shown.facts));
      row.add("summary", summary(*shown.facts));
      Value cells = Value(support::json::Object{});
      for (const auto& [key, ar] : shown.agencies) {
        std::int64_t fix = 0, warn = 0;
        for (const auto& item : ar.items) {
          fix += item.status == "fix";
          warn += item.status == "warn";
        }
        cells.add(key, Value::object({{"verdict", ar.verdict},
                                      {"name", ar.name},
                                      {"fix", fix},
                                      {"warn", warn},
                                      {"role", ar.role.value_or("")}}));
      }
      row.add("verdicts", std::move(cells));
      break;
    }
    rows.push_back(std::move(row));
  }
  return Value(std::move(rows));
}

}  // namespace tavrel_cek::webapp
