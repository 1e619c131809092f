// A small app object and handler for driving the server layer, a reply parser, a raw socket
// client and a temporary folder. Header-only, so that other test folders can include it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tavrel_common/localserver/localserver.hpp"

namespace tavrel_test {

namespace ls = tavrel_common::localserver;

// An app object whose routes and lifetime answers are set by each test.
struct TestApp : ls::ServedApp {
  explicit TestApp(std::string t = "s3cretTOKENs3cretTOKENs3cretTOKE") : tok(std::move(t)) {}
  const std::string& token() const override { return tok; }
  void seen() override { ++seen_count; }
  bool should_exit() const override {
    ++exit_questions;
    return exit_rule ? exit_rule() : false;
  }
  void close() override {
    ++closes;
    if (on_close) on_close();
  }

  std::string tok;
  std::function<ls::Reply(ls::Request&)> on_get, on_post;
  std::function<bool()> exit_rule;
  std::function<void()> on_close;
  std::string version = "tavrel";
  std::int64_t max_body = ls::MAX_BODY;
  std::atomic<int> seen_count{0}, closes{0}, gets{0};
  mutable std::atomic<int> exit_questions{0};
};

// A handler whose routes are the test app's; the base's 501 where the app has none.
class TestHandler : public ls::BaseHandler {
 public:
  explicit TestHandler(std::shared_ptr<TestApp> app) : app_(std::move(app)) {}

  ls::Reply do_GET(ls::Request& request) const override {
    ++app_->gets;
    return app_->on_get ? app_->on_get(request) : BaseHandler::do_GET(request);
  }
  ls::Reply do_POST(ls::Request& request) const override {
    return app_->on_post ? app_->on_post(request) : BaseHandler::do_POST(request);
  }
  std::int64_t max_body() const override { return app_->max_body; }
  std::string_view server_version() const override { return app_->version; }

 private:
  std::shared_ptr<TestApp> app_;
};

inline std::shared_ptr<const ls::BaseHandler> handler_of(std::shared_ptr<TestApp> app) {
  return std::make_shared<const TestHandler>(std::move(app));
}

// The path of a request's target, without the query.
inline std::string path_of(const ls::Request& request) {
  return request.target.substr(0, request.target.find('?'));
}

// The reply that stops the server once it is written.
inline ls::Reply stopping_reply() {
  ls::Reply r = ls::json_reply(support::json::Value::object({{"ok", true}}));
  r.stop_server = true;
  return r;
}

struct Reply {
  std::string raw;
  std::string status_line;
  int code = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [n, v] : headers)
      if (n == name) return v;
    return std::nullopt;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& h : headers) out.push_back(h.first);
    return out;
  }
};

inline Reply parse_reply(const std::string& raw) {
  Reply r;
  r.raw = raw;
  auto end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return r;
  std::string head = raw.substr(0, end);
  r.body = raw.substr(end + 4);
  std::size_t pos = 0;
  bool first = true;
  while (pos <= head.size()) {
    auto nl = head.find("\r\n", pos);
    std::string line = head.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    if (first) {
      r.status_line = line;
      if (line.size() >= 12) r.code = std::stoi(line.substr(9, 3));
      first = false;
    } else {
      auto colon = line.find(": ");
      r.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    }
    if (nl == std::string::npos) break;
    pos = nl + 2;
  }
  return r;
}

struct MemoryRun {
  Reply reply;
  std::size_t consumed = 0;
  bool stop = false;
  int gets = 0;
};

// Answers one request over the request pieces, without a socket.
inline MemoryRun run_memory(std::shared_ptr<TestApp> app, std::vector<std::string> pieces,
                            std::uint16_t port = 8123) {
  ls::MemoryConnection conn(std::move(pieces));
  TestHandler h(app);
  const int before = app->gets;
  bool stop = ls::handle_request(conn, h, port);
  return {parse_reply(conn.output()), conn.consumed(), stop, app->gets - before};
}

// Sends the raw bytes to 127.0.0.1:port and reads until the server closes (or the time is up).
inline std::string raw_exchange(std::uint16_t port, const std::string& request,
                                std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  namespace asio = boost::asio;
  asio::io_context io;
  boost::beast::tcp_stream stream(io);
  stream.expires_after(limit);
  std::string out;
  char buf[16384];
  std::function<void()> read_more = [&] {
    stream.async_read_some(asio::buffer(buf), [&](boost::system::error_code ec, std::size_t n) {
      out.append(buf, n);
      if (!ec) read_more();
    });
  };
  stream.async_connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port),
                       [&](boost::system::error_code ec) {
                         if (ec) return;
                         asio::async_write(stream, asio::buffer(request),
                                           [&](boost::system::error_code, std::size_t) {});
                         read_more();
                       });
  io.run();
  return out;
}

// A request head with the Host of the given port and any further header lines.
inline std::string request(std::string_view method, std::string_view target, std::uint16_t port,
                           const std::vector<std::string>& lines = {}) {
  std::string r = std::string(method) + " " + std::string(target) +
                  " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& l : lines) r += l + "\r\n";
  return r + "\r\n";
}

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("tavrel-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Waits until the condition holds or the time is up; gives the condition's last answer.
inline bool eventually(const std::function<bool()>& cond,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

}  // namespace tavrel_test
