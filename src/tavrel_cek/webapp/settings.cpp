#include "tavrel_cek/webapp/settings.hpp"

#include <exception>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/files.hpp"
#include "support/json.hpp"
#include "support/text.hpp"
#include "tavrel_cek/rules.hpp"

namespace tavrel_cek::webapp {

std::vector<std::string> agencies_from_settings(const std::string& text) {
  std::vector<std::string> taken;
  // A byte-order mark or bytes that are not UTF-8 make the record unreadable, and so does a NUL
  // byte, which the parser would take for the end of its input.
  if (!support::starts_with(text, "\xEF\xBB\xBF") && support::is_valid_utf8(text) &&
      text.find('\0') == std::string::npos) {
    auto doc = nlohmann::ordered_json::parse(text, nullptr, false);
    if (!doc.is_discarded() && doc.is_object() && doc.contains("agencies")) {
      const auto& a = doc["agencies"];
      auto take = [&](const std::string& k) {
        if (rules::is_agency(k)) taken.push_back(k);
      };
      if (a.is_array()) {
        for (const auto& e : a)
          if (e.is_string()) take(e.get<std::string>());
      } else if (a.is_object()) {
        for (const auto& [k, v] : a.items()) take(k);
      }
    }
  }
  if (taken.empty()) taken = rules::agency_keys();
  return taken;
}

std::vector<std::string> load_agencies(const std::string& settings_file) {
  std::string text;
  try {
    text = support::read_file(settings_file);
  } catch (const std::exception&) {
    text.clear();
  }
  return agencies_from_settings(text);
}

void save_agencies(const std::string& settings_file, const std::vector<std::string>& chosen) {
  support::json::Value record = support::json::Value::object(
      {{"agencies", support::json::Value(support::json::Array(chosen.begin(), chosen.end()))}});
  try {
    support::create_private_directories(
        std::filesystem::path(settings_file).parent_path().string());
    // A new file renamed over the old one: a failed or overlapping save never leaves a torn record.
    support::write_file_atomic(settings_file, support::json::dump(record));
  } catch (const std::exception&) {
    // The choice in memory holds for the rest of the run.
  }
}

}  // namespace tavrel_cek::webapp
