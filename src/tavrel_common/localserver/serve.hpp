// Running a product's app object behind the loopback server: single-instance hand-off, the
// instance record, the lifetime watch, opening the browser, and the clean-up.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tavrel_common/localserver/served_app.hpp"
#include "tavrel_common/localserver/server.hpp"

namespace tavrel_common::localserver {

// Seconds without an authenticated request after which an app object may let the server stop.
inline constexpr double IDLE_EXIT = 600.0;
// Seconds after the page's goodbye (and no request since) after which the app lets it stop.
inline constexpr double BYE_GRACE = 20.0;

// The status that serve gives when it has no app object and no running copy answers any more:
// the caller may make an app object and start afresh.
inline constexpr int NO_COPY_STATUS = 3;

// The session address of a copy that answers GET /api/ping with 200 within 1.5 seconds, as its
// instance record names it; none for a missing or unusable record or a copy that does not answer.
std::optional<std::string> running_instance(const std::filesystem::path& instance_file);

// A new session token: 24 random bytes in URL-safe Base64, 32 characters.
std::string new_token();

// The content type of an image file by its lower-cased suffix; "application/octet-stream" for
// any other file.
std::string image_type(std::string_view path);

namespace detail {

struct ServeOptions {
  std::chrono::milliseconds poll_interval{500};
  std::chrono::milliseconds watch_interval{5000};
  std::chrono::milliseconds browser_delay{300};
  Server::Timeouts timeouts{};
  // Opens the browser on an address; the desktop's default browser when empty.
  std::function<void(const std::string&)> open_url;
  // Where the session address is printed when no browser is opened; standard output when null.
  std::ostream* out = nullptr;
};

int serve(const std::shared_ptr<ServedApp>& app, const std::shared_ptr<const BaseHandler>& handler,
          const std::filesystem::path& instance_file, bool open_browser, int port,
          const ServeOptions& options);

}  // namespace detail

// Runs the app object behind the product's handler until the server stops and gives the exit
// status. When a copy already answers (by the instance record), only opens the browser on it
// (when open_browser) and gives 0. Otherwise binds 127.0.0.1 and the port, writes the instance
// record, watches app->should_exit every 5 seconds, opens the browser 0.3 seconds later or prints
// the session address, serves, and cleans up: app->close(), and the record removed when it is
// ours. Given no app object (nor handler) and finding no copy, binds nothing and gives
// NO_COPY_STATUS.
inline int serve(const std::shared_ptr<ServedApp>& app,
                 const std::shared_ptr<const BaseHandler>& handler,
                 const std::filesystem::path& instance_file, bool open_browser = true,
                 int port = 0) {
  return detail::serve(app, handler, instance_file, open_browser, port, detail::ServeOptions{});
}

}  // namespace tavrel_common::localserver
