/*
 * Builds replies as plain values and turns them into bytes only at the end. The makers for JSON,
 * errors, pages and plain text all end in the make_reply that takes a shared body, so a reply is
 * filled in one place. write_reply then has reply_head compose the status line and headers, and
 * sends them with the body or without it. Nothing here reads the request or acts on the reply's
 * flags; that is left to the code that holds the connection.
 */
#include "tavrel_common/localserver/reply.hpp"

#include <boost/beast/http/status.hpp>
#include <boost/beast/version.hpp>
#include <chrono>
#include <cstdio>

#include "support/files.hpp"

namespace tavrel_common::localserver {

namespace {

// Replies up to this size leave in one write, head and body together, so in one segment.
constexpr std::size_t ONE_WRITE = 65536;

std::string reason_phrase(int code) {
  namespace http = boost::beast::http;
  // Codes outside three digits never reach the cast. They get an empty phrase, as do codes that
  // Beast doesn't know, and the status line then ends in the space after the code.
  if (code < 100 || code > 999) return "";
  std::string_view r = http::obsolete_reason(static_cast<http::status>(code));
  if (r == "<unknown-status>") return "";
  return std::string(r);
}

}  // namespace

namespace detail {

std::string http_date(std::int64_t unix_seconds) {
  using namespace std::chrono;
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  sys_seconds t{seconds{unix_seconds}};
  // Rounds towards the past, so the time of day stays non-negative before 1970 too: -1 gives Wed,
  // 31 Dec 1969 23:59:59. For 784111777 the day is 9075 and the 31777 seconds left are 08:49:37.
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

}  // namespace detail

Reply make_reply(int code, std::shared_ptr<const std::string> body, std::string_view content_type,
                 ExtraHeaders extra) {
  Reply r;
  r.code = code;
  r.content_type = std::string(content_type);
  r.body = std::move(body);
  r.extra = std::move(extra);
  return r;
}

Reply make_reply(int code, std::string body, std::string_view content_type, ExtraHeaders extra) {
  return make_reply(code, std::make_shared<const std::string>(std::move(body)), content_type,
                    std::move(extra));
}

Reply json_reply(const support::json::Value& data, int code) {
  return make_reply(code, support::json::dump(data), JSON_TYPE);
}

Reply error_reply(int code, std::string_view message, ExtraHeaders extra) {
  Reply r = make_reply(code,
                       support::json::dump(support::json::Value::object(
                           {{"ok", false}, {"message", std::string(message)}})),
                       JSON_TYPE, std::move(extra));
  // Only marks the reply: the reading away has to happen before write_reply, which doesn't look at
  // this.
  r.read_away_body = true;
  return r;
}

Reply page_reply(const std::filesystem::path& path) {
  return make_reply(200, support::read_file(path.string()), HTML_TYPE,
                    {{"Content-Security-Policy", std::string(PAGE_POLICY)}});
}

Reply server_error_reply(int code, std::string_view explanation) {
  // 400 with "Bad header line" gives "400 Bad Request: Bad header line" and a line end.
  std::string text = std::to_string(code) + " " + reason_phrase(code);
  if (!explanation.empty()) text += ": " + std::string(explanation);
  text += "\n";
  return make_reply(code, std::move(text), "text/plain; charset=utf-8");
}

std::string reply_head(const Reply& reply, std::string_view server_name,
                       std::int64_t unix_seconds) {
  std::string head;
  head.reserve(256);
  head += "HTTP/1.0 ";
  head += std::to_string(reply.code);
  head += ' ';
  head += reason_phrase(reply.code);
  head += "\r\nServer: ";
  head += server_name;
  head += " " BOOST_BEAST_VERSION_STRING "\r\nDate: ";
  head += detail::http_date(unix_seconds);
  head += "\r\nContent-Type: ";
  head += reply.content_type;
  head += "\r\nContent-Length: ";
  // Taken from the reply and not from what is sent, so a HEAD answer states the same length as
  // GET; a null body counts as 0.
  head += std::to_string(reply.text().size());
  head +=
      "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
      "Referrer-Policy: no-referrer\r\n";
  for (const auto& [name, value] : reply.extra) {
    head += name;
    head += ": ";
    head += value;
    head += "\r\n";
  }
  head += "\r\n";
  return head;
}

void write_reply(Connection& conn, const Reply& reply, std::string_view server_name,
                 bool with_body) {
  using namespace std::chrono;
  std::string head = reply_head(
      reply, server_name, duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
  const std::string_view body = with_body ? reply.text() : std::string_view();
  // The head isn't counted, so a body of exactly 65536 bytes is still joined to it. A larger one
  // is written straight from the shared string, without a copy.
  if (body.size() <= ONE_WRITE) {
    head += body;
    conn.write(head);
  } else {
    conn.write(head);
    conn.write(body);
  }
}

}  // namespace tavrel_common::localserver
