// The base of a product's request handlers: reading one HTTP request, the Host, Origin and
// session-token checks, bounded body readers, and the reply writers with their fixed headers.
//
// One handler object serves one request on one connection; replies are HTTP/1.0 and the
// connection is closed after the reply. A product derives its handler from BaseHandler, overrides
// do_GET and do_POST, and writes each reply with exactly one of send, json, error or page.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/json.hpp"
#include "tavrel_common/localserver/connection.hpp"
#include "tavrel_common/localserver/served_app.hpp"

namespace tavrel_common::localserver {

// The largest request body that error reads away (60 MB) unless a product's handler says more.
inline constexpr std::int64_t MAX_BODY = 62914560;
// The largest JSON request body that json_body reads.
inline constexpr std::int64_t JSON_BODY_LIMIT = 65536;

inline constexpr std::string_view JSON_TYPE = "application/json; charset=utf-8";
inline constexpr std::string_view HTML_TYPE = "text/html; charset=utf-8";

// The page keeps to its own origin; its scripts and styles are inline.
inline constexpr std::string_view PAGE_POLICY =
    "default-src 'self'; img-src 'self' blob: data:; style-src 'self' 'unsafe-inline'; "
    "script-src 'self' 'unsafe-inline'; connect-src 'self'; frame-ancestors 'none'";

// One request header line: the name as sent, the value without surrounding blanks.
struct Header {
  std::string name;
  std::string value;
};
using Headers = std::vector<Header>;

// A decoded query: each key with its values in the order given.
using Query = std::map<std::string, std::vector<std::string>, std::less<>>;

// Extra reply headers, written in this order after the fixed ones.
using ExtraHeaders = std::vector<std::pair<std::string, std::string>>;

class Server;

// What the server hands to each handler object.
struct HandlerContext {
  Connection& connection;
  std::shared_ptr<ServedApp> app;
  // The port that the server is bound to.
  std::uint16_t port = 0;
  // The running server; empty when a handler is driven without one.
  std::shared_ptr<Server> server;
};

class BaseHandler {
 public:
  explicit BaseHandler(const HandlerContext& context);
  virtual ~BaseHandler();
  BaseHandler(const BaseHandler&) = delete;
  BaseHandler& operator=(const BaseHandler&) = delete;

  // Reads the request head and answers the request: GET, HEAD and POST go to do_GET, do_HEAD and
  // do_POST; any other method, and a head that is not HTTP, get the server's own error reply.
  // A peer that sends nothing, or stalls before the head is complete, gets no reply. Errors of
  // the handlers, and of writing the reply, are raised.
  void handle();

  // The request method, as sent ("GET").
  const std::string& command() const { return command_; }
  // The request target: path and query, unchanged.
  const std::string& target() const { return target_; }
  const Headers& headers() const { return headers_; }
  // The first header of that name, in any letter case; none when there is no such header.
  std::optional<std::string_view> header(std::string_view name) const;

  ServedApp& app() const { return *app_; }
  // The port that the server is bound to.
  std::uint16_t server_port() const { return port_; }
  // The running server (for a handler that stops it); empty when driven without one.
  const std::shared_ptr<Server>& server() const { return server_; }

  // Whether body has accepted a body length for this request.
  bool body_read() const { return read_; }

 protected:
  virtual void do_GET();
  virtual void do_POST();
  // Runs do_GET unchanged; send leaves the body out.
  virtual void do_HEAD();

  // The most that error reads away of an unread request body.
  virtual std::int64_t max_body() const { return MAX_BODY; }
  // The name at the start of the Server header.
  virtual std::string_view server_version() const { return "tavrel"; }

  // Writes one whole reply: status line, Server, Date, Content-Type, Content-Length,
  // Cache-Control, X-Content-Type-Options, Referrer-Policy, the extra headers, then the body
  // unless the method is HEAD.
  void send(int code, std::string_view body, std::string_view ctype,
            const ExtraHeaders& extra = {});
  // Writes data as a one-line JSON reply.
  void json(const support::json::Value& data, int code = 200);
  // Reads away an unread POST body of acceptable length, then writes {"ok": false, "message": ...}
  // with the extra headers.
  void error(int code, std::string_view message, const ExtraHeaders& extra = {});

  // The Host names the loopback address or localhost with the bound port.
  bool host_ok() const;
  // The session token from the X-Tavrel-Token header, else the first value of the query key "k",
  // equals the app's token (compared in constant time).
  bool token_ok(const Query& query) const;
  // No Origin, an empty one, or exactly this server's own origin.
  bool origin_ok() const;

  // The request body when its declared length is a whole number from 0 to limit; none otherwise,
  // and then nothing is read.
  std::optional<std::string> body(std::int64_t limit);
  // The request body parsed as a JSON object (at most JSON_BODY_LIMIT bytes); an empty object for
  // a missing, refused, empty, unparsable or non-object body.
  nlohmann::ordered_json json_body();
  // Sends the file as the page, with the page's content security policy. A file that cannot be
  // read raises before anything is written.
  void page(const std::filesystem::path& path);

 private:
  // The server's own error reply, for requests that never reach the product's code.
  void send_server_error(int code, std::string_view explanation);
  bool read_head();
  std::optional<std::string> read_line(std::size_t limit);
  bool fill();

  Connection& conn_;
  std::shared_ptr<ServedApp> app_;
  std::uint16_t port_;
  std::shared_ptr<Server> server_;

  std::string command_;
  std::string target_;
  Headers headers_;
  bool read_ = false;

  // Bytes read from the connection and not yet used.
  std::string in_;
  std::size_t in_pos_ = 0;
  bool in_eof_ = false;
};

namespace detail {

// Whether the two texts are equal, in a time that depends only on the length of given.
bool constant_time_equal(std::string_view given, std::string_view expected);

// The date as an HTTP date: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string http_date(std::int64_t unix_seconds);

// A Content-Length value as a whole decimal number; none when it is not one.
std::optional<std::int64_t> parse_length(std::string_view text);

}  // namespace detail

}  // namespace tavrel_common::localserver
