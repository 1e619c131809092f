// The browser application's request handler: the page's two files and the JSON API, each route
// a function from a request to a reply.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavrel_cek/webapp/app.hpp"
#include "tavrel_common/localserver/base_handler.hpp"

namespace tavrel_cek::webapp {

// The largest upload body: 300 MB.
inline constexpr std::int64_t MAX_UPLOAD = std::int64_t{300} * 1048576;

// The policy of every reply of the file route: no script, no requests; inline styles and data
// images only, so that an SVG still draws in the page's <img>.
inline constexpr std::string_view FILE_POLICY =
    "sandbox; default-src 'none'; img-src data:; style-src 'unsafe-inline'";

// Why an upload could not be stored, after "<name>: ": a full disk (507), no file descriptor left
// (503), and any other failure to write the inbox copy (500, after the inbox folder's name).
inline constexpr char UPLOAD_DISK_FULL[] =
    "file tidak bisa disimpan karena disk penuh. Kosongkan sebagian ruang disk, lalu coba lagi.";
inline constexpr char UPLOAD_TOO_MANY_FILES[] =
    "file tidak bisa disimpan sekarang karena terlalu banyak file sedang terbuka. Coba lagi "
    "sebentar lagi.";
inline constexpr char UPLOAD_NOT_WRITABLE[] =
    "Pastikan folder itu ada dan bisa ditulis, lalu coba lagi.";

// The folder of the page: tavrel_cek/webui beside the executable.
std::string ui_dir();

// The routes of the app object. A request that fails the Host check (a POST also the Origin
// check) is refused first, then an API request without the session token.
class Handler : public tavrel_common::localserver::BaseHandler {
 public:
  explicit Handler(std::shared_ptr<App> app) : app_(std::move(app)) {}

  tavrel_common::localserver::Reply do_GET(
      tavrel_common::localserver::Request& request) const override;
  tavrel_common::localserver::Reply do_POST(
      tavrel_common::localserver::Request& request) const override;
  std::int64_t max_body() const override { return MAX_UPLOAD; }
  std::string_view server_version() const override { return "tavrelCek"; }

 private:
  std::shared_ptr<App> app_;
};

namespace detail {

// The path and the decoded query of a request target. The query is read as an HTML form's:
// pairs separated by "&", "+" as a space, percent escapes as UTF-8; a pair with an empty or no
// value is left out.
std::pair<std::string, tavrel_common::localserver::Query> split_target(std::string_view target);

// The action and job id of "/api/<a>/<12 hex digits>" when <a> is one of the two actions.
std::optional<std::pair<std::string, std::string>> job_path(std::string_view path,
                                                            std::string_view first,
                                                            std::string_view second);

// An upload's display name: the first 200 characters of the sent name, then its last path
// component ("/" and "\" separate, a drive prefix goes).
std::string upload_name(std::string_view sent);

// The files of a folder to check, in the order they are added: regular files with a supported
// suffix, by lower-cased name.
std::vector<std::string> folder_files(const std::string& folder);

}  // namespace detail

}  // namespace tavrel_cek::webapp
