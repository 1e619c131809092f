#include "tavrel_common/localserver/base_handler.hpp"

#include <algorithm>
#include <boost/beast/http/status.hpp>
#include <boost/beast/version.hpp>
#include <chrono>
#include <cstring>

#include "support/files.hpp"
#include "support/text.hpp"
#include "support/errors.hpp"

namespace tavrel_common::localserver {

namespace {

// Limits of the request head: a longer line, or more header lines, get the server's own refusal.
constexpr std::size_t MAX_LINE = 65536;
constexpr std::size_t MAX_HEADERS = 100;
constexpr std::size_t READ_CHUNK = 16384;
// Bodies above this are not read into one reserved buffer at once: a peer may declare a large
// length and send little.
constexpr std::size_t RESERVE_CAP = std::size_t{1} << 24;

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view strip_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n';
  };
  while (i < s.size()) {
    while (i < s.size() && space(s[i])) ++i;
    std::size_t start = i;
    while (i < s.size() && !space(s[i])) ++i;
    if (i > start) words.push_back(s.substr(start, i - start));
  }
  return words;
}

// "HTTP/x.y" with one or more digits on each side.
bool valid_version(std::string_view v) {
  if (!support::starts_with(v, "HTTP/")) return false;
  v.remove_prefix(5);
  auto dot = v.find('.');
  if (dot == std::string_view::npos) return false;
  auto digits = [](std::string_view d) {
    return !d.empty() && d.size() <= 10 &&
           std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  return digits(v.substr(0, dot)) && digits(v.substr(dot + 1));
}

// The major version of a valid "HTTP/x.y" (saturated; only "below 2" matters).
unsigned long major_version(std::string_view v) {
  v.remove_prefix(5);
  unsigned long m = 0;
  for (char c : v.substr(0, v.find('.')))
    m = std::min(m * 10 + static_cast<unsigned>(c - '0'), 100ul);
  return m;
}

std::string reason_phrase(int code) {
  namespace http = boost::beast::http;
  if (code < 100 || code > 999) return "";
  std::string_view r = http::obsolete_reason(static_cast<http::status>(code));
  if (r == "<unknown-status>") return "";
  return std::string(r);
}

}  // namespace

namespace detail {

bool constant_time_equal(std::string_view given, std::string_view expected) {
  unsigned diff = given.size() == expected.size() ? 0u : 1u;
  for (std::size_t i = 0; i < given.size(); ++i) {
    unsigned char e = i < expected.size() ? static_cast<unsigned char>(expected[i]) : 0;
    diff |= static_cast<unsigned char>(given[i]) ^ e;
  }
  return diff == 0;
}

std::string http_date(std::int64_t unix_seconds) {
  using namespace std::chrono;
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  sys_seconds t{seconds{unix_seconds}};
  auto day = floor<std::chrono::days>(t);
  year_month_day ymd{day};
  hh_mm_ss hms{t - day};
  weekday wd{day};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d GMT", days[wd.c_encoding()],
                static_cast<unsigned>(ymd.day()), months[static_cast<unsigned>(ymd.month()) - 1],
                static_cast<int>(ymd.year()), static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
  return buf;
}

std::optional<std::int64_t> parse_length(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (v > (INT64_MAX - (c - '0')) / 10) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return negative ? -v : v;
}

}  // namespace detail

BaseHandler::BaseHandler(const HandlerContext& context)
    : conn_(context.connection), app_(context.app), port_(context.port), server_(context.server) {}

BaseHandler::~BaseHandler() = default;

std::optional<std::string_view> BaseHandler::header(std::string_view name) const {
  for (const auto& h : headers_)
    if (iequals(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

void BaseHandler::handle() {
  if (!read_head()) return;
  if (command_ == "GET") {
    do_GET();
  } else if (command_ == "HEAD") {
    do_HEAD();
  } else if (command_ == "POST") {
    do_POST();
  } else {
    send_server_error(501, "Unsupported method ('" + command_ + "')");
  }
}

void BaseHandler::do_GET() {
  send_server_error(501, "Unsupported method ('" + command_ + "')");
}
void BaseHandler::do_POST() {
  send_server_error(501, "Unsupported method ('" + command_ + "')");
}
void BaseHandler::do_HEAD() {
  do_GET();
}

bool BaseHandler::fill() {
  if (in_eof_) return false;
  std::size_t old = in_.size();
  in_.resize(old + READ_CHUNK);
  std::size_t n = conn_.read_some(in_.data() + old, READ_CHUNK);
  in_.resize(old + n);
  if (n == 0) in_eof_ = true;
  return n > 0;
}

// One line with its line end, at most limit + 1 bytes so that an over-long line shows; none at
// the end of the stream.
std::optional<std::string> BaseHandler::read_line(std::size_t limit) {
  if (in_pos_ == in_.size()) {
    in_.clear();
    in_pos_ = 0;
  }
  std::size_t scanned = in_pos_;
  for (;;) {
    auto nl = in_.find('\n', scanned);
    std::size_t end = nl == std::string::npos ? in_.size() : nl + 1;
    if (nl != std::string::npos || end - in_pos_ > limit || in_eof_) {
      end = std::min(end, in_pos_ + limit + 1);
      if (end == in_pos_) return std::nullopt;
      std::string line = in_.substr(in_pos_, end - in_pos_);
      in_pos_ = end;
      return line;
    }
    scanned = in_.size();
    fill();
  }
}

bool BaseHandler::read_head() {
  std::optional<std::string> raw;
  try {
    raw = read_line(MAX_LINE);
  } catch (const support::TimeoutError&) {
    return false;
  }
  if (!raw) return false;
  if (raw->size() > MAX_LINE) {
    send_server_error(414, "");
    return false;
  }
  std::string_view line = *raw;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  auto words = split_words(line);
  if (words.empty()) return false;
  if (words.size() >= 3) {
    std::string_view version = words.back();
    if (!valid_version(version)) {
      send_server_error(400, "Bad request version ('" + std::string(version) + "')");
      return false;
    }
    if (major_version(version) >= 2) {
      send_server_error(505, "Invalid HTTP version (" + std::string(version.substr(5)) + ")");
      return false;
    }
  }
  if (words.size() != 3) {
    send_server_error(400, "Bad request syntax ('" + std::string(line) + "')");
    return false;
  }
  command_ = std::string(words[0]);
  target_ = std::string(words[1]);

  try {
    for (;;) {
      auto h = read_line(MAX_LINE);
      if (!h) break;  // the peer stopped inside the head; take what came
      if (h->size() > MAX_LINE) {
        send_server_error(431, "Line too long");
        return false;
      }
      std::string_view text = *h;
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
      if (text.empty()) break;
      if (is_blank(text.front()) && !headers_.empty()) {
        // A folded line continues the value before it.
        auto more = strip_blanks(text);
        if (!more.empty()) {
          auto& v = headers_.back().value;
          if (!v.empty()) v.push_back(' ');
          v += more;
        }
        continue;
      }
      auto colon = text.find(':');
      std::string_view name = colon == std::string_view::npos ? "" : text.substr(0, colon);
      bool bad_name = name.empty() || std::any_of(name.begin(), name.end(),
                                                  [](char c) { return c <= ' ' || c == 0x7F; });
      if (bad_name) {
        send_server_error(400, "Bad header line");
        return false;
      }
      if (headers_.size() == MAX_HEADERS) {
        send_server_error(431, "Too many headers");
        return false;
      }
      headers_.push_back({std::string(name), std::string(strip_blanks(text.substr(colon + 1)))});
    }
  } catch (const support::TimeoutError&) {
    return false;
  }
  conn_.head_done();
  return true;
}

void BaseHandler::send(int code, std::string_view body, std::string_view ctype,
                       const ExtraHeaders& extra) {
  std::string head;
  head.reserve(256);
  head += "HTTP/1.0 ";
  head += std::to_string(code);
  head += ' ';
  head += reason_phrase(code);
  head += "\r\nServer: ";
  head += server_version();
  head += " " BOOST_BEAST_VERSION_STRING "\r\nDate: ";
  auto now = std::chrono::system_clock::now();
  head += detail::http_date(
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
  head += "\r\nContent-Type: ";
  head += ctype;
  head += "\r\nContent-Length: ";
  head += std::to_string(body.size());
  head +=
      "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
      "Referrer-Policy: no-referrer\r\n";
  for (const auto& [name, value] : extra) {
    head += name;
    head += ": ";
    head += value;
    head += "\r\n";
  }
  head += "\r\n";
  bool with_body = command_ != "HEAD" && !body.empty();
  // Small replies go out in one write, so the whole reply leaves in one segment.
  if (with_body && body.size() <= 65536) {
    head += body;
    conn_.write(head);
  } else {
    conn_.write(head);
    if (with_body) conn_.write(body);
  }
}

void BaseHandler::send_server_error(int code, std::string_view explanation) {
  std::string text = std::to_string(code) + " " + reason_phrase(code);
  if (!explanation.empty()) text += ": " + std::string(explanation);
  text += "\n";
  send(code, text, "text/plain; charset=utf-8");
}

void BaseHandler::json(const support::json::Value& data, int code) {
  send(code, support::json::dump(data), JSON_TYPE);
}

void BaseHandler::error(int code, std::string_view message, const ExtraHeaders& extra) {
  if (command_ == "POST" && !read_) body(max_body());
  send(code,
       support::json::dump(
           support::json::Value::object({{"ok", false}, {"message", std::string(message)}})),
       JSON_TYPE, extra);
}

bool BaseHandler::host_ok() const {
  std::string host = support::ascii_lower(header("Host").value_or(""));
  std::string port = std::to_string(port_);
  return host == "127.0.0.1:" + port || host == "localhost:" + port;
}

bool BaseHandler::origin_ok() const {
  auto origin = header("Origin");
  if (!origin || origin->empty()) return true;
  std::string port = std::to_string(port_);
  return *origin == "http://127.0.0.1:" + port || *origin == "http://localhost:" + port;
}

bool BaseHandler::token_ok(const Query& query) const {
  std::string_view given;
  auto h = header("X-Tavrel-Token");
  if (h && !h->empty()) {
    given = *h;
  } else if (auto k = query.find("k"); k != query.end() && !k->second.empty()) {
    given = k->second.front();
  }
  if (given.empty() || !support::is_ascii(given)) return false;
  return detail::constant_time_equal(given, app_->token());
}

std::optional<std::string> BaseHandler::body(std::int64_t limit) {
  auto declared = header("Content-Length");
  std::int64_t length = 0;
  if (declared && !declared->empty()) {
    auto n = detail::parse_length(*declared);
    if (!n) return std::nullopt;
    length = *n;
  }
  if (length < 0 || length > limit) return std::nullopt;
  read_ = true;
  auto want = static_cast<std::size_t>(length);
  std::string out;
  out.reserve(std::min(want, RESERVE_CAP));
  std::size_t buffered = std::min(want, in_.size() - in_pos_);
  out.append(in_, in_pos_, buffered);
  in_pos_ += buffered;
  while (out.size() < want && !in_eof_) {
    std::size_t old = out.size();
    std::size_t chunk = std::min(want - old, std::size_t{1} << 20);
    out.resize(old + chunk);
    std::size_t n = conn_.read_some(out.data() + old, chunk);
    out.resize(old + n);
    if (n == 0) in_eof_ = true;
  }
  return out;
}

nlohmann::ordered_json BaseHandler::json_body() {
  auto raw = body(JSON_BODY_LIMIT);
  auto empty = nlohmann::ordered_json::object();
  // The parser takes a NUL byte for the end of its input; JSON text never holds one, so a body
  // with one is no JSON, whatever comes before it.
  if (!raw || raw->empty() || raw->find('\0') != std::string::npos) return empty;
  auto parsed = nlohmann::ordered_json::parse(*raw, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return empty;
  return parsed;
}

void BaseHandler::page(const std::filesystem::path& path) {
  std::string bytes = support::read_file(path.string());
  send(200, bytes, HTML_TYPE, {{"Content-Security-Policy", std::string(PAGE_POLICY)}});
}

}  // namespace tavrel_common::localserver
