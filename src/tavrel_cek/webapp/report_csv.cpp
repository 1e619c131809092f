// The state reply and the CSV report.
#include "support/errors.hpp"
#include "tavrel_cek/product.hpp"
#include "tavrel_cek/rules.hpp"
#include "tavrel_cek/webapp/app.hpp"

namespace tavrel_cek::webapp {

using support::json::Value;

namespace {

// RFC 4180: quoted only when the field holds a comma, a quote or a line break.
void csv_field(std::string& out, const std::string& field) {
  if (field.find_first_of(",\"\r\n") == std::string::npos) {
    out += field;
    return;
  }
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

Value App::state() const {
  Value all = Value(support::json::Object{});
  for (const auto& a : rules::AGENCIES()) all.add(a.key, a.name);
  auto chosen = agencies_.load();
  return Value::object({{"product", PRODUCT_NAME},
                        {"version", VERSION},
                        {"agencies", Value(support::json::Array(chosen->begin(), chosen->end()))},
                        {"all_agencies", all},
                        {"rules_checked", rules::CHECKED}});
}

std::string App::report_csv() const {
  std::string out;
  csv_row(out, {"file", "agensi", "hasil", "status", "pemeriksaan", "alasan", "cara memperbaiki"});
  auto table = table_.load();
  auto view = view_.load();
  for (const auto& job : table->jobs) {
    const std::string& id = job->id;
    const report::CheckResult* shown = nullptr;
    for (const auto& [vid, r] : *view)
      if (vid == id) {
        shown = &r;
        break;
      }
    if (!shown) continue;
    const std::string& name = job->name;
    for (const auto& [key, ar] : shown->agencies)
      for (const auto& f : ar.items)
        csv_row(out, {name, ar.name, std::string(words(ar.verdict).csv),
                      std::string(words(f.status).csv), f.title, f.why, f.how});
  }
  return out;
}

}  // namespace tavrel_cek::webapp
