// The single-instance hand-off between two real processes. This test program doubles as the
// first copy: started with TAVREL_TEST_SERVE_RECORD set, it serves before GoogleTest runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <thread>

#include "support/files.hpp"
#include "tavrel_common/platform/desktop.hpp"
#include "test_support.hpp"

extern char** environ;

namespace {

using namespace tavrel_test;
namespace ls = tavrel_common::localserver;

struct CopyApp : ls::ServedApp {
  std::string tok = ls::new_token();
  const std::string& token() const override { return tok; }
  void seen() override {}
  bool should_exit() const override { return false; }
  void close() override {}
};

// The first copy's handler: ping with the checks, and quit.
class CopyHandler : public ls::BaseHandler {
 public:
  explicit CopyHandler(std::shared_ptr<CopyApp> app) : app_(std::move(app)) {}
  ls::Reply do_GET(ls::Request& r) const override {
    if (!ls::host_ok(r)) return ls::error_reply(400, "Alamat tidak dikenal.");
    if (!ls::token_ok(r, {}, app_->tok)) return ls::error_reply(403, "Sesi tidak dikenal.");
    return ls::json_reply(support::json::Value::object({{"ok", true}}));
  }
  ls::Reply do_POST(ls::Request&) const override { return stopping_reply(); }

 private:
  std::shared_ptr<CopyApp> app_;
};

const bool copy_ran = [] {
  const char* record = std::getenv("TAVREL_TEST_SERVE_RECORD");
  if (record == nullptr) return false;
  auto app = std::make_shared<CopyApp>();
  int status = ls::serve(app, std::make_shared<const CopyHandler>(app), record, false, 0);
  std::exit(status);
}();

// The first copy as a child process, its standard output on a pipe.
class Copy {
 public:
  explicit Copy(const std::filesystem::path& record) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    env_text.push_back("TAVREL_TEST_SERVE_RECORD=" + record.string());
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    char* argv[] = {self.data(), nullptr};
    EXPECT_EQ(::posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
  }
  ~Copy() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }

  // The first line that the copy prints.
  std::string read_line() {
    std::string line;
    char c;
    while (::read(out_, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  }

  // The exit status, waiting at most the given time; -1 when it has not ended by then.
  int wait_exit(std::chrono::milliseconds limit) {
    int status = 0;
    bool ended = eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
    if (!ended) return -1;
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool reaped_ = false;
};

int port_of(const std::string& url) {
  return std::stoi(url.substr(std::string("http://127.0.0.1:").size()));
}

int second_start(const std::filesystem::path& record, bool open_browser,
                 std::vector<std::string>& opened, std::string& printed,
                 std::shared_ptr<TestApp> app) {
  ls::detail::ServeOptions options;
  std::ostringstream out;
  options.out = &out;
  options.open_url = [&](const std::string& url) { opened.push_back(url); };
  int status =
      ls::detail::serve(app, app ? handler_of(app) : nullptr, record, open_browser, 0, options);
  printed = out.str();
  return status;
}

TEST(HandOff, ASecondStartOpensTheRunningCopyAndTheCopyCleansUpAfterItself) {
  TempDir dir;
  auto record = dir / "webapp.json";
  Copy first(record);
  std::string address = first.read_line();
  ASSERT_EQ(address.rfind("http://127.0.0.1:", 0), 0u) << address;
  EXPECT_NE(port_of(address), 0);
  EXPECT_EQ(ls::running_instance(record), address);
  std::string before = support::read_file(record.string());
  EXPECT_NE(before.find("\"pid\": " + std::to_string(first.pid())), std::string::npos) << before;

  // A second start with the browser: opens the first copy, binds nothing, closes nothing.
  auto app = std::make_shared<TestApp>();
  std::vector<std::string> opened;
  std::string printed;
  EXPECT_EQ(second_start(record, true, opened, printed, app), 0);
  // The browser is opened on a page of the user's own that forwards to the first copy.
  auto page = dir / "webapp.html";
  EXPECT_EQ(opened, std::vector<std::string>{tavrel_common::platform::file_url(page)});
  EXPECT_NE(support::read_file(page.string()).find("url=" + address + "\""), std::string::npos);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(app->closes, 0);
  // Without the browser: nothing opened, nothing printed.
  opened.clear();
  EXPECT_EQ(second_start(record, false, opened, printed, app), 0);
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(printed, "");
  EXPECT_EQ(support::read_file(record.string()), before);

  // A peer that stalls in its request holds a request thread; it must not keep the copy alive.
  int port = port_of(address);
  std::thread stalled([port] {
    raw_exchange(static_cast<std::uint16_t>(port), "GET /api/ping HTTP/1.1\r\nHost: 127",
                 std::chrono::seconds(60));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  raw_exchange(static_cast<std::uint16_t>(port), request("POST", "/api/quit", port));
  EXPECT_EQ(first.wait_exit(std::chrono::seconds(10)), 0);
  stalled.join();
  EXPECT_FALSE(std::filesystem::exists(record));
  EXPECT_FALSE(std::filesystem::exists(page));  // the first copy took the page with it
  EXPECT_EQ(ls::running_instance(record), std::nullopt);
}

TEST(HandOff, ARecordLeftByAnEndedCopyIsOverwritten) {
  TempDir dir;
  auto record = dir / "webapp.json";
  Copy first(record);
  std::string address = first.read_line();
  std::string left_behind = support::read_file(record.string());
  ::kill(first.pid(), SIGKILL);  // ends without its clean-up
  EXPECT_EQ(first.wait_exit(std::chrono::seconds(10)), 128 + SIGKILL);
  ASSERT_EQ(support::read_file(record.string()), left_behind);
  EXPECT_EQ(ls::running_instance(record), std::nullopt);

  // The next start serves itself and writes its own record over the old one.
  auto app = std::make_shared<TestApp>();
  app->on_post = [](ls::Request&) { return stopping_reply(); };
  std::vector<std::string> opened;
  std::string printed;
  std::string while_serving;
  std::thread quitter([&] {
    eventually([&] {
      try {
        while_serving = support::read_file(record.string());
      } catch (...) {
      }
      return while_serving != left_behind && !while_serving.empty();
    });
    auto j = nlohmann::json::parse(while_serving);
    int p = j["port"].get<int>();
    raw_exchange(static_cast<std::uint16_t>(p), request("POST", "/api/quit", p));
  });
  EXPECT_EQ(second_start(record, false, opened, printed, app), 0);
  quitter.join();
  EXPECT_NE(while_serving.find("\"pid\": " + std::to_string(::getpid())), std::string::npos)
      << while_serving;
  EXPECT_NE(printed, address + "\n");
  EXPECT_EQ(app->closes, 1);
  EXPECT_FALSE(std::filesystem::exists(record));
}

}  // namespace
