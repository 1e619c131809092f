// Load on the local server: 200 concurrent clients, 50 requests each, one connection per
// request, against the server layer with a small app (Host and token checked, JSON reply), and
// in the same run against a plain Boost.Beast server that replies a constant. Reports every
// reply received, requests per second and latency percentiles, and the ratio of the two.
//
//   server_load_bench [clients] [requests-per-client]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tavrel_common/localserver/localserver.hpp"

namespace {

namespace ls = tavrel_common::localserver;
namespace asio = boost::asio;
namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

// The handler and the load clients share this one value, so the token check runs in full and
// passes on each request of the load.
const std::string TOKEN = "benchTOKENbenchTOKENbenchTOKEN12";

struct BenchApp : ls::ServedApp {
  const std::string& token() const override { return TOKEN; }
  // Relaxed order is enough, because the counter guards no other data and only its total is used.
  void seen() override { seen_count.fetch_add(1, std::memory_order_relaxed); }
  bool should_exit() const override { return false; }
  void close() override {}
  std::atomic<long> seen_count{0};
};

class BenchHandler : public ls::BaseHandler {
 public:
  explicit BenchHandler(std::shared_ptr<BenchApp> app) : app_(std::move(app)) {}
  ls::Reply do_GET(ls::Request& r) const override {
    // The Host is checked before the token, and seen() is called only after both pass. A refused
    // request is therefore missing from the count that main compares at the end.
    if (!ls::host_ok(r)) return ls::error_reply(400, "Alamat tidak dikenal.");
    if (!ls::token_ok(r, {}, TOKEN)) return ls::error_reply(403, "Sesi tidak dikenal.");
    app_->seen();
    return ls::json_reply(support::json::Value::object({{"ok", true}}));
  }

 private:
  std::shared_ptr<BenchApp> app_;
};

// The baseline: Beast's synchronous server shape, a thread per connection, a constant reply.
class PlainBeast {
 public:
  // Port 0 lets the system choose a free port, which port() reads back from the acceptor. The
  // address is loopback, so nothing outside the machine can connect.
  PlainBeast() : acceptor_(io_, {asio::ip::address_v4::loopback(), 0}) {
    // All clients connect at nearly the same moment, so the queue of waiting connections is made
    // as long as the system allows.
    acceptor_.listen(asio::socket_base::max_listen_connections);
    std::thread([this] {
      for (;;) {
        asio::ip::tcp::socket s(io_);
        boost::system::error_code ec;
        acceptor_.accept(s, ec);
        if (ec) continue;
        // The socket moves into the thread's own closure, as the loop variable ends with this
        // pass. It closes when the closure is destroyed, also after the early return on a read
        // error.
        std::thread([s = std::move(s)]() mutable {
          boost::system::error_code ec;
          s.set_option(asio::ip::tcp::no_delay(true), ec);
          boost::beast::flat_buffer buf;
          http::request<http::string_body> req;
          http::read(s, buf, req, ec);
          if (ec) return;
          // 10 stands for HTTP/1.0, the version that one_request looks for in the status line.
          http::response<http::string_body> res{http::status::ok, 10};
          res.set(http::field::content_type, "application/json; charset=utf-8");
          // The client searches for this text byte for byte, including the space after the colon.
          res.body() = "{\"ok\": true}";
          // Content-Length is worked out from the body, so this has to follow the assignment
          // above.
          res.prepare_payload();
          http::write(s, res, ec);
          s.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
        }).detach();
      }
    }).detach();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
};

// One request on a new connection with a plain blocking socket (10 s limits); true for a 200.
bool one_request(std::uint16_t port, const std::string& req) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  // The limit holds for each send or receive call, not for the request as a whole.
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  // A send that takes only part of the request counts as a failure. MSG_NOSIGNAL turns a
  // connection closed by the server into an error return instead of a signal that would end the
  // benchmark.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
    std::string reply;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<size_t>(n));
    // The reply is read until the server ends the stream. n is 0 only then; a timeout or a reset
    // leaves -1 and makes the request fail, even if a full reply had arrived.
    ok = n == 0 && reply.rfind("HTTP/1.0 200 ", 0) == 0 &&
         reply.find("\r\n\r\n{\"ok\": true}") != std::string::npos;
  }
  ::close(fd);
  return ok;
}

struct Result {
  // Only successful requests count as replies and leave a latency, so failures lower the rate but
  // do not show in the percentiles.
  long replies = 0;
  long failed = 0;
  double seconds = 0;
  std::vector<double> latencies_ms;
  double rate() const { return static_cast<double>(replies) / seconds; }
  double percentile(double p) const {
    if (latencies_ms.empty()) return 0;
    std::vector<double> v = latencies_ms;
    std::sort(v.begin(), v.end());
    // Rounds to the nearest position in the sorted copy. With 10,000 values, p99 gives 0.99 * 9999
    // + 0.5 = 9899.51, so index 9899, and p100 gives the last, 9999.
    auto i = static_cast<size_t>(p / 100.0 * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
  }
};

Result load(std::uint16_t port, int clients, int per_client) {
  std::string req = "GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nX-Tavrel-Token: " + TOKEN + "\r\nUser-Agent: bench\r\n\r\n";
  // Each client writes only to its own vector, so no lock disturbs the timing. They are merged
  // after the threads have been joined.
  std::vector<std::vector<double>> lat(static_cast<size_t>(clients));
  std::atomic<long> failed{0};
  // The extra place is for the calling thread: no client sends before all threads exist and have
  // reserved their space, and the clock below starts at the same release.
  std::latch start(clients + 1);
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c)
    threads.emplace_back([&, c] {
      auto& mine = lat[static_cast<size_t>(c)];
      mine.reserve(static_cast<size_t>(per_client));
      start.arrive_and_wait();
      for (int i = 0; i < per_client; ++i) {
        // The time covers the whole life of a connection, from creating the socket to closing it.
        auto t0 = Clock::now();
        bool ok = one_request(port, req);
        auto t1 = Clock::now();
        if (ok)
          mine.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        else
          failed.fetch_add(1);
      }
    });
  start.arrive_and_wait();
  auto t0 = Clock::now();
  for (auto& t : threads) t.join();
  Result r;
  // Taken after the last join, so the slowest client determines the duration.
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  for (auto& v : lat) r.latencies_ms.insert(r.latencies_ms.end(), v.begin(), v.end());
  r.replies = static_cast<long>(r.latencies_ms.size());
  r.failed = failed;
  return r;
}

void print(const char* name, const Result& r) {
  std::printf("%-22s %8ld %7ld %10.0f %9.2f %9.2f %9.2f\n", name, r.replies, r.failed, r.rate(),
              r.percentile(50), r.percentile(99), r.percentile(100));
}

}  // namespace

int main(int argc, char** argv) {
  int clients = argc > 1 ? std::atoi(argv[1]) : 200;
  int per_client = argc > 2 ? std::atoi(argv[2]) : 50;

  auto app = std::make_shared<BenchApp>();
  auto server = ls::make_server(std::make_shared<const BenchHandler>(app), 0);
  // serve_forever keeps its thread busy until the shutdown at the end, so it cannot run on the
  // main one.
  std::thread serving([&] { server->serve_forever(); });
  PlainBeast plain;

  std::printf("load: %d clients x %d requests, a new connection per request, 127.0.0.1\n", clients,
              per_client);
  std::printf("%-22s %8s %7s %10s %9s %9s %9s\n", "server", "replies", "failed", "req/s", "p50 ms",
              "p99 ms", "max ms");
  // The results of both warm-ups are dropped, but the app still counts its 400 requests.
  load(plain.port(), 20, 20);  // warm-up
  load(server->port(), 20, 20);
  Result base_total, ours_total;
  // The two servers take turns, so that a change in the machine's speed during the run falls on
  // both.
  for (int round = 1; round <= 2; ++round) {
    Result b = load(plain.port(), clients, per_client);
    Result o = load(server->port(), clients, per_client);
    print(("plain Beast, round " + std::to_string(round)).c_str(), b);
    print(("tavrel, round " + std::to_string(round)).c_str(), o);
    // Adding up the seconds makes the total rate all replies over all time, not a mean of the
    // rates: 10,000 replies in 2 s and 10,000 in 3 s give 4,000 per second. The percentiles are
    // likewise taken from all latencies together.
    for (auto [from, to] : {std::pair{&b, &base_total}, std::pair{&o, &ours_total}}) {
      to->replies += from->replies;
      to->failed += from->failed;
      to->seconds += from->seconds;
      to->latencies_ms.insert(to->latencies_ms.end(), from->latencies_ms.begin(),
                              from->latencies_ms.end());
    }
  }
  print("plain Beast, both", base_total);
  print("tavrel, both", ours_total);
  // A throughput ratio above 1 is in tavrel's favour, a latency ratio above 1 is against it.
  std::printf("ratio tavrel / plain Beast: throughput %.2f, p99 latency %.2f\n",
              ours_total.rate() / base_total.rate(),
              ours_total.percentile(99) / base_total.percentile(99));

  std::string ping = "GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) +
                     "\r\nX-Tavrel-Token: " + TOKEN + "\r\n\r\n";
  bool up = one_request(server->port(), ping);
  // Two rounds, the warm-up and the ping just sent: 20,000 + 400 + 1 = 20,401 with the default
  // arguments. Requests to the plain server do not reach the app.
  long expected = 2L * clients * per_client + 20 * 20 + 1;
  std::printf("server still answering after the load: %s; requests seen by the app: %ld of %ld\n",
              up ? "yes" : "NO", app->seen_count.load(), expected);
  // The shutdown must come before the join, which waits for serve_forever to return.
  server->shutdown();
  serving.join();
  server->server_close();
  // The exit status depends on complete and correct replies alone; the speed ratio does not affect
  // it.
  bool all =
      ours_total.failed == 0 && base_total.failed == 0 && up && app->seen_count.load() == expected;
  return all ? 0 : 1;
}
