// The request-handler base driven without a socket: a request in, a reply out.
#include <gtest/gtest.h>

#include "support/files.hpp"
#include "test_support.hpp"

namespace {

using namespace tavrel_test;
namespace ls = tavrel_common::localserver;

constexpr std::uint16_t PORT = 8123;

std::shared_ptr<TestApp> make_app() {
  return std::make_shared<TestApp>();
}

TEST(ReplyLayout, StatusLineServerDateFixedHeadersThenExtras) {
  auto app = make_app();
  app->version = "tavrelCek";
  app->on_get = [](TestHandler& h) {
    h.send(201, "hello", "text/plain", {{"X-One", "1"}, {"Content-Disposition", "attachment"}});
  };
  auto run = run_memory(app, {request("GET", "/", PORT)});
  const Reply& r = run.reply;
  EXPECT_EQ(r.status_line, "HTTP/1.0 201 Created");
  EXPECT_EQ(r.names(),
            (std::vector<std::string>{"Server", "Date", "Content-Type", "Content-Length",
                                      "Cache-Control", "X-Content-Type-Options", "Referrer-Policy",
                                      "X-One", "Content-Disposition"}));
  EXPECT_EQ(r.header("Server")->rfind("tavrelCek ", 0), 0u) << *r.header("Server");
  EXPECT_EQ(r.header("Content-Type"), "text/plain");
  EXPECT_EQ(r.header("Content-Length"), "5");
  EXPECT_EQ(r.header("Cache-Control"), "no-store");
  EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(r.header("Referrer-Policy"), "no-referrer");
  EXPECT_EQ(r.body, "hello");
  // An HTTP date: "Sun, 06 Nov 1994 08:49:37 GMT".
  const std::string date = *r.header("Date");
  ASSERT_EQ(date.size(), 29u) << date;
  EXPECT_EQ(date.substr(3, 2), ", ");
  EXPECT_EQ(date.substr(25), " GMT");
}

TEST(ReplyLayout, HttpDateForm) {
  EXPECT_EQ(ls::detail::http_date(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(ls::detail::http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(ls::detail::http_date(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
}

TEST(ReplyLayout, HeadGetsTheHeadersOfTheGetWithoutBody) {
  auto app = make_app();
  app->on_get = [](TestHandler& h) { h.json(support::json::Value::object({{"a", "xyz"}})); };
  auto get = run_memory(app, {request("GET", "/x", PORT)});
  auto head = run_memory(app, {request("HEAD", "/x", PORT)});
  EXPECT_EQ(head.gets, 1);
  EXPECT_EQ(head.reply.status_line, get.reply.status_line);
  auto drop_date = [](std::vector<std::pair<std::string, std::string>> h) {
    std::erase_if(h, [](const auto& kv) { return kv.first == "Date"; });
    return h;
  };
  EXPECT_EQ(drop_date(head.reply.headers), drop_date(get.reply.headers));
  EXPECT_EQ(head.reply.header("Content-Length"), std::to_string(get.reply.body.size()));
  EXPECT_EQ(get.reply.body, "{\"a\": \"xyz\"}");
  EXPECT_EQ(head.reply.body, "");
}

TEST(ReplyLayout, OtherMethodsAreAnsweredByTheServer) {
  for (std::string method : {"PUT", "DELETE", "OPTIONS", "PATCH", "get", "BREW"}) {
    auto app = make_app();
    int reached = 0;
    app->on_get = app->on_post = [&](TestHandler& h) {
      ++reached;
      h.json(true);
    };
    auto run = run_memory(app, {request(method, "/api/ping", PORT)});
    EXPECT_EQ(run.reply.status_line, "HTTP/1.0 501 Not Implemented") << method;
    EXPECT_EQ(run.reply.header("Cache-Control"), "no-store");
    EXPECT_EQ(reached, 0) << method;
  }
}

TEST(ReplyLayout, JsonReplyIsPureAsciiOnOneLine) {
  auto app = make_app();
  app->on_get = [](TestHandler& h) {
    h.json(support::json::Value::object(
        {{"name", "Müller 日本 😀"}, {"list", support::json::Value::array({1, 2.5, nullptr})}}));
  };
  auto r = run_memory(app, {request("GET", "/", PORT)}).reply;
  EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.body,
            "{\"name\": \"M\\u00fcller \\u65e5\\u672c \\ud83d\\ude00\", \"list\": [1, 2.5, null]}");
  for (unsigned char c : r.raw) EXPECT_LT(c, 0x80);
}

TEST(ReplyLayout, ErrorReplyHoldsOkFalseAndTheMessage) {
  auto app = make_app();
  app->on_get = [](TestHandler& h) { h.error(404, "Tidak ada."); };
  auto r = run_memory(app, {request("GET", "/", PORT)}).reply;
  EXPECT_EQ(r.status_line, "HTTP/1.0 404 Not Found");
  EXPECT_EQ(r.body, "{\"ok\": false, \"message\": \"Tidak ada.\"}");
  EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
}

TEST(ReplyLayout, PageCarriesThePolicyAndIsReadAtEveryCall) {
  TempDir dir;
  auto file = dir / "index.html";
  support::write_file_atomic(file.string(), "<p>one</p>");
  auto app = make_app();
  app->on_get = [&](TestHandler& h) { h.page(file); };
  auto first = run_memory(app, {request("GET", "/", PORT)}).reply;
  EXPECT_EQ(first.status_line, "HTTP/1.0 200 OK");
  EXPECT_EQ(first.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(first.header("Content-Security-Policy"),
            "default-src 'self'; img-src 'self' blob: data:; style-src 'self' 'unsafe-inline'; "
            "script-src 'self' 'unsafe-inline'; connect-src 'self'; frame-ancestors 'none'");
  EXPECT_EQ(first.names().back(), "Content-Security-Policy");
  EXPECT_EQ(first.body, "<p>one</p>");
  support::write_file_atomic(file.string(), "<p>two</p>");
  EXPECT_EQ(run_memory(app, {request("GET", "/", PORT)}).reply.body, "<p>two</p>");
}

TEST(ReplyLayout, MissingPageRaisesBeforeAnythingIsWritten) {
  TempDir dir;
  auto app = make_app();
  app->on_get = [&](TestHandler& h) { h.page(dir / "missing.html"); };
  ls::MemoryConnection conn(request("GET", "/", PORT));
  TestHandler h(ls::HandlerContext{conn, app, PORT, nullptr});
  EXPECT_THROW(h.handle(), support::FileNotFoundError);
  EXPECT_EQ(conn.output(), "");
}

// Host, Origin and token checks, each with the answer the request must get.
struct CheckCase {
  const char* what;
  std::vector<std::string> lines;
  bool expected;
};

bool run_check(const std::vector<std::string>& lines, bool (*check)(TestHandler&),
               const std::string& target = "/") {
  auto app = make_app();
  bool answer = false;
  app->on_get = [&](TestHandler& h) {
    answer = check(h);
    h.json(true);
  };
  std::string head = "GET " + target + " HTTP/1.1\r\n";
  for (const auto& l : lines) head += l + "\r\n";
  run_memory(app, {head + "\r\n"}, PORT);
  return answer;
}

TEST(SecurityChecks, HostMatrix) {
  const CheckCase cases[] = {
      {"loopback with port", {"Host: 127.0.0.1:8123"}, true},
      {"localhost with port", {"Host: localhost:8123"}, true},
      {"localhost in capitals", {"Host: LOCALHOST:8123"}, true},
      {"foreign host", {"Host: evil.example:8123"}, false},
      {"rebinding name", {"Host: 127.0.0.1.evil.example:8123"}, false},
      {"loopback without port", {"Host: 127.0.0.1"}, false},
      {"localhost without port", {"Host: localhost"}, false},
      {"other port", {"Host: 127.0.0.1:8124"}, false},
      {"port with prefix", {"Host: 127.0.0.1:08123"}, false},
      {"IPv6 loopback", {"Host: [::1]:8123"}, false},
      {"missing", {}, false},
      {"empty", {"Host:"}, false},
      {"first of two counts", {"Host: evil.example:8123", "Host: 127.0.0.1:8123"}, false},
      {"first of two counts, good first", {"Host: 127.0.0.1:8123", "Host: evil:1"}, true},
      {"name in any case", {"hOsT: 127.0.0.1:8123"}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(run_check(c.lines, [](TestHandler& h) { return h.host_ok(); }), c.expected) << c.what;
}

TEST(SecurityChecks, OriginMatrix) {
  const CheckCase cases[] = {
      {"absent", {}, true},
      {"empty", {"Origin:"}, true},
      {"own origin", {"Origin: http://127.0.0.1:8123"}, true},
      {"localhost origin", {"Origin: http://localhost:8123"}, true},
      {"own origin in capitals", {"Origin: HTTP://127.0.0.1:8123"}, false},
      {"localhost in capitals", {"Origin: http://LOCALHOST:8123"}, false},
      {"null", {"Origin: null"}, false},
      {"foreign site", {"Origin: https://evil.example"}, false},
      {"other port", {"Origin: http://127.0.0.1:8124"}, false},
      {"https", {"Origin: https://127.0.0.1:8123"}, false},
      {"trailing slash", {"Origin: http://127.0.0.1:8123/"}, false},
      {"IPv6 loopback", {"Origin: http://[::1]:8123"}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(run_check(c.lines, [](TestHandler& h) { return h.origin_ok(); }), c.expected)
        << c.what;
}

TEST(SecurityChecks, TokenMatrix) {
  const std::string good = TestApp().tok;
  struct TokenCase {
    const char* what;
    std::vector<std::string> lines;
    ls::Query query;
    bool expected;
  };
  std::string other_length = good + "x";
  std::string shorter = good.substr(0, good.size() - 1);
  std::string non_ascii = good.substr(0, 30) + "\xc3\xa9";
  const TokenCase cases[] = {
      {"header", {"X-Tavrel-Token: " + good}, {}, true},
      {"header name in any case", {"x-tavrel-token: " + good}, {}, true},
      {"query without header", {}, {{"k", {good}}}, true},
      {"query with empty header", {"X-Tavrel-Token:"}, {{"k", {good}}}, true},
      {"wrong header beats right query", {"X-Tavrel-Token: nope"}, {{"k", {good}}}, false},
      {"first k counts", {}, {{"k", {"nope", good}}}, false},
      {"first k counts, good first", {}, {{"k", {good, "nope"}}}, true},
      {"longer", {"X-Tavrel-Token: " + other_length}, {}, false},
      {"shorter", {"X-Tavrel-Token: " + shorter}, {}, false},
      {"non-ASCII", {"X-Tavrel-Token: " + non_ascii}, {}, false},
      {"non-ASCII in query", {}, {{"k", {non_ascii}}}, false},
      {"none", {}, {}, false},
      {"empty query value", {}, {{"k", {""}}}, false},
      {"other key", {}, {{"token", {good}}}, false},
  };
  for (const auto& c : cases) {
    auto app = make_app();
    bool answer = false;
    app->on_get = [&](TestHandler& h) {
      answer = h.token_ok(c.query);
      h.json(true);
    };
    std::string head = "GET /api/x HTTP/1.1\r\nHost: 127.0.0.1:8123\r\n";
    for (const auto& l : c.lines) head += l + "\r\n";
    run_memory(app, {head + "\r\n"});
    EXPECT_EQ(answer, c.expected) << c.what;
  }
}

TEST(SecurityChecks, EmptyAppTokenNeverMatches) {
  auto app = std::make_shared<TestApp>("");
  bool answer = true;
  app->on_get = [&](TestHandler& h) {
    answer = h.token_ok({{"k", {""}}});
    h.json(true);
  };
  run_memory(app, {request("GET", "/", PORT, {"X-Tavrel-Token:"})});
  EXPECT_FALSE(answer);
}

TEST(SecurityChecks, ConstantTimeCompare) {
  EXPECT_TRUE(ls::detail::constant_time_equal("abc", "abc"));
  EXPECT_FALSE(ls::detail::constant_time_equal("abd", "abc"));
  EXPECT_FALSE(ls::detail::constant_time_equal("ab", "abc"));
  EXPECT_FALSE(ls::detail::constant_time_equal("abcd", "abc"));
  EXPECT_FALSE(ls::detail::constant_time_equal(std::string_view("abc\0", 4), "abc"));
  EXPECT_FALSE(ls::detail::constant_time_equal("a", ""));
}

// Runs a POST whose body is sent as a piece of its own, so that what the handler read shows.
struct BodyRun {
  MemoryRun run;
  std::optional<std::string> result;
  std::size_t head_size;
};

BodyRun post_body(const std::vector<std::string>& lines, const std::string& body,
                  std::function<std::optional<std::string>(TestHandler&)> act) {
  auto app = make_app();
  std::optional<std::string> result;
  app->on_post = [&](TestHandler& h) {
    result = act(h);
    h.json(true);
  };
  std::string head = request("POST", "/x", PORT, lines);
  auto run = run_memory(app, {head, body});
  return {run, result, head.size()};
}

std::string cl(std::size_t n) {
  return "Content-Length: " + std::to_string(n);
}

TEST(Body, ExactLimitIsReadAndOneMoreStaysUnread) {
  std::string at_limit(1000, 'a');
  auto ok = post_body({cl(1000)}, at_limit, [](TestHandler& h) { return h.body(1000); });
  EXPECT_EQ(ok.result, at_limit);
  EXPECT_TRUE(ok.run.body_read);
  EXPECT_EQ(ok.run.consumed, ok.head_size + 1000);

  std::string over(1001, 'a');
  auto refused = post_body({cl(1001)}, over, [](TestHandler& h) { return h.body(1000); });
  EXPECT_EQ(refused.result, std::nullopt);
  EXPECT_FALSE(refused.run.body_read);
  EXPECT_EQ(refused.run.consumed, refused.head_size);
}

TEST(Body, BadLengthsGiveNoneAndReadNothing) {
  for (std::string value :
       {"-1", "12abc", "abc", "1 2", "0x10", "1.0", "99999999999999999999999"}) {
    auto r = post_body({"Content-Length: " + value}, "0123456789ab",
                       [](TestHandler& h) { return h.body(1 << 20); });
    EXPECT_EQ(r.result, std::nullopt) << value;
    EXPECT_FALSE(r.run.body_read) << value;
    EXPECT_EQ(r.run.consumed, r.head_size) << value;
  }
}

TEST(Body, MissingOrEmptyLengthIsAnEmptyBodyAndSetsTheFlag) {
  for (std::vector<std::string> lines : {std::vector<std::string>{}, {"Content-Length:"}}) {
    auto r = post_body(lines, "stray", [](TestHandler& h) { return h.body(10); });
    EXPECT_EQ(r.result, "");
    EXPECT_TRUE(r.run.body_read);
    EXPECT_EQ(r.run.consumed, r.head_size);
  }
}

TEST(Body, ConnectionEndingEarlyGivesWhatCame) {
  auto r = post_body({cl(100)}, "only ten b", [](TestHandler& h) { return h.body(1000); });
  EXPECT_EQ(r.result, "only ten b");
}

TEST(Body, BytesThatCameWithTheHeadBelongToTheBody) {
  auto app = make_app();
  std::optional<std::string> got;
  app->on_post = [&](TestHandler& h) {
    got = h.body(100);
    h.json(true);
  };
  run_memory(app, {request("POST", "/", PORT, {cl(11)}) + "hello world"});
  EXPECT_EQ(got, "hello world");
}

TEST(ErrorReply, ReadsAwayAnAcceptableUnreadPostBody) {
  auto app = make_app();
  app->max_body = 100;
  app->on_post = [](TestHandler& h) { h.error(415, "no"); };
  std::string head = request("POST", "/", PORT, {cl(100)});
  auto read_away = run_memory(app, {head, std::string(100, 'z')});
  EXPECT_EQ(read_away.consumed, head.size() + 100);
  EXPECT_TRUE(read_away.body_read);
  EXPECT_EQ(read_away.reply.status_line, "HTTP/1.0 415 Unsupported Media Type");

  std::string big_head = request("POST", "/", PORT, {cl(101)});
  auto left = run_memory(app, {big_head, std::string(101, 'z')});
  EXPECT_EQ(left.consumed, big_head.size());
  EXPECT_EQ(left.reply.body, "{\"ok\": false, \"message\": \"no\"}");

  std::string bad_head = request("POST", "/", PORT, {"Content-Length: -1"});
  auto bad = run_memory(app, {bad_head, "zzz"});
  EXPECT_EQ(bad.consumed, bad_head.size());
  EXPECT_EQ(bad.reply.code, 415);
}

TEST(ErrorReply, AfterTheBodyWasReadNothingMoreIsRead) {
  auto app = make_app();
  app->on_post = [](TestHandler& h) {
    h.body(5);
    h.error(400, "x");
  };
  std::string head = request("POST", "/", PORT, {cl(5)});
  auto run = run_memory(app, {head, "12345", "more bytes of a later request"});
  EXPECT_EQ(run.consumed, head.size() + 5);
  EXPECT_EQ(run.reply.code, 400);
}

TEST(ErrorReply, ForAGetReadsNothing) {
  auto app = make_app();
  app->on_get = [](TestHandler& h) { h.error(403, "x"); };
  std::string head = request("GET", "/", PORT, {cl(5)});
  auto run = run_memory(app, {head, "12345"});
  EXPECT_EQ(run.consumed, head.size());
  EXPECT_FALSE(run.body_read);
}

std::string json_body_of(const std::string& body, std::size_t declared) {
  auto app = make_app();
  std::string out;
  app->on_post = [&](TestHandler& h) {
    out = h.json_body().dump();
    h.json(true);
  };
  run_memory(app, {request("POST", "/", PORT, {cl(declared)}), body});
  return out;
}

TEST(JsonBody, LimitIsExactly65536Bytes) {
  auto padded = [](std::size_t size) {
    std::string s = "{\"agencies\": [\"adobe\"], \"pad\": \"";
    s += std::string(size - s.size() - 2, 'x');
    return s + "\"}";
  };
  auto at_limit = padded(65536);
  ASSERT_EQ(at_limit.size(), 65536u);
  auto parsed = nlohmann::ordered_json::parse(json_body_of(at_limit, at_limit.size()));
  EXPECT_EQ(parsed["agencies"][0], "adobe");

  auto over = padded(65537);
  auto app = make_app();
  std::string out;
  app->on_post = [&](TestHandler& h) {
    out = h.json_body().dump();
    h.json(true);
  };
  std::string head = request("POST", "/", PORT, {cl(over.size())});
  auto run = run_memory(app, {head, over});
  EXPECT_EQ(out, "{}");
  EXPECT_EQ(run.consumed, head.size());
}

TEST(JsonBody, AnythingButAnObjectGivesTheEmptyRecord) {
  using namespace std::string_literals;
  // A NUL byte after a valid object, or where a value or a space should be, is no JSON either.
  const std::string cases[] = {"[1, 2]",
                               "42",
                               "\"text\"",
                               "null",
                               "{\"a\": ",
                               "{\"a\": \"\xff\"}",
                               "{'a': 1}",
                               "",
                               "{\"a\": NaN}",
                               "{\"agencies\": [\"adobe\"]}\0and more text"s,
                               "{\"agencies\": [\"adobe\"]}\0"s,
                               "{\"a\":\0 1}"s};
  for (const auto& c : cases) EXPECT_EQ(json_body_of(c, c.size()), "{}") << c;
}

TEST(JsonBody, MembersKeepTheOrderOfTheText) {
  std::string text = "{\"z\": 1, \"a\": {\"y\": 2, \"b\": 3}, \"m\": \"\xc3\xa9\"}";
  EXPECT_EQ(json_body_of(text, text.size()),
            "{\"z\":1,\"a\":{\"y\":2,\"b\":3},\"m\":\"\xc3\xa9\"}");
}

TEST(RequestHead, MalformedHeadsGetTheServersRefusal) {
  struct Case {
    const char* what;
    std::string raw;
    int code;
  };
  std::string many = "GET / HTTP/1.1\r\n";
  for (int i = 0; i < 101; ++i) many += "X-H" + std::to_string(i) + ": v\r\n";
  const Case cases[] = {
      {"no version", "GET /\r\n\r\n", 400},
      {"four words", "GET / x HTTP/1.1\r\n\r\n", 400},
      {"bad version", "GET / HTTQ/1.1\r\n\r\n", 400},
      {"version 2", "GET / HTTP/2.0\r\n\r\n", 505},
      {"header without colon", "GET / HTTP/1.1\r\nHost 127.0.0.1:8123\r\n\r\n", 400},
      {"over-long request line", "GET /" + std::string(70000, 'a') + " HTTP/1.1\r\n\r\n", 414},
      {"over-long header line", "GET / HTTP/1.1\r\nX: " + std::string(70000, 'a') + "\r\n\r\n",
       431},
      {"too many headers", many + "\r\n", 431},
  };
  for (const auto& c : cases) {
    auto app = make_app();
    app->on_get = [](TestHandler& h) { h.json(true); };
    auto run = run_memory(app, {c.raw});
    EXPECT_EQ(run.reply.code, c.code) << c.what;
    EXPECT_EQ(run.gets, 0) << c.what;
  }
}

TEST(RequestHead, NothingSentGetsNoReply) {
  for (std::string raw : {"", "\r\n", "   \r\n"}) {
    auto app = make_app();
    auto run = run_memory(app, {raw});
    EXPECT_EQ(run.reply.raw, "");
  }
}

TEST(RequestHead, BareLineEndsFoldedValuesAndTargetKeptAsSent) {
  auto app = make_app();
  std::string target, folded;
  app->on_get = [&](TestHandler& h) {
    target = h.target();
    folded = std::string(h.header("X-Folded").value_or("?"));
    h.json(h.host_ok());
  };
  auto run = run_memory(app, {"GET /a/../B%20c?k=1&k=2 HTTP/1.0\nHost:  127.0.0.1:8123 \n"
                              "X-Folded: one\n  two\n\n"});
  EXPECT_EQ(run.reply.body, "true");
  EXPECT_EQ(target, "/a/../B%20c?k=1&k=2");
  EXPECT_EQ(folded, "one two");
}

TEST(RequestHead, AHeadArrivingInPiecesReadsTheSame) {
  std::string head = "POST /x?k=1 HTTP/1.1\r\nHost: 127.0.0.1:8123\r\nX-A: one\r\n" +
                     std::string("Content-Length: 5\r\n\r\n");
  std::vector<std::vector<std::string>> splits = {
      {"POST /x?k=1 HTTP/1.1\r\n", "Host: 127.0.0.1:8123\r\n", "X-A: one\r\n",
       "Content-Length: 5\r\n", "\r\n", "hello"},
      {"POST /x?k=1 HT", "TP/1.1\r", "\nHost: 127.0.0.1:8123\r\nX-A: o",
       "ne\r\nContent-Length: 5\r\n\r", "\nhel", "lo"},
  };
  std::vector<std::string> bytes;
  for (char c : head + "hello") bytes.emplace_back(1, c);
  splits.push_back(bytes);
  for (const auto& pieces : splits) {
    auto app = make_app();
    std::string seen;
    app->on_post = [&](TestHandler& h) {
      seen = h.target() + "|" + std::string(h.header("X-A").value_or("?")) + "|" +
             h.body(5).value_or("?") + "|" + (h.host_ok() ? "host" : "-");
      h.json(true);
    };
    auto run = run_memory(app, pieces);
    EXPECT_EQ(seen, "/x?k=1|one|hello|host") << pieces.size();
    EXPECT_EQ(run.reply.code, 200);
  }
}

TEST(RequestHead, LengthParsing) {
  EXPECT_EQ(ls::detail::parse_length("0"), 0);
  EXPECT_EQ(ls::detail::parse_length("65536"), 65536);
  EXPECT_EQ(ls::detail::parse_length("+5"), 5);
  EXPECT_EQ(ls::detail::parse_length("-1"), -1);
  EXPECT_EQ(ls::detail::parse_length(""), std::nullopt);
  EXPECT_EQ(ls::detail::parse_length("-"), std::nullopt);
  EXPECT_EQ(ls::detail::parse_length("1e3"), std::nullopt);
  EXPECT_EQ(ls::detail::parse_length("9223372036854775808"), std::nullopt);
}

}  // namespace
