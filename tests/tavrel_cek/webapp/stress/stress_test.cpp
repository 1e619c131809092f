// Browser mode under concurrent load, in this process so that the sanitizer builds see every
// thread: clients upload, poll, fetch, forget and clear while the checks run and the lifetime
// watch asks its question all the time; then quit arrives while checks are still pending.
// TAVREL_STRESS_SECONDS sets how long the clients run (20 by default).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <thread>

#include "common/http_client.hpp"
#include "support/files.hpp"
#include "tavrel_cek/webapp/app.hpp"
#include "tavrel_cek/webapp/handler.hpp"
#include "tavrel_cek/webapp/inbox.hpp"
#include "tavrel_cek/webapp/paths.hpp"
#include "tavrel_common/localserver/serve.hpp"

namespace tavrel_cek::webapp {
namespace {

namespace fs = std::filesystem;
namespace ls = tavrel_common::localserver;
using testing_support::http;

int stress_seconds() {
  const char* s = std::getenv("TAVREL_STRESS_SECONDS");
  return s && *s ? std::max(1, std::atoi(s)) : 20;
}

// The files the clients drop: ones that fail at once, ones that are judged without being read,
// and small SVGs that are measured.
const std::pair<const char*, const char*> DROPS[] = {
    {"rusak.jpg", "not an image at all"},
    {"logo.ai", "%PDF-1.4"},
    {"bunga.eps", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n%%EOF\n"},
    {"bunga.jpg", "\xFF\xD8\xFF"},
    {"garis.svg",
     "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 100 100'>"
     "<path d='M0 0 L50 50 L100 0 Z'/><rect x='10' y='10' width='5' height='5'/></svg>"},
    {"putus.svg", "<svg xmlns='http://www.w3.org/2000/svg'><g>"},
};

TEST(Stress, ClientsAndTheLifetimeWatchAgainstRunningChecks) {
  fs::path home = fs::temp_directory_path() / ("tavrel_stress_" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home);
  // Where the handler puts the inbox copies is read from the environment once.
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  const Paths& where = paths();
  ASSERT_EQ(inbox::folder(), (home / "cache" / "tavrelCek" / "inbox").string());

  App::Options o;
  o.token = ls::new_token();
  o.settings_file = where.settings_file;
  auto app = std::make_shared<App>(std::move(o));
  const std::string token_line = "X-Tavrel-Token: " + app->token() + "\r\n";

  ls::detail::ServeOptions options;
  options.poll_interval = std::chrono::milliseconds(20);
  options.watch_interval = std::chrono::milliseconds(1);  // the question, all the time
  std::ostringstream printed;
  options.out = &printed;
  int status = -1;
  std::thread server([&] {
    status = ls::detail::serve(app, std::make_shared<const Handler>(app), where.instance_file,
                               false, 0, options);
  });
  int port = 0;
  for (int i = 0; i < 500 && port == 0; ++i) {
    try {
      port = nlohmann::json::parse(support::read_file(where.instance_file))["port"].get<int>();
    } catch (...) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ASSERT_NE(port, 0);

  std::atomic<bool> stop{false};
  std::atomic<long> replies{0}, unexpected{0};
  auto expect_status = [&](const testing_support::HttpReply& r, std::initializer_list<int> ok) {
    ++replies;
    for (int s : ok)
      if (r.status == s) return;
    ++unexpected;
    ADD_FAILURE() << r.raw.substr(0, 300);
  };
  auto client = [&](unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> mine;
    while (!stop) {
      const auto& [name, bytes] = DROPS[rng() % std::size(DROPS)];
      auto up = http(port, "POST", std::string("/api/upload?name=") + name, token_line, bytes);
      expect_status(up, {200});
      auto id = nlohmann::json::parse(up.body, nullptr, false);
      if (id.is_object() && id.contains("id")) mine.push_back(id["id"].get<std::string>());
      expect_status(http(port, "GET", "/api/jobs", token_line), {200});
      if (!mine.empty()) {
        const std::string& some = mine[rng() % mine.size()];
        expect_status(http(port, "GET", "/api/result/" + some, token_line), {200, 404});
        expect_status(http(port, "GET", "/api/file/" + some, token_line), {200, 404});
        if (rng() % 3 == 0)
          expect_status(http(port, "POST", "/api/forget/" + some, token_line), {200, 404});
      }
      switch (rng() % 16) {
        case 0:
          expect_status(http(port, "POST", "/api/clear", token_line), {200});
          mine.clear();
          break;
        case 1:
          expect_status(http(port, "POST", "/api/agencies", token_line,
                             rng() % 2 ? R"({"agencies": ["freepik"]})"
                                       : R"({"agencies": ["adobe", "freepik", "shutterstock"]})"),
                        {200});
          break;
        case 2:
          expect_status(http(port, "GET", "/api/report.csv", token_line), {200});
          break;
        default:
          break;
      }
    }
  };
  std::vector<std::thread> clients;
  for (unsigned i = 0; i < 8; ++i) clients.emplace_back(client, 1000 + i);
  std::this_thread::sleep_for(std::chrono::seconds(stress_seconds()));
  stop = true;
  for (auto& c : clients) c.join();

  // Quit while a batch is still queued: the pending checks are cancelled, a running one ends on
  // its own, and every inbox copy goes.
  for (int i = 0; i < 30; ++i)
    expect_status(http(port, "POST", "/api/upload?name=" + std::to_string(i) + ".svg", token_line,
                       DROPS[4].second),
                  {200});
  expect_status(http(port, "POST", "/api/quit", token_line), {200});
  server.join();
  app->join();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(unexpected, 0);
  EXPECT_GT(replies, 100);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(inbox::folder())) left.push_back(e.path().string());
  EXPECT_TRUE(left.empty()) << left.size() << " left, e.g. " << left.front();
  EXPECT_FALSE(fs::exists(where.instance_file));
  fs::remove_all(home);
}

}  // namespace
}  // namespace tavrel_cek::webapp
