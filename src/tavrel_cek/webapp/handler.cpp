/*
 * Turns a request into a reply by way of a fixed series of gates and four route tables. Both entry
 * points split the target into a path and a query, check the Host (a POST also the Origin), then
 * the session token, then tell the app object it was seen, and only then look for a route. The
 * page and its icon are answered before the token check. Routes are plain functions without state
 * of their own: what lasts lives in the app object, which they reach through the call they are
 * given. The helpers in detail turn text from the request into paths, ids and names.
 */
#include "tavrel_cek/webapp/handler.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <span>

#include "support/file_names.hpp"
#include "support/files.hpp"
#include "support/text.hpp"
#include "tavrel_cek/report/report.hpp"
#include "tavrel_cek/webapp/inbox.hpp"
#include "tavrel_common/localserver/access_checks.hpp"
#include "tavrel_common/localserver/reveal.hpp"
#include "tavrel_common/localserver/serve.hpp"
#include "tavrel_common/platform/system.hpp"

namespace tavrel_cek::webapp {

namespace fs = std::filesystem;
using support::json::Value;
using tavrel_common::localserver::error_reply;
using tavrel_common::localserver::json_reply;
using tavrel_common::localserver::make_reply;
using tavrel_common::localserver::Query;
using tavrel_common::localserver::Reply;
using tavrel_common::localserver::Request;

namespace {

// Texts shared by several replies: the first goes with 400 for a failed Host or Origin check, the
// second with 403 for a failed token check, the third with 404.
constexpr std::string_view kUnknownAddress = "Alamat tidak dikenal.";
constexpr std::string_view kUnknownSession = "Sesi tidak dikenal. Buka tavrelCek dari ikonnya.";
constexpr std::string_view kNotFound = "Tidak ada.";

// The value of one hex digit in either case, so 'b' and 'B' both give 11. Anything else gives -1,
// and as 0 is a real digit, callers must test for >= 0.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent escapes decoded, "+" as a space; bytes that are not UTF-8 become U+FFFD.
std::string form_decode(std::string_view s) {
  // Escapes are gathered as raw bytes first and judged as UTF-8 only at the end, because one
  // character may span several escapes: "%C3%A9" is two bytes but one letter.
  std::string bytes;
  bytes.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 &&
               hex_value(s[i + 2]) >= 0) {
      // For "%41" this is 4 * 16 + 1 = 65, the letter A. An escape that is cut short or has a
      // wrong digit does not get here and stays as it was written, so "100%" keeps its percent
      // sign.
      bytes.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      // Skips the two digits; the loop's own step passes the percent sign.
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  if (support::is_valid_utf8(bytes)) return bytes;
  std::string out;
  // The index is moved on by next_code_point, so the loop has no step of its own. A result in the
  // DC80 to DCFF range that used up a single byte of 0x80 or more is taken as a bad byte and
  // replaced; decoding goes on with the byte after it.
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

// What a route is given: the app object, the request, the query of its target and, for a job's
// route, the job's id.
struct Call {
  // The app, request and query are borrowed from the running handler, so a route must not keep
  // them past its return.
  App& app;
  Request& request;
  const Query& query;
  std::string id;
};
using Route = Reply (*)(const Call&);
// A row of a route table. In the exact tables the name is the whole path; in the job tables it is
// only the word between "/api/" and the job id.
struct NamedRoute {
  std::string_view name;
  Route route;
};

Reply ok() {
  return json_reply(Value::object({{"ok", true}}));
}

// GET routes.

Reply ping(const Call&) {
  // Nothing is left to do here: do_GET has already called seen() on the app by the time a route
  // runs.
  return ok();
}

Reply state(const Call& c) {
  return json_reply(c.app.state());
}

Reply jobs(const Call& c) {
  // jobs_reply() is sent as the body as it stands, with the JSON type named here, instead of going
  // through json_reply as a built value does.
  return make_reply(200, c.app.jobs_reply(), tavrel_common::localserver::JSON_TYPE);
}

Reply csv_report(const Call& c) {
  // The three leading bytes are the UTF-8 byte order mark, which lets spreadsheet programs
  // recognise the encoding.
  return make_reply(200, "\xEF\xBB\xBF" + c.app.report_csv(), "text/csv; charset=utf-8",
                    {{"Content-Disposition", "attachment; filename=\"laporan-tavrelCek.csv\""}});
}

// Two different cases give 404: an id that no job has, and a job that has no shown result yet. The
// message tells them apart.
Reply result(const Call& c) {
  if (!c.app.job(c.id)) return error_reply(404, kNotFound);
  auto shown = c.app.shown(c.id);
  if (!shown) return error_reply(404, "Belum selesai.");
  return json_reply(report::to_json(*shown));
}

Reply file(const Call& c) {
  // A dropped file is foreign content: opened as a document (an SVG in a tab of its own) it must
  // not run script on the app's origin, where it could read the token and drive the API.
  const tavrel_common::localserver::ExtraHeaders policy = {
      {"Content-Security-Policy", std::string(FILE_POLICY)}};
  auto job = c.app.job(c.id);
  if (!job) return error_reply(404, kNotFound, policy);
  // The source is read anew at each request, so a file that was moved or deleted after it was
  // added ends in the second 404. The policy goes along on the error replies too.
  std::string bytes;
  try {
    bytes = support::read_file(job->src);
  } catch (const std::exception&) {
    return error_reply(404, "File sudah tidak ada.", policy);
  }
  return make_reply(200, std::move(bytes), tavrel_common::localserver::image_type(job->name),
                    policy);
}

constexpr NamedRoute GET_ROUTES[] = {
    {"/api/ping", ping},
    {"/api/state", state},
    {"/api/jobs", jobs},
    {"/api/report.csv", csv_report},
};
// Exactly two rows, as dispatch takes a reference to an array of two; a third job route needs a
// change there and in job_path.
constexpr NamedRoute GET_JOB_ROUTES[] = {{"result", result}, {"file", file}};

// POST routes.

Reply bye(const Call& c) {
  c.app.bye();
  return ok();
}

// The route stops nothing itself. It marks its reply, so the answer is complete before anything
// acts on the flag.
Reply quit(const Call&) {
  Reply r = ok();
  r.stop_server = true;
  return r;
}

Reply upload(const Call& c) {
  auto sent = c.query.find("name");
  // A missing name becomes "file". Taking front() is sound because split_target enters a key only
  // together with a value.
  std::string name = detail::upload_name(sent == c.query.end() ? "file" : sent->second.front());
  // Lower-cased for the lookup, so that "FOTO.JPG" and "foto.jpg" are treated alike. The suffix is
  // checked before the body is asked for.
  std::string suffix = support::lower(support::suffix(name));
  if (!report::SUPPORTED().count(suffix))
    return error_reply(
        415, name + ": format ini tidak diperiksa. Gunakan JPG, PNG, TIFF, SVG atau EPS.");
  // The limit is 300 * 1048576 = 314572800 bytes. No body and an empty body share the 413 reply.
  auto bytes = c.request.body(MAX_UPLOAD);
  if (!bytes || bytes->empty())
    return error_reply(413, name + ": file kosong atau lebih besar dari 300 MB.");
  const std::string& folder = inbox::folder();
  // A copy that cannot be stored is answered, so that the page can say why; what was written of
  // it is gone again.
  std::string copy;
  // The two specific errors are caught before OSError, which is their base; in the other order
  // they would get the general 500 text.
  try {
    copy = inbox::store(folder, *bytes, suffix);
  } catch (const support::DiskFull&) {
    return error_reply(507, name + ": " + UPLOAD_DISK_FULL);
  } catch (const support::TooManyOpenFiles&) {
    return error_reply(503, name + ": " + UPLOAD_TOO_MANY_FILES);
  } catch (const support::OSError&) {
    return error_reply(
        500, name + ": file tidak bisa disimpan ke folder " + folder + ". " + UPLOAD_NOT_WRITABLE);
  }
  std::string id;
  // Until the job is added, nothing but this function knows the copy. If adding fails, the copy is
  // deleted here, or it would stay in the inbox without a job, and the error goes on to the
  // caller.
  try {
    id = c.app.add(copy, name, true);
  } catch (...) {
    inbox::remove(copy);
    throw;
  }
  return json_reply(Value::object({{"ok", true}, {"id", id}}));
}

// Adds the files where they lie, without inbox copies, hence false as the last argument where
// upload passes true. An empty folder name is answered with ok false and an empty message, not
// with an error status.
Reply pick_folder(const Call& c) {
  std::string folder = c.app.ask_folder();
  if (folder.empty()) return json_reply(Value::object({{"ok", false}, {"message", ""}}));
  std::int64_t count = 0;
  for (const auto& file : detail::folder_files(folder)) {
    c.app.add(file, fs::path(file).filename().string(), false);
    ++count;
  }
  return json_reply(Value::object({{"ok", true}, {"count", count}}));
}

// Entries that are not strings are skipped, so ["a", 3] gives just "a". A body without an
// "agencies" array still calls set_agencies, with an empty list.
Reply agencies(const Call& c) {
  nlohmann::ordered_json body = c.request.json_body();
  std::vector<std::string> keys;
  if (auto it = body.find("agencies"); it != body.end() && it->is_array())
    for (const auto& k : *it)
      if (k.is_string()) keys.push_back(k.get<std::string>());
  c.app.set_agencies(keys);
  // The reply carries what the app now holds, not what was sent. The pointer stays in a local
  // because the array below is built from two iterators into it.
  auto chosen = c.app.agencies();
  return json_reply(Value::object(
      {{"ok", true}, {"agencies", Value(support::json::Array(chosen->begin(), chosen->end()))}}));
}

Reply clear(const Call& c) {
  // Without an id this is the overload for the whole table; the job route below passes one.
  c.app.forget();
  return ok();
}

Reply forget(const Call& c) {
  auto job = c.app.job(c.id);
  if (!job) return error_reply(404, kNotFound);
  c.app.forget(job->id);
  return ok();
}

// An uploaded job also gets ok, though nothing is opened for it.
Reply reveal(const Call& c) {
  auto job = c.app.job(c.id);
  if (!job) return error_reply(404, kNotFound);
  // An inbox copy is no file of the user's to show.
  if (!job->uploaded) tavrel_common::localserver::reveal(job->src);
  return ok();
}

constexpr NamedRoute POST_ROUTES[] = {
    {"/api/bye", bye},           {"/api/quit", quit},
    {"/api/upload", upload},     {"/api/pick-folder", pick_folder},
    {"/api/agencies", agencies}, {"/api/clear", clear},
};
constexpr NamedRoute POST_JOB_ROUTES[] = {{"forget", forget}, {"reveal", reveal}};

// The route for the path among the exact ones, then among the two job routes
// ("/api/<name>/<job id>"); none when no route is named.
std::optional<Reply> dispatch(std::span<const NamedRoute> exact, const NamedRoute (&of_job)[2],
                              App& app, Request& request, const std::string& path,
                              const Query& query) {
  // Exact paths come first. The tables are separate for GET and POST, so a path asked for with the
  // wrong method finds no route and ends as 404.
  for (const auto& r : exact)
    if (path == r.name) return r.route(Call{app, request, query, ""});
  // job_path returns one of the two names it was given, so a name that is not the first must be
  // the second.
  if (auto named = detail::job_path(path, of_job[0].name, of_job[1].name))
    return (named->first == of_job[0].name ? of_job[0] : of_job[1])
        .route(Call{app, request, query, named->second});
  return std::nullopt;
}

}  // namespace

namespace detail {

std::pair<std::string, Query> split_target(std::string_view target) {
  // Read as a URL: an absolute target ("http://127.0.0.1:8000/api/ping") loses its scheme and its
  // authority, which the Host check does not read; the path is what follows them.
  size_t colon = target.find(':');
  // The colon counts as a scheme's end only when a letter starts the target and scheme characters
  // alone precede it. "/a?t=1:2" starts with a slash and is left whole.
  if (colon != std::string_view::npos && colon > 0 &&
      std::isalpha(static_cast<unsigned char>(target[0])) &&
      std::all_of(target.begin(), target.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
      })) {
    target.remove_prefix(colon + 1);
    if (support::starts_with(target, "//")) {
      // The search starts at 2 to pass the "//" itself. In the example it stops at the slash after
      // 8000, leaving "/api/ping"; an authority with nothing after it leaves an empty path, which
      // matches no route.
      size_t end = target.find_first_of("/?#", 2);
      target = end == std::string_view::npos ? std::string_view{} : target.substr(end);
    }
  }
  size_t cut = target.find_first_of("?#");
  std::string path(target.substr(0, cut));
  Query query;
  if (cut != std::string_view::npos && target[cut] == '?') {
    std::string_view q = target.substr(cut + 1);
    // A fragment is no part of the query and is cut off before the pairs are split.
    q = q.substr(0, q.find('#'));
    // Takes one pair off the front at each turn. "name=a%20b&x&y=" gives only name with "a b": x
    // has no "=", and the value of y is empty. A repeated key collects its values in the order
    // sent.
    while (!q.empty()) {
      size_t amp = q.find('&');
      std::string_view pair = q.substr(0, amp);
      q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
      size_t eq = pair.find('=');
      if (eq == std::string_view::npos) continue;
      // Decoded after the split, so an escaped "&" or "=" inside a value does not divide it.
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
  // Twelve lower-case hex digits exactly; upper case, a further slash or a trailing one makes the
  // path no job path.
  if (id.size() != 12 || id.find_first_not_of("0123456789abcdef") != std::string_view::npos)
    return std::nullopt;
  return std::pair{std::string(action), std::string(id)};
}

std::string upload_name(std::string_view sent) {
  std::string name = support::first_chars(sent, 200);
  // A drive prefix ("C:") is no part of a Windows path's last component.
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
    name.erase(0, 2);
  return std::string(support::last_component(name));
}

// Looks at the folder itself and not at its subfolders. A folder that cannot be opened throws from
// the iterator.
std::vector<std::string> folder_files(const std::string& folder) {
  std::vector<std::pair<std::string, std::string>> kept;  // (lower-cased name, path)
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;  // follows links, as the kind of the target counts
    std::string name = entry.path().filename().string();
    if (!report::SUPPORTED().count(support::lower(support::suffix(name)))) continue;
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

Reply Handler::do_GET(Request& request) const {
  namespace ls = tavrel_common::localserver;
  auto [path, query] = detail::split_target(request.target);
  if (!ls::host_ok(request)) return error_reply(400, kUnknownAddress);
  // Served without a token.
  if (path == "/" || path == "/index.html")
    return ls::page_reply(fs::path(ui_dir()) / "index.html");
  if (path == "/favicon.svg")
    return make_reply(200, support::read_file(ui_dir() + "/favicon.svg"), "image/svg+xml");
  if (!support::starts_with(path, "/api/")) return error_reply(404, kNotFound);
  if (!ls::token_ok(request, query, app_->token())) return error_reply(403, kUnknownSession);
  // Comes after the token check, so a request without the right token does not count as a sign of
  // life, while one for an unknown API path does.
  app_->seen();
  if (auto reply = dispatch(GET_ROUTES, GET_JOB_ROUTES, *app_, request, path, query))
    return std::move(*reply);
  return error_reply(404, kNotFound);
}

Reply Handler::do_POST(Request& request) const {
  namespace ls = tavrel_common::localserver;
  auto [path, query] = detail::split_target(request.target);
  if (!ls::host_ok(request) || !ls::origin_ok(request)) return error_reply(400, kUnknownAddress);
  // Unlike in do_GET, no path is sorted out beforehand, so a POST to an unknown path without the
  // token gets 403, not 404.
  if (!ls::token_ok(request, query, app_->token())) return error_reply(403, kUnknownSession);
  app_->seen();
  if (auto reply = dispatch(POST_ROUTES, POST_JOB_ROUTES, *app_, request, path, query))
    return std::move(*reply);
  return error_reply(404, kNotFound);
}

}  // namespace tavrel_cek::webapp
