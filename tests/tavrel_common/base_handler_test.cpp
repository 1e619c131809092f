// One request answered over a connection in memory: the dispatch by method, the refusals, the
// body read away before an error reply, and a route that asks the server to stop.
#include "tavrel_common/localserver/base_handler.hpp"

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "test_support.hpp"

namespace {

using namespace tavrel_test;
namespace ls = tavrel_common::localserver;

// The tests feed raw request pieces through `run_memory` to a handler whose routes are lambdas set
// on a `TestApp`, then look at what came back. A run gives the parsed reply, how many bytes of the
// connection were consumed, how often the GET route ran, and whether a stop was asked. Head and
// body are sent as separate pieces where the byte count matters, so a consumed count equal to the
// head size means that the body was left alone. One test calls `handle_request` directly, because
// it needs the exception and the raw output.
constexpr std::uint16_t PORT = 8123;

std::shared_ptr<TestApp> make_app() {
  return std::make_shared<TestApp>();
}

std::string cl(std::size_t n) {
  return "Content-Length: " + std::to_string(n);
}

TEST(HandleRequest, TheReplyCarriesTheServerNameAndTheDate) {
  auto app = make_app();
  app->version = "tavrelCek";
  app->on_get = [](ls::Request&) { return ls::make_reply(200, "hi", "text/plain"); };
  const Reply r = run_memory(app, {request("GET", "/", PORT)}).reply;
  EXPECT_EQ(r.status_line, "HTTP/1.0 200 OK");
  // Searching backwards from position 0 can only match at the start, so this is a prefix check.
  // The version text after the blank is left open here.
  EXPECT_EQ(r.header("Server")->rfind("tavrelCek ", 0), 0u) << *r.header("Server");
  // An HTTP date: "Sun, 06 Nov 1994 08:49:37 GMT".
  const std::string date = *r.header("Date");
  // The size is asserted first because `substr(25)` below throws on a text shorter than 25. In the
  // 29 characters, the comma and blank stand at 3 and the blank with GMT at 25.
  ASSERT_EQ(date.size(), 29u) << date;
  EXPECT_EQ(date.substr(3, 2), ", ");
  EXPECT_EQ(date.substr(25), " GMT");
  EXPECT_EQ(r.body, "hi");
}

TEST(HandleRequest, HeadGetsTheHeadersOfTheGetWithoutBody) {
  auto app = make_app();
  app->on_get = [](ls::Request&) {
    return ls::json_reply(support::json::Value::object({{"a", "xyz"}}));
  };
  auto get = run_memory(app, {request("GET", "/x", PORT)});
  auto head = run_memory(app, {request("HEAD", "/x", PORT)});
  // HEAD runs the GET route itself, once, so every header comes from the same code. A route with
  // side effects has them on HEAD too.
  EXPECT_EQ(head.gets, 1);
  EXPECT_EQ(head.reply.status_line, get.reply.status_line);
  // The two runs may fall on either side of a second's change, so the date is taken out before the
  // headers are compared.
  auto drop_date = [](std::vector<std::pair<std::string, std::string>> h) {
    std::erase_if(h, [](const auto& kv) { return kv.first == "Date"; });
    return h;
  };
  EXPECT_EQ(drop_date(head.reply.headers), drop_date(get.reply.headers));
  // The JSON text is 12 bytes long, so HEAD announces 12 although it sends no body.
  EXPECT_EQ(head.reply.header("Content-Length"), std::to_string(get.reply.body.size()));
  EXPECT_EQ(get.reply.body, "{\"a\": \"xyz\"}");
  EXPECT_EQ(head.reply.body, "");
}

TEST(HandleRequest, OtherMethodsAreAnsweredByTheServer) {
  // Method names are case-sensitive, so lower-case "get" is as unknown as "BREW" and must not fall
  // through to the GET route.
  for (std::string method : {"PUT", "DELETE", "OPTIONS", "PATCH", "get", "BREW"}) {
    auto app = make_app();
    int reached = 0;
    // Both routes share one counter, so a method wrongly sent to either of them shows.
    app->on_get = app->on_post = [&](ls::Request&) {
      ++reached;
      return ls::json_reply(true);
    };
    auto run = run_memory(app, {request(method, "/api/ping", PORT)});
    EXPECT_EQ(run.reply.status_line, "HTTP/1.0 501 Not Implemented") << method;
    // The reply quotes the method just as it was sent, with its letter case kept.
    EXPECT_EQ(run.reply.body, "501 Not Implemented: Unsupported method ('" + method + "')\n");
    EXPECT_EQ(run.reply.header("Cache-Control"), "no-store");
    EXPECT_EQ(reached, 0) << method;
  }
  // A handler without routes of its own answers GET and POST the same way.
  auto bare = run_memory(make_app(), {request("POST", "/", PORT)});
  EXPECT_EQ(bare.reply.code, 501);
}

TEST(HandleRequest, RefusedHeadsReachNoRoute) {
  struct Case {
    std::string raw;
    std::string status_line;
    std::string body;
  } cases[] = {
      {"GET /\r\n\r\n", "HTTP/1.0 400 Bad Request",
       "400 Bad Request: Bad request syntax ('GET /')\n"},
      {"GET / HTTP/2.0\r\n\r\n", "HTTP/1.0 505 HTTP Version Not Supported",
       "505 HTTP Version Not Supported: Invalid HTTP version (2.0)\n"},
      // A HEAD request's refusal leaves its body out, as every HEAD reply does.
      {"HEAD / HTTP/1.1\r\nbad line\r\n\r\n", "HTTP/1.0 400 Bad Request", ""},
  };
  for (const auto& c : cases) {
    auto app = make_app();
    app->on_get = [](ls::Request&) { return ls::json_reply(true); };
    auto run = run_memory(app, {c.raw});
    EXPECT_EQ(run.reply.status_line, c.status_line) << c.raw;
    EXPECT_EQ(run.reply.body, c.body) << c.raw;
    EXPECT_EQ(run.reply.header("Content-Type"), "text/plain; charset=utf-8");
    // The 400 or 505 must be decided before dispatch. The app does have a GET route, so a count of
    // 0 shows that the refusal kept the request from it.
    EXPECT_EQ(run.gets, 0) << c.raw;
  }
}

TEST(HandleRequest, NothingSentGetsNoReply) {
  // An empty or blank first line is not treated as a malformed request: the reply stays empty,
  // without even a 400.
  for (std::string raw : {"", "\r\n", "   \r\n"}) {
    auto run = run_memory(make_app(), {raw});
    EXPECT_EQ(run.reply.raw, "");
  }
}

TEST(HandleRequest, RoutesSeeTheBoundPort) {
  auto app = make_app();
  // The route returns the result of `host_ok` as its JSON body, which makes the port known to the
  // request visible from outside.
  app->on_get = [](ls::Request& r) { return ls::json_reply(ls::host_ok(r)); };
  EXPECT_EQ(run_memory(app, {request("GET", "/", 8123)}, 8123).reply.body, "true");
  // The request still names port 8123 while the handler is told that it is bound to 8124, so the
  // host check must fail.
  EXPECT_EQ(run_memory(app, {request("GET", "/", 8123)}, 8124).reply.body, "false");
}

TEST(ErrorReply, ReadsAwayAnAcceptableUnreadPostBody) {
  auto app = make_app();
  // The limit is inclusive: a declared length of 100 is read away, while 101 is left in the
  // connection.
  app->max_body = 100;
  app->on_post = [](ls::Request&) { return ls::error_reply(415, "no"); };
  std::string head = request("POST", "/", PORT, {cl(100)});
  auto read_away = run_memory(app, {head, std::string(100, 'z')});
  // The route never touched the body, so the 100 bytes beyond the head were taken by the error
  // reply's own reading away.
  EXPECT_EQ(read_away.consumed, head.size() + 100);
  EXPECT_EQ(read_away.reply.status_line, "HTTP/1.0 415 Unsupported Media Type");

  // One byte over the limit: nothing is read, not even the first 100 bytes, and the error reply
  // still goes out whole.
  std::string big_head = request("POST", "/", PORT, {cl(101)});
  auto left = run_memory(app, {big_head, std::string(101, 'z')});
  EXPECT_EQ(left.consumed, big_head.size());
  EXPECT_EQ(left.reply.body, "{\"ok\": false, \"message\": \"no\"}");

  // A negative length gives no usable count of bytes to read, so the body stays and the route's
  // 415 is sent unchanged.
  std::string bad_head = request("POST", "/", PORT, {"Content-Length: -1"});
  auto bad = run_memory(app, {bad_head, "zzz"});
  EXPECT_EQ(bad.consumed, bad_head.size());
  EXPECT_EQ(bad.reply.code, 415);
}

TEST(ErrorReply, AfterTheBodyWasReadNothingMoreIsRead) {
  auto app = make_app();
  app->on_post = [](ls::Request& r) {
    // Reading the body marks it as read, and the error reply's reading away must respect that
    // mark. Otherwise it would wait for or swallow five more bytes, here from the third piece.
    r.body(5);
    return ls::error_reply(400, "x");
  };
  std::string head = request("POST", "/", PORT, {cl(5)});
  auto run = run_memory(app, {head, "12345", "more bytes of a later request"});
  EXPECT_EQ(run.consumed, head.size() + 5);
  EXPECT_EQ(run.reply.code, 400);
}

TEST(ErrorReply, ForAGetReadsNothingAndOtherRepliesReadNothing) {
  auto app = make_app();
  app->on_get = [](ls::Request&) { return ls::error_reply(403, "x"); };
  app->on_post = [](ls::Request&) { return ls::json_reply(true); };
  // This GET declares a body and gets an error reply, yet the body stays unread: reading away is
  // for POST only.
  std::string get = request("GET", "/", PORT, {cl(5)});
  EXPECT_EQ(run_memory(app, {get, "12345"}).consumed, get.size());
  // The other half of the rule: a POST answered with an ordinary reply leaves its body alone,
  // since only error replies ask for reading away.
  std::string post = request("POST", "/", PORT, {cl(5)});
  EXPECT_EQ(run_memory(app, {post, "12345"}).consumed, post.size());
}

TEST(HandleRequest, ARouteThatRaisesHasNothingWritten) {
  TempDir dir;
  auto app = make_app();
  // The page file does not exist in the fresh directory, so making the reply throws inside the
  // route.
  app->on_get = [&](ls::Request&) { return ls::page_reply(dir / "missing.html"); };
  ls::MemoryConnection conn(request("GET", "/", PORT));
  TestHandler h(app);
  EXPECT_THROW(ls::handle_request(conn, h, PORT), support::FileNotFoundError);
  // The exception leaves `handle_request` before any byte is written, so the caller never has half
  // a reply on the connection.
  EXPECT_EQ(conn.output(), "");
}

TEST(HandleRequest, AStopIsAskedOnlyByTheReplyThatSaysSo) {
  auto app = make_app();
  app->on_post = [](ls::Request&) { return stopping_reply(); };
  app->on_get = [](ls::Request&) { return ls::json_reply(true); };
  auto stop = run_memory(app, {request("POST", "/api/quit", PORT)});
  EXPECT_TRUE(stop.stop);
  EXPECT_EQ(stop.reply.body, "{\"ok\": true}");
  // The same app has just given a stopping reply, so this shows that the wish to stop belongs to
  // one reply and does not stick to the app.
  EXPECT_FALSE(run_memory(app, {request("GET", "/", PORT)}).stop);
}

}  // namespace
