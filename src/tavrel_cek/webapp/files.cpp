// The settings record and the inbox.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/files.hpp"
#include "support/text.hpp"
#include "tavrel_cek/rules.hpp"
#include "tavrel_cek/webapp/app.hpp"

namespace tavrel_cek::webapp {

namespace fs = std::filesystem;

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

void App::save_settings() const {
  auto chosen = agencies_.load();
  support::json::Value record = support::json::Value::object(
      {{"agencies", support::json::Value(support::json::Array(chosen->begin(), chosen->end()))}});
  std::lock_guard<std::mutex> lk(save_lock_);
  try {
    support::create_private_directories(fs::path(settings_file_).parent_path().string());
    // A new file renamed over the old one: a failed or overlapping save never leaves a torn record.
    support::write_file_atomic(settings_file_, support::json::dump(record));
  } catch (const std::exception&) {
    // The choice in memory holds for the rest of the run.
  }
}

void unlink_quietly(const std::string& path) {
  // unlink(2) never removes a folder.
  (void)::unlink(path.c_str());
}

void clean_inbox(const std::string& inbox, double now) {
  double cutoff = now - 86400.0;
  std::vector<std::string> entries;
  std::error_code ec;
  fs::directory_iterator it(inbox, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    entries.push_back(it->path().string());
  }
  if (ec) return;
  for (const auto& e : entries) {
    struct stat st {};
    if (::stat(e.c_str(), &st) != 0) return;  // an entry that vanished ends the sweep
    double mtime =
        static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
    if (mtime < cutoff) unlink_quietly(e);
  }
}

}  // namespace tavrel_cek::webapp
