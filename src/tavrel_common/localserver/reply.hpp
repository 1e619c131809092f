// Replies: what a route gives back, the ways of making one, and writing one to the connection.
// Every reply is HTTP/1.0, and the connection is closed after it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/json.hpp"
#include "tavrel_common/localserver/connection.hpp"

namespace tavrel_common::localserver {

inline constexpr std::string_view JSON_TYPE = "application/json; charset=utf-8";
inline constexpr std::string_view HTML_TYPE = "text/html; charset=utf-8";

// The page keeps to its own origin; its scripts and styles are inline.
inline constexpr std::string_view PAGE_POLICY =
    "default-src 'self'; img-src 'self' blob: data:; style-src 'self' 'unsafe-inline'; "
    "script-src 'self' 'unsafe-inline'; connect-src 'self'; frame-ancestors 'none'";

// Extra reply headers, written in this order after the fixed ones.
using ExtraHeaders = std::vector<std::pair<std::string, std::string>>;

struct Reply {
  int code = 200;
  std::string content_type;
  // Shared, so that a body the app keeps (the job rows) goes out without a copy.
  std::shared_ptr<const std::string> body;
  ExtraHeaders extra;
  // An unread POST body of acceptable length is read away before the reply is written.
  bool read_away_body = false;
  // The server stops once the reply has been written.
  bool stop_server = false;

  std::string_view text() const { return body ? std::string_view(*body) : std::string_view(); }
};

// A reply of the body with its content type.
Reply make_reply(int code, std::string body, std::string_view content_type,
                 ExtraHeaders extra = {});
Reply make_reply(int code, std::shared_ptr<const std::string> body, std::string_view content_type,
                 ExtraHeaders extra = {});
// The value as one-line JSON.
Reply json_reply(const support::json::Value& data, int code = 200);
// {"ok": false, "message": ...} with the extra headers; an unread POST body is read away first.
Reply error_reply(int code, std::string_view message, ExtraHeaders extra = {});
// The file as the page, with the page's content security policy; the file is read at every call,
// and one that cannot be read raises.
Reply page_reply(const std::filesystem::path& path);
// The server's own plain-text error reply, for requests that never reach a route:
// "<code> <reason>[: <explanation>]" and a line end.
Reply server_error_reply(int code, std::string_view explanation);

// The status line and the headers: Server (the name, then Boost.Beast's), Date, Content-Type,
// Content-Length (of the body, also when it is left out), Cache-Control, X-Content-Type-Options,
// Referrer-Policy, the extra headers, and the empty line.
std::string reply_head(const Reply& reply, std::string_view server_name, std::int64_t unix_seconds);

// Writes the whole reply, with the date of now; without its body for a HEAD request.
void write_reply(Connection& conn, const Reply& reply, std::string_view server_name,
                 bool with_body);

namespace detail {

// The date as an HTTP date: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string http_date(std::int64_t unix_seconds);

}  // namespace detail

}  // namespace tavrel_common::localserver
