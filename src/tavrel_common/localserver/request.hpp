// A request as the server reads it: the request head (method, target and headers) and the body,
// which is read only when a route asks for it and only when its declared length is within the
// route's limit. RequestReader reads the head from a connection, with the server's refusals of
// heads that are not the HTTP it serves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tavrel_common/localserver/connection.hpp"

namespace tavrel_common::localserver {

// The largest JSON request body that json_body reads.
inline constexpr std::int64_t JSON_BODY_LIMIT = 65536;

// One request header line: the name as sent, the value without surrounding blanks.
struct Header {
  std::string name;
  std::string value;
};
using Headers = std::vector<Header>;

// A decoded query: each key with its values in the order given.
using Query = std::map<std::string, std::vector<std::string>, std::less<>>;

// Where the bytes of a request's body come from.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Reads at most n bytes of what follows the head into buf; 0 when the peer has finished sending.
  virtual std::size_t read_body(char* buf, std::size_t n) = 0;
};

class Request {
 public:
  std::string method;  // as sent ("GET")
  std::string target;  // path and query, unchanged
  Headers headers;
  // The port that the server is bound to, which the Host and Origin checks compare with.
  std::uint16_t server_port = 0;

  // The first header of that name, in any letter case; none when there is no such header.
  std::optional<std::string_view> header(std::string_view name) const;

  // The request body when its declared length is a whole number from 0 to limit; none otherwise,
  // and then nothing is read. A missing or empty Content-Length declares an empty body.
  std::optional<std::string> body(std::int64_t limit);
  // The body parsed as a JSON object (at most JSON_BODY_LIMIT bytes); an empty object for a
  // missing, refused, empty, unparsable or non-object body.
  nlohmann::ordered_json json_body();
  // Reads the body away as body would read it, keeping none of it: before an error reply, so
  // that the peer's sending ends and it reads the reply.
  void read_away_body(std::int64_t limit);
  // Whether body (or read_away_body) has accepted a body length for this request.
  bool body_read() const { return read_; }

  // Where body reads from; without one the body is empty.
  void set_body_source(BodySource* source) { source_ = source; }

 private:
  // The declared length when it is a whole number from 0 to limit, which then counts as read.
  std::optional<std::size_t> accept_length(std::int64_t limit);

  BodySource* source_ = nullptr;
  bool read_ = false;
};

// The server's own refusal of a request head, answered before any route sees it.
struct Refusal {
  int code = 400;
  std::string explanation;
  std::string method;  // the method, when the request line was read before the fault
};

// What reading a request head gives: nothing (the peer sent nothing, stalled or sent a blank
// line; no reply is owed), the request, or the server's refusal.
using Head = std::variant<std::monostate, Request, Refusal>;

// Reads one request from a connection: its head, then its body as a route asks for it.
class RequestReader : public BodySource {
 public:
  explicit RequestReader(Connection& conn) : conn_(conn) {}

  // Reads the request line and the headers up to the empty line that ends them, or to the end of
  // the stream (what came is taken). A line longer than 65536 bytes, more than 100 headers, a bad
  // version, a request line that is not three words and a header line without a name give the
  // refusal; a time-out of the connection gives nothing. The request's body reads from this
  // reader, which must outlive it.
  Head read_head();

  std::size_t read_body(char* buf, std::size_t n) override;

 private:
  std::optional<std::string> read_line(std::size_t limit);
  void fill();

  Connection& conn_;
  // Bytes read from the connection and not yet used.
  std::string in_;
  std::size_t in_pos_ = 0;
  bool in_eof_ = false;
};

namespace detail {

// A Content-Length value as a whole decimal number; none when it is not one.
std::optional<std::int64_t> parse_length(std::string_view text);

}  // namespace detail

}  // namespace tavrel_common::localserver
