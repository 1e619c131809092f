#include "tavrel_cek/webapp/handler.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <mutex>
#include <thread>

#include "support/files.hpp"
#include "support/text.hpp"
#include "tavrel_cek/report/report.hpp"
#include "tavrel_cek/webapp/inbox.hpp"
#include "tavrel_common/localserver/reveal.hpp"
#include "tavrel_common/localserver/serve.hpp"
#include "tavrel_common/localserver/server.hpp"
#include "tavrel_common/platform/system.hpp"

namespace tavrel_cek::webapp {

namespace fs = std::filesystem;
using support::json::Value;
using tavrel_common::localserver::Query;

namespace {

constexpr std::string_view kUnknownAddress = "Alamat tidak dikenal.";
constexpr std::string_view kUnknownSession = "Sesi tidak dikenal. Buka tavrelCek dari ikonnya.";
constexpr std::string_view kNotFound = "Tidak ada.";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent escapes decoded, "+" as a space; bytes that are not UTF-8 become U+FFFD.
std::string form_decode(std::string_view s) {
  std::string bytes;
  bytes.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 &&
               hex_value(s[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  if (support::is_valid_utf8(bytes)) return bytes;
  std::string out;
  for (size_t i = 0; i < bytes.size();) {
    size_t at = i;
    char32_t cp = support::next_code_point(bytes, i);
    if (cp >= 0xDC80 && cp <= 0xDCFF && i == at + 1 &&
        static_cast<unsigned char>(bytes[at]) >= 0x80)
      support::append_utf8(out, 0xFFFD);
    else
      support::append_utf8(out, cp);
  }
  return out;
}

std::string suffix_of_name(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return "";
  return std::string(name.substr(dot));
}

}  // namespace

namespace detail {

std::pair<std::string, Query> split_target(std::string_view target) {
  // Read as a URL: an absolute target ("http://127.0.0.1:8000/api/ping") loses its scheme and its
  // authority, which the Host check does not read; the path is what follows them.
  size_t colon = target.find(':');
  if (colon != std::string_view::npos && colon > 0 &&
      std::isalpha(static_cast<unsigned char>(target[0])) &&
      std::all_of(target.begin(), target.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
      })) {
    target.remove_prefix(colon + 1);
    if (support::starts_with(target, "//")) {
      size_t end = target.find_first_of("/?#", 2);
      target = end == std::string_view::npos ? std::string_view{} : target.substr(end);
    }
  }
  size_t cut = target.find_first_of("?#");
  std::string path(target.substr(0, cut));
  Query query;
  if (cut != std::string_view::npos && target[cut] == '?') {
    std::string_view q = target.substr(cut + 1);
    q = q.substr(0, q.find('#'));
    while (!q.empty()) {
      size_t amp = q.find('&');
      std::string_view pair = q.substr(0, amp);
      q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
      size_t eq = pair.find('=');
      if (eq == std::string_view::npos) continue;
      std::string value = form_decode(pair.substr(eq + 1));
      if (value.empty()) continue;
      query[form_decode(pair.substr(0, eq))].push_back(std::move(value));
    }
  }
  return {path, query};
}

std::optional<std::pair<std::string, std::string>> job_path(std::string_view path,
                                                            std::string_view first,
                                                            std::string_view second) {
  constexpr std::string_view prefix = "/api/";
  if (!support::starts_with(path, prefix)) return std::nullopt;
  std::string_view rest = path.substr(prefix.size());
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view action = rest.substr(0, slash), id = rest.substr(slash + 1);
  if (action != first && action != second) return std::nullopt;
  if (id.size() != 12 || id.find_first_not_of("0123456789abcdef") != std::string_view::npos)
    return std::nullopt;
  return std::pair{std::string(action), std::string(id)};
}

std::string upload_name(std::string_view sent) {
  std::string name = support::first_chars(sent, 200);
  // A drive prefix ("C:") is no part of a Windows path's last component.
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
    name.erase(0, 2);
  size_t cut = name.find_last_of("/\\");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

std::vector<std::string> folder_files(const std::string& folder) {
  std::vector<std::pair<std::string, std::string>> kept;  // (lower-cased name, path)
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;  // follows links, as the kind of the target counts
    std::string name = entry.path().filename().string();
    if (!report::SUPPORTED().count(support::lower(suffix_of_name(name)))) continue;
    kept.emplace_back(support::lower(name), entry.path().string());
  }
  // UTF-8 byte order is code point order.
  std::sort(kept.begin(), kept.end());
  std::vector<std::string> out;
  for (auto& [key, path] : kept) out.push_back(std::move(path));
  return out;
}

}  // namespace detail

std::string ui_dir() {
  return tavrel_common::platform::executable_dir() + "/tavrel_cek/webui";
}

App& Handler::the_app() const {
  return static_cast<App&>(app());
}

void Handler::do_GET() {
  auto [path, query] = detail::split_target(target());
  if (!host_ok()) return error(400, kUnknownAddress);
  if (path == "/" || path == "/index.html") return page(fs::path(ui_dir()) / "index.html");
  if (path == "/favicon.svg") {
    std::string bytes = support::read_file(ui_dir() + "/favicon.svg");
    return send(200, bytes, "image/svg+xml");
  }
  if (!support::starts_with(path, "/api/")) return error(404, kNotFound);
  if (!token_ok(query)) return error(403, kUnknownSession);
  App& app = the_app();
  app.seen();

  if (path == "/api/ping") return json(Value::object({{"ok", true}}));
  if (path == "/api/state") return json(app.state());
  if (path == "/api/jobs")
    return send(200, *app.jobs_reply(), tavrel_common::localserver::JSON_TYPE);
  if (path == "/api/report.csv") {
    std::string body = "\xEF\xBB\xBF" + app.report_csv();
    return send(200, body, "text/csv; charset=utf-8",
                {{"Content-Disposition", "attachment; filename=\"laporan-tavrelCek.csv\""}});
  }
  if (auto route = detail::job_path(path, "result", "file"))
    return job_route(route->first, route->second);
  error(404, kNotFound);
}

void Handler::job_route(std::string_view action, const std::string& id) {
  App& app = the_app();
  auto job = app.job(id);
  if (action == "result") {
    if (!job) return error(404, kNotFound);
    auto shown = app.shown(id);
    if (!shown) return error(404, "Belum selesai.");
    return json(report::to_json(*shown));
  }
  // A dropped file is foreign content: opened as a document (an SVG in a tab of its own) it must
  // not run script on the app's origin, where it could read the token and drive the API.
  const tavrel_common::localserver::ExtraHeaders policy = {
      {"Content-Security-Policy", std::string(FILE_POLICY)}};
  if (!job) return error(404, kNotFound, policy);
  std::string bytes;
  try {
    bytes = support::read_file(job->src);
  } catch (const std::exception&) {
    return error(404, "File sudah tidak ada.", policy);
  }
  send(200, bytes, tavrel_common::localserver::image_type(job->name), policy);
}

void Handler::do_POST() {
  auto [path, query] = detail::split_target(target());
  if (!host_ok() || !origin_ok()) return error(400, kUnknownAddress);
  if (!token_ok(query)) return error(403, kUnknownSession);
  App& app = the_app();
  app.seen();

  if (path == "/api/bye") {
    app.bye();
    return json(Value::object({{"ok", true}}));
  }
  if (path == "/api/quit") {
    json(Value::object({{"ok", true}}));
    // The stop waits for the accept loop, so it runs on a thread of its own.
    if (auto srv = server()) std::thread([srv] { srv->shutdown(); }).detach();
    return;
  }
  if (path == "/api/upload") return upload(query);
  if (path == "/api/pick-folder") return pick_folder();
  if (path == "/api/agencies") return agencies();
  if (path == "/api/clear") {
    app.forget();
    return json(Value::object({{"ok", true}}));
  }
  if (auto route = detail::job_path(path, "forget", "reveal")) {
    auto job = app.job(route->second);
    if (!job) return error(404, kNotFound);
    if (route->first == "forget")
      app.forget(job->id);
    else if (!job->uploaded)
      tavrel_common::localserver::reveal(job->src);
    return json(Value::object({{"ok", true}}));
  }
  error(404, kNotFound);
}

void Handler::upload(const Query& query) {
  auto sent = query.find("name");
  std::string name = detail::upload_name(sent == query.end() ? "file" : sent->second.front());
  std::string suffix = support::lower(suffix_of_name(name));
  if (!report::SUPPORTED().count(suffix))
    return error(415, name + ": format ini tidak diperiksa. Gunakan JPG, PNG, TIFF, SVG atau EPS.");
  auto bytes = body(MAX_UPLOAD);
  if (!bytes || bytes->empty())
    return error(413, name + ": file kosong atau lebih besar dari 300 MB.");
  const std::string& folder = inbox::folder();
  // A copy that cannot be stored is answered, so that the page can say why; what was written of
  // it is gone again.
  std::string copy;
  try {
    copy = inbox::store(folder, *bytes, suffix);
  } catch (const support::DiskFull&) {
    return error(507, name + ": " + UPLOAD_DISK_FULL);
  } catch (const support::TooManyOpenFiles&) {
    return error(503, name + ": " + UPLOAD_TOO_MANY_FILES);
  } catch (const support::OSError&) {
    return error(
        500, name + ": file tidak bisa disimpan ke folder " + folder + ". " + UPLOAD_NOT_WRITABLE);
  }
  std::string id;
  try {
    id = the_app().add(copy, name, true);
  } catch (...) {
    inbox::remove(copy);
    throw;
  }
  json(Value::object({{"ok", true}, {"id", id}}));
}

void Handler::pick_folder() {
  App& app = the_app();
  std::string folder = app.ask_folder();
  if (folder.empty()) return json(Value::object({{"ok", false}, {"message", ""}}));
  std::int64_t count = 0;
  for (const auto& file : detail::folder_files(folder)) {
    app.add(file, fs::path(file).filename().string(), false);
    ++count;
  }
  json(Value::object({{"ok", true}, {"count", count}}));
}

void Handler::agencies() {
  App& app = the_app();
  nlohmann::ordered_json body = json_body();
  std::vector<std::string> keys;
  if (auto it = body.find("agencies"); it != body.end() && it->is_array())
    for (const auto& k : *it)
      if (k.is_string()) keys.push_back(k.get<std::string>());
  app.set_agencies(keys);
  auto chosen = app.agencies();
  json(Value::object(
      {{"ok", true}, {"agencies", Value(support::json::Array(chosen->begin(), chosen->end()))}}));
}

}  // namespace tavrel_cek::webapp
