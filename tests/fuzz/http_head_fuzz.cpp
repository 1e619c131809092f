// libFuzzer entry for the request-head reader: any bytes give nothing, a request or the server's
// refusal, the same whether they arrive at once or in pieces, and a request keeps the invariants
// of its head; the body it then gives, the access checks, the browser application's reading of the
// target and the whole written reply are checked too.
// Run: scripts/fuzz SECONDS http_head
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/text.hpp"
#include "tavrel_cek/webapp/handler.hpp"
#include "tavrel_common/localserver/localserver.hpp"

namespace {

namespace ls = tavrel_common::localserver;

void check(bool ok) {
  if (!ok) std::abort();
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n';
}

// What a reading gives, as text that two readings of the same bytes must share.
struct Reading {
  std::string outcome;
  std::optional<std::string> body;
};

// Reads the head of the pieces, then the body with the limit.
Reading read_all(const std::vector<std::string>& pieces, std::int64_t limit) {
  ls::MemoryConnection conn(pieces);
  ls::RequestReader reader(conn);
  ls::Head head = reader.read_head();
  Reading r;
  if (const auto* refusal = std::get_if<ls::Refusal>(&head)) {
    r.outcome = "refusal " + std::to_string(refusal->code) + " " + refusal->explanation + " " +
                refusal->method;
    return r;
  }
  auto* request = std::get_if<ls::Request>(&head);
  if (!request) return {"nothing", std::nullopt};
  r.outcome = request->method + " " + request->target;
  for (const auto& h : request->headers) r.outcome += "\n" + h.name + ": " + h.value;
  r.body = request->body(limit);
  return r;
}

void check_refusal(const ls::Refusal& r) {
  switch (r.code) {
    case 414:
      check(r.explanation.empty());
      break;
    case 431:
      check(r.explanation == "Line too long" || r.explanation == "Too many headers");
      break;
    case 505:
      check(r.explanation.starts_with("Invalid HTTP version ("));
      break;
    case 400:
      check(r.explanation == "Bad header line" ||
            r.explanation.starts_with("Bad request version ('") ||
            r.explanation.starts_with("Bad request syntax ('"));
      break;
    default:
      check(false);
  }
}

void check_request(ls::Request& r, std::size_t input_size) {
  check(!r.method.empty() && !r.target.empty());
  for (char c : r.method + r.target) check(!is_space(c));
  check(r.headers.size() <= 100);
  for (const auto& h : r.headers) {
    check(!h.name.empty());
    for (char c : h.name) check(c > ' ' && c != 0x7F && c != ':');
    check(h.value.find('\n') == std::string::npos);
    if (!h.value.empty()) {
      check(h.value.front() != ' ' && h.value.front() != '\t');
      check(h.value.back() != ' ' && h.value.back() != '\t');
    }
    // A lookup in any letter case finds the first header of the name.
    auto found = r.header(support::ascii_upper(h.name));
    check(found.has_value());
    for (const auto& first : r.headers)
      if (support::ascii_lower(first.name) == support::ascii_lower(h.name)) {
        check(*found == first.value);
        break;
      }
  }
  r.server_port = 8000;
  (void)ls::host_ok(r);
  (void)ls::origin_ok(r);

  // The browser application's reading of the target: a path without its query, and a query of
  // UTF-8 keys and values, none of them empty.
  auto [path, query] = tavrel_cek::webapp::detail::split_target(r.target);
  check(path.find_first_of("?#") == std::string::npos);
  for (const auto& [key, values] : query) {
    check(support::is_valid_utf8(key));
    check(!values.empty());
    for (const auto& v : values) check(!v.empty() && support::is_valid_utf8(v));
  }
  (void)ls::token_ok(r, query, "s3cretTOKENs3cretTOKENs3cretTOKE");

  auto declared = r.header("Content-Length");
  auto body = r.body(1 << 20);
  if (body) {
    check(body->size() <= input_size);
    if (declared && !declared->empty())
      check(static_cast<std::int64_t>(body->size()) <= *ls::detail::parse_length(*declared));
    else
      check(body->empty());
  }
}

// Echoes the request's target and body, or refuses it as a product's route would.
class Echo : public ls::BaseHandler {
 public:
  ls::Reply do_GET(ls::Request& r) const override {
    if (!ls::host_ok(r)) return ls::error_reply(400, "Alamat tidak dikenal.");
    return ls::make_reply(200, r.target, "text/plain");
  }
  ls::Reply do_POST(ls::Request& r) const override {
    auto body = r.json_body();
    check(body.is_object());
    return ls::error_reply(404, body.dump());
  }
};

// The written reply: a status line, headers, the empty line, and a body of its Content-Length
// (none for a HEAD request).
void check_exchange(const std::string& input) {
  ls::MemoryConnection conn(input);
  Echo echo;
  ls::handle_request(conn, echo, 8000);
  const std::string& out = conn.output();
  if (out.empty()) return;
  check(out.starts_with("HTTP/1.0 "));
  auto end = out.find("\r\n\r\n");
  check(end != std::string::npos);
  auto at = out.find("\r\nContent-Length: ");
  check(at != std::string::npos && at < end);
  std::size_t length = std::stoul(out.substr(at + 18));
  std::size_t sent = out.size() - end - 4;
  check(sent == length || sent == 0);
}

// The bytes as the reader is to get them. Inputs are kept short, and the head's limits (a line of
// 65536 bytes, 100 headers) lie beyond them: an input that starts with byte 1 stands for its first
// line and then the rest repeated to over twice the line limit.
std::string expand(std::string_view in) {
  if (in.empty() || in.front() != '\1') return std::string(in);
  in.remove_prefix(1);
  const auto nl = in.find('\n');
  const std::string_view first = nl == std::string_view::npos ? "" : in.substr(0, nl + 1);
  const std::string_view rest = in.substr(first.size());
  std::string out(first);
  if (rest.empty()) return out;
  while (out.size() <= 2 * 65536) out += rest;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = expand(std::string_view(reinterpret_cast<const char*>(data), size));
  size = input.size();

  {
    ls::MemoryConnection conn(input);
    ls::RequestReader reader(conn);
    ls::Head head = reader.read_head();
    if (const auto* refusal = std::get_if<ls::Refusal>(&head)) check_refusal(*refusal);
    if (auto* request = std::get_if<ls::Request>(&head)) check_request(*request, size);
  }

  // The same bytes in pieces of 1 to 16 bytes, as a socket may deliver them, read the same.
  std::vector<std::string> pieces;
  std::uint32_t state = 2166136261u;
  for (unsigned char c : input) state = (state ^ c) * 16777619u;
  for (std::size_t at = 0; at < input.size();) {
    state = state * 1103515245u + 12345u;
    std::size_t n = 1 + (state >> 16) % 16;
    pieces.push_back(input.substr(at, n));
    at += n;
  }
  const Reading whole = read_all({input}, 1 << 20), split = read_all(pieces, 1 << 20);
  check(whole.outcome == split.outcome && whole.body == split.body);

  check_exchange(input);
  return 0;
}
