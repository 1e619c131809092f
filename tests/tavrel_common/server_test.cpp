// The server over real sockets on 127.0.0.1, with real clients.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <thread>

#include "support/errors.hpp"
#include "test_support.hpp"

namespace {

using namespace tavrel_test;
namespace ls = tavrel_common::localserver;
namespace http = boost::beast::http;

// A server on a free port, serving on a thread of its own until the fixture ends.
class Running {
 public:
  // Members are initialised in the order of their declaration, so thread_ starts when app_ and
  // server_ are ready. Moving thread_ up in the class would let the loop use a server that does
  // not exist yet.
  explicit Running(std::shared_ptr<TestApp> app, ls::ServerTimeouts timeouts = {})
      : app_(std::move(app)),
        server_(ls::Server::create(handler_of(app_), 0, timeouts)),
        thread_([this] { server_->serve_forever(std::chrono::milliseconds(50)); }) {}
  // The loop is told to stop, then joined, and the listening socket is closed last, when no thread
  // is accepting on it any more.
  ~Running() {
    server_->shutdown();
    thread_.join();
    server_->server_close();
  }
  std::uint16_t port() const { return server_->port(); }
  // The reference is good only while this object lives.
  ls::Server& server() { return *server_; }

 private:
  std::shared_ptr<TestApp> app_;
  std::shared_ptr<ls::Server> server_;
  std::thread thread_;
};

// A product-like handler: Host, then token, then the route.
void api_routes(TestApp& app) {
  // The order decides the status: a foreign Host gets 400 even with a valid token. seen() comes
  // after both checks but before the routes, so "/boom" and unknown paths are counted too.
  app.on_get = [&app](ls::Request& r) {
    if (!ls::host_ok(r)) return ls::error_reply(400, "Alamat tidak dikenal.");
    if (!ls::token_ok(r, {}, app.tok)) return ls::error_reply(403, "Sesi tidak dikenal.");
    app.seen();
    if (path_of(r) == "/api/ping")
      return ls::json_reply(support::json::Value::object({{"ok", true}}));
    if (path_of(r) == "/boom") throw support::OSError("inbox not writable");
    return ls::error_reply(404, "Tidak ada.");
  };
  // POST routes check Host and Origin but ask for no token, so the body tests can leave it out.
  app.on_post = [](ls::Request& r) {
    if (!ls::host_ok(r) || !ls::origin_ok(r)) return ls::error_reply(400, "Alamat tidak dikenal.");
    // The parsed body is dumped to text and sent as a JSON string, so an empty object comes back
    // as "{}" inside quotes.
    if (path_of(r) == "/json") return ls::json_reply(support::json::Value(r.json_body().dump()));
    if (path_of(r) == "/body") {
      // The optional is empty when the body is longer than 1000 bytes, and the reply is then null.
      // Otherwise it is the byte count.
      auto b = r.body(1000);
      return ls::json_reply(b ? support::json::Value(static_cast<long long>(b->size())) : nullptr);
    }
    return ls::error_reply(404, "Tidak ada.");
  };
}

// Reads the token from a throwaway TestApp. This matches the app under test only as long as each
// TestApp starts with the same token.
std::string token_line() {
  return "X-Tavrel-Token: " + TestApp().tok;
}

TEST(Server, BindsAFreeLoopbackPortAndAnswersARealClient) {
  auto app = std::make_shared<TestApp>();
  api_routes(*app);
  Running srv(app);
  ASSERT_NE(srv.port(), 0);
  EXPECT_STREQ(srv.server().address(), "127.0.0.1");

  namespace asio = boost::asio;
  asio::io_context io;
  boost::beast::tcp_stream stream(io);
  stream.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), srv.port()));
  // The request is made as HTTP/1.1 (11), while the reply below is expected as HTTP/1.0 (10).
  http::request<http::empty_body> req{http::verb::get, "/api/ping", 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(srv.port()));
  req.set("X-Tavrel-Token", app->tok);
  http::write(stream, req);
  boost::beast::flat_buffer buf;
  http::response<http::string_body> res;
  http::read(stream, buf, res);
  EXPECT_EQ(res.result_int(), 200);
  EXPECT_EQ(res.version(), 10);
  EXPECT_EQ(res.body(), "{\"ok\": true}");
  EXPECT_EQ(res[http::field::cache_control], "no-store");
  // One request per connection: the server closes after the reply.
  boost::system::error_code ec;
  // Reads again with the same buffer, which would still hold any bytes sent after the first reply.
  // end_of_stream means that the connection closed before another message began.
  http::read(stream, buf, res, ec);
  EXPECT_EQ(ec, http::error::end_of_stream);
  EXPECT_EQ(app->seen_count, 1);
}

TEST(Server, MethodsHeadAndRefusalsOverTheWire) {
  auto app = std::make_shared<TestApp>();
  api_routes(*app);
  Running srv(app);
  auto p = srv.port();

  auto head = parse_reply(raw_exchange(p, request("HEAD", "/api/ping", p, {token_line()})));
  EXPECT_EQ(head.code, 200);
  // 12 is the length of {"ok": true}, the body that a GET would get. HEAD announces it and sends
  // none of it.
  EXPECT_EQ(head.header("Content-Length"), "12");
  EXPECT_EQ(head.body, "");

  // An unsupported method gets 501 even with a good token, and it does not reach seen().
  EXPECT_EQ(parse_reply(raw_exchange(p, request("PUT", "/api/ping", p, {token_line()}))).code, 501);
  EXPECT_EQ(parse_reply(raw_exchange(p, request("GET", "/api/ping", p))).code, 403);
  // Written out by hand to carry a foreign Host together with a valid token, so a 400 can come
  // only from the Host check.
  auto foreign = "GET /api/ping HTTP/1.1\r\nHost: evil.example:" + std::to_string(p) + "\r\n" +
                 token_line() + "\r\n\r\n";
  EXPECT_EQ(parse_reply(raw_exchange(p, foreign)).code, 400);
  // Only the HEAD passed the checks, and it counts like a GET.
  EXPECT_EQ(app->seen_count, 1);
}

TEST(Server, RefusedBodyStaysUnreadAndTheReplyStillArrives) {
  auto app = std::make_shared<TestApp>();
  api_routes(*app);
  Running srv(app);
  auto p = srv.port();
  auto post = [&](const std::string& path, const std::string& body) {
    return parse_reply(raw_exchange(
        p, request("POST", path, p, {"Content-Length: " + std::to_string(body.size())}) + body));
  };
  // The text around the x's is 9 bytes, 7 before and 2 after, so 65527 of them make a body of
  // exactly 65536 bytes.
  std::string exact = "{\"a\": \"" + std::string(65536 - 9, 'x') + "\"}";
  ASSERT_EQ(exact.size(), 65536u);
  auto r1 = post("/json", exact);
  EXPECT_EQ(r1.code, 200);
  EXPECT_NE(r1.body.find("xxxx"), std::string::npos);
  // Several megabytes that the server never reads: the peer still gets the whole reply.
  auto r2 = post("/json", "{\"a\": \"" + std::string(4 << 20, 'x') + "\"}");
  EXPECT_EQ(r2.code, 200);
  // A body over the limit is treated as an empty object, so the route answers with status 200 and
  // the text of {}.
  EXPECT_EQ(r2.body, "\"{}\"");
  // 1000 is the last size accepted and 1001 the first refused.
  EXPECT_EQ(post("/body", std::string(1000, 'b')).body, "1000");
  EXPECT_EQ(post("/body", std::string(1001, 'b')).body, "null");
}

TEST(Server, AStalledPeerIsDroppedAndOthersAreServed) {
  auto app = std::make_shared<TestApp>();
  api_routes(*app);
  ls::ServerTimeouts quick;
  // The server gives up after 300 ms and the client after 20 s, so an exchange that ends in under
  // 10 s was ended by the server.
  quick.head = std::chrono::milliseconds(300);
  quick.idle = std::chrono::milliseconds(300);
  Running srv(app, quick);
  auto p = srv.port();

  // Nothing at all: closed without a reply once the head's time is up.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(raw_exchange(p, "", std::chrono::seconds(20)), "");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));

  // Half a head, then nothing: closed without a reply, long before the client's own limit.
  t0 = std::chrono::steady_clock::now();
  auto half = raw_exchange(p, "GET /api/ping HTTP/1.1\r\nHo", std::chrono::seconds(20));
  EXPECT_EQ(half, "");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));

  // A body that stops coming: the handler's read fails, no reply.
  t0 = std::chrono::steady_clock::now();
  // Promises 100 bytes and sends 4, so the handler is left waiting for the other 96 until the idle
  // time is up.
  auto stalled = raw_exchange(p, request("POST", "/body", p, {"Content-Length: 100"}) + "0123",
                              std::chrono::seconds(20));
  EXPECT_EQ(stalled, "");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));

  // After three stalled peers a normal request must still be answered.
  EXPECT_EQ(parse_reply(raw_exchange(p, request("GET", "/api/ping", p, {token_line()}))).code, 200);
}

TEST(Server, AnErrorInAHandlerEndsThatRequestOnly) {
  auto app = std::make_shared<TestApp>();
  api_routes(*app);
  Running srv(app);
  auto p = srv.port();
  // The capture covers the whole process and must be ended by GetCapturedStderr, so no check that
  // could leave the test stands in between.
  testing::internal::CaptureStderr();
  auto boom = raw_exchange(p, request("GET", "/boom", p, {token_line()}));
  auto next = parse_reply(raw_exchange(p, request("GET", "/api/ping", p, {token_line()})));
  // The failing request counts as well, because its route throws after seen(). That makes 2 with
  // the ping.
  EXPECT_TRUE(eventually([&] { return app->seen_count == 2; }));
  // The client can see its connection close before the error has been written, so the log gets a
  // moment to arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(boom, "");
  EXPECT_EQ(next.code, 200);
  EXPECT_NE(err.find("OSError: inbox not writable"), std::string::npos) << err;
}

TEST(Server, AReplyCanStopTheServerOnceItIsWritten) {
  auto app = std::make_shared<TestApp>();
  auto server = ls::Server::create(handler_of(app), 0);
  // Set after the server is created but before its loop starts, so no request can come in while it
  // is being assigned.
  app->on_post = [](ls::Request&) { return stopping_reply(); };
  std::thread loop([&] { server->serve_forever(std::chrono::milliseconds(50)); });
  auto p = server->port();
  auto r = parse_reply(raw_exchange(p, request("POST", "/api/quit", p)));
  // Nothing has called shutdown yet, so this join returns only if the reply itself stopped the
  // loop.
  loop.join();
  EXPECT_EQ(r.body, "{\"ok\": true}");
  server->shutdown();  // the loop has stopped: at once
  server->server_close();
  EXPECT_EQ(raw_exchange(p, request("GET", "/", p), std::chrono::seconds(2)), "");
}

TEST(Server, ManyClientsAtOnceAllGetTheirReply) {
  auto app = std::make_shared<TestApp>();
  api_routes(*app);
  Running srv(app);
  auto p = srv.port();
  // Raised by 32 threads at once, so it has to be atomic. The threads are joined before it is
  // read.
  std::atomic<int> good{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 32; ++c)
    clients.emplace_back([&] {
      for (int i = 0; i < 8; ++i)
        if (parse_reply(raw_exchange(p, request("GET", "/api/ping", p, {token_line()}))).body ==
            "{\"ok\": true}")
          ++good;
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(good, 32 * 8);
  // 32 clients with 8 requests each make 256. The server's own count must agree, so no request was
  // lost or handled twice.
  EXPECT_EQ(app->seen_count, 32 * 8);
}

// A connection that sends the given bytes, or nothing, and then waits.
class Client {
 public:
  // Keeps its connection open until it is destroyed, which lets a test hold a place on the server.
  // With no bytes given it connects and stays silent.
  Client(std::uint16_t port, const std::string& bytes = "") {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    send(bytes);
  }
  ~Client() { ::close(fd_); }
  void send(const std::string& bytes) {
    if (bytes.empty()) return;
    // MSG_NOSIGNAL turns a write to a closed connection into an error return. Without it, SIGPIPE
    // would end the test process.
    EXPECT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // Whether the server has ended the connection (or replied) within the time.
  bool ended_within(std::chrono::milliseconds t) {
    // A socket is readable when data has come and also at the end of the stream, so this cannot
    // tell the two apart. Tests that care read reply() afterwards.
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(t.count())) > 0;
  }
  // Everything up to the server's end of the connection.
  std::string reply() {
    std::string out;
    char buf[4096];
    // The 10 seconds apply to each wait, not to the whole reply. The loop ends at the end of the
    // stream, on an error or after that much silence, and what has come so far is returned.
    while (ended_within(std::chrono::seconds(10))) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  int fd_ = -1;
};

// The argument is the descriptor limit. 0 means unlimited and so gives 384, the same value as for
// 1024 and 1048576, while a limit as small as 20 still allows 8.
TEST(Server, TheBoundFollowsTheDescriptorLimit) {
  EXPECT_EQ(ls::connection_bound(0), 384u);  // no limit
  EXPECT_EQ(ls::connection_bound(20), 8u);
  EXPECT_EQ(ls::connection_bound(128), 32u);
  EXPECT_EQ(ls::connection_bound(1024), 384u);
  EXPECT_EQ(ls::connection_bound(1u << 20), 384u);
}

TEST(Server, AtTheBoundTheOldestConnectionWithoutItsHeadMakesRoom) {
  auto app = std::make_shared<TestApp>();
  api_routes(*app);
  ls::ServerTimeouts bound;
  bound.max_connections = 3;
  Running srv(app, bound);
  auto p = srv.port();
  // They connect in the order written, so first is the oldest. Together they fill all three
  // places.
  Client first(p), second(p, "GET /api/ping HTTP/1.0\r\nHo"), third(p);
  // Gives the server time to take all three in, so their order is settled before the next one
  // arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // A fourth connection takes the place of the oldest one still sending its head.
  EXPECT_EQ(parse_reply(raw_exchange(p, request("GET", "/api/ping", p, {token_line()}))).code, 200);
  EXPECT_TRUE(first.ended_within(std::chrono::seconds(5)));
  // ended_within is also true when a reply has come, so the empty text is what shows that the
  // connection was dropped without one.
  EXPECT_EQ(first.reply(), "");
  EXPECT_FALSE(third.ended_within(std::chrono::milliseconds(200)));
  // Full again: the next one goes, the half head before the newer silent ones.
  Client fourth(p);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(parse_reply(raw_exchange(p, request("GET", "/api/ping", p, {token_line()}))).code, 200);
  EXPECT_TRUE(second.ended_within(std::chrono::seconds(5)));
  EXPECT_FALSE(third.ended_within(std::chrono::milliseconds(200)));
  EXPECT_FALSE(fourth.ended_within(std::chrono::milliseconds(200)));
}

TEST(Server, WhenEveryConnectionHasSentItsHeadANewOneWaitsItsTurn) {
  auto app = std::make_shared<TestApp>();
  api_routes(*app);
  ls::ServerTimeouts bound;
  bound.max_connections = 2;
  Running srv(app, bound);
  auto p = srv.port();
  std::string head = request("POST", "/body", p, {"Content-Length: 10"});
  // Both heads are complete and half of each 10-byte body is sent. They hold the two places while
  // their handlers wait, and neither may be dropped to make room.
  Client a(p, head + "01234"), b(p, head + "01234");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Connecting succeeds although the server is full, because the system queues the connection
  // until the server takes it.
  Client ping(p, request("GET", "/api/ping", p, {token_line()}));
  EXPECT_FALSE(ping.ended_within(std::chrono::milliseconds(500)));
  // The bodies still come through, and the waiting request is served once one has ended.
  a.send("56789");
  EXPECT_EQ(parse_reply(a.reply()).body, "10");
  // Served while b is still unfinished, so one freed place is enough.
  EXPECT_EQ(parse_reply(ping.reply()).code, 200);
  b.send("56789");
  EXPECT_EQ(parse_reply(b.reply()).body, "10");
}

TEST(Server, ATakenPortIsAnOSError) {
  auto app = std::make_shared<TestApp>();
  auto first = ls::Server::create(handler_of(app), 0);
  // Caught by hand because the message is checked too. The text is the system's own for a port in
  // use, so it must survive into the OSError.
  try {
    ls::Server::create(handler_of(app), first->port());
    FAIL() << "bound twice";
  } catch (const support::OSError& e) {
    EXPECT_NE(std::string(e.what()).find("Address already in use"), std::string::npos) << e.what();
  }
}

}  // namespace
