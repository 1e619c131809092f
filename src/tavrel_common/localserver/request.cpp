#include "tavrel_common/localserver/request.hpp"

#include <algorithm>

#include "support/errors.hpp"
#include "support/text.hpp"

namespace tavrel_common::localserver {

namespace {

// Limits of the request head: a longer line, or more header lines, get the server's own refusal.
constexpr std::size_t MAX_LINE = 65536;
constexpr std::size_t MAX_HEADERS = 100;
constexpr std::size_t READ_CHUNK = 16384;
// Bodies are read in pieces of this size, so that a peer that declares a large length and sends
// little never makes the server reserve the whole length at once.
constexpr std::size_t BODY_PIECE = std::size_t{1} << 20;
constexpr std::size_t RESERVE_CAP = std::size_t{1} << 24;

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return support::ascii_lower(x) == support::ascii_lower(y);
         });
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view strip_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view strip_line_end(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The words of the request line: runs of anything but ASCII white space.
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

// "HTTP/x.y" with one to ten digits on each side.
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

}  // namespace

namespace detail {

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

std::optional<std::string_view> Request::header(std::string_view name) const {
  for (const auto& h : headers)
    if (iequals(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

std::optional<std::size_t> Request::accept_length(std::int64_t limit) {
  auto declared = header("Content-Length");
  std::int64_t length = 0;
  if (declared && !declared->empty()) {
    auto n = detail::parse_length(*declared);
    if (!n) return std::nullopt;
    length = *n;
  }
  if (length < 0 || length > limit) return std::nullopt;
  read_ = true;
  return static_cast<std::size_t>(length);
}

std::optional<std::string> Request::body(std::int64_t limit) {
  auto accepted = accept_length(limit);
  if (!accepted) return std::nullopt;
  const std::size_t want = *accepted;
  std::string out;
  out.reserve(std::min(want, RESERVE_CAP));
  while (out.size() < want && source_) {
    std::size_t old = out.size();
    out.resize(old + std::min(want - old, BODY_PIECE));
    std::size_t n = source_->read_body(out.data() + old, out.size() - old);
    out.resize(old + n);
    if (n == 0) break;  // the peer stopped early: what came is the body
  }
  return out;
}

void Request::read_away_body(std::int64_t limit) {
  auto accepted = accept_length(limit);
  if (!accepted || !source_) return;
  std::vector<char> scratch(std::min(*accepted, BODY_PIECE));
  for (std::size_t left = *accepted; left > 0;) {
    std::size_t n = source_->read_body(scratch.data(), std::min(left, scratch.size()));
    if (n == 0) break;
    left -= n;
  }
}

nlohmann::ordered_json Request::json_body() {
  auto raw = body(JSON_BODY_LIMIT);
  auto empty = nlohmann::ordered_json::object();
  // The parser takes a NUL byte for the end of its input; JSON text never holds one, so a body
  // with one is no JSON, whatever comes before it.
  if (!raw || raw->empty() || raw->find('\0') != std::string::npos) return empty;
  auto parsed = nlohmann::ordered_json::parse(*raw, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return empty;
  return parsed;
}

void RequestReader::fill() {
  if (in_eof_) return;
  std::size_t old = in_.size();
  in_.resize(old + READ_CHUNK);
  std::size_t n = conn_.read_some(in_.data() + old, READ_CHUNK);
  in_.resize(old + n);
  if (n == 0) in_eof_ = true;
}

// One line with its line end, at most limit + 1 bytes so that an over-long line shows; none at
// the end of the stream.
std::optional<std::string> RequestReader::read_line(std::size_t limit) {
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

Head RequestReader::read_head() {
  std::optional<std::string> raw;
  try {
    raw = read_line(MAX_LINE);
  } catch (const support::TimeoutError&) {
    return {};
  }
  if (!raw) return {};
  if (raw->size() > MAX_LINE) return Refusal{414, "", ""};
  const std::string_view line = strip_line_end(*raw);
  auto words = split_words(line);
  if (words.empty()) return {};
  if (words.size() >= 3) {
    std::string_view version = words.back();
    if (!valid_version(version))
      return Refusal{400, "Bad request version ('" + std::string(version) + "')", ""};
    if (major_version(version) >= 2)
      return Refusal{505, "Invalid HTTP version (" + std::string(version.substr(5)) + ")", ""};
  }
  if (words.size() != 3)
    return Refusal{400, "Bad request syntax ('" + std::string(line) + "')", ""};

  Request request;
  request.method = std::string(words[0]);
  request.target = std::string(words[1]);
  Headers& headers = request.headers;
  try {
    for (;;) {
      auto h = read_line(MAX_LINE);
      if (!h) break;  // the peer stopped inside the head; take what came
      if (h->size() > MAX_LINE) return Refusal{431, "Line too long", request.method};
      std::string_view text = strip_line_end(*h);
      if (text.empty()) break;
      if (is_blank(text.front()) && !headers.empty()) {
        // A folded line continues the value before it.
        auto more = strip_blanks(text);
        if (!more.empty()) {
          auto& v = headers.back().value;
          if (!v.empty()) v.push_back(' ');
          v += more;
        }
        continue;
      }
      auto colon = text.find(':');
      std::string_view name = colon == std::string_view::npos ? "" : text.substr(0, colon);
      bool bad_name = name.empty() || std::any_of(name.begin(), name.end(),
                                                  [](char c) { return c <= ' ' || c == 0x7F; });
      if (bad_name) return Refusal{400, "Bad header line", request.method};
      if (headers.size() == MAX_HEADERS) return Refusal{431, "Too many headers", request.method};
      headers.push_back({std::string(name), std::string(strip_blanks(text.substr(colon + 1)))});
    }
  } catch (const support::TimeoutError&) {
    return {};
  }
  conn_.head_done();
  request.set_body_source(this);
  return request;
}

std::size_t RequestReader::read_body(char* buf, std::size_t n) {
  if (in_pos_ < in_.size()) {
    std::size_t k = std::min(n, in_.size() - in_pos_);
    std::copy_n(in_.data() + in_pos_, k, buf);
    in_pos_ += k;
    return k;
  }
  if (in_eof_ || n == 0) return 0;
  std::size_t got = conn_.read_some(buf, n);
  if (got == 0) in_eof_ = true;
  return got;
}

}  // namespace tavrel_common::localserver
