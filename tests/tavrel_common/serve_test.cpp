// serve's run in this process: record, address, watch, browser, clean-up; and running_instance.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <cctype>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "support/files.hpp"
#include "tavrel_common/platform/desktop.hpp"
#include "test_support.hpp"

namespace {

using namespace tavrel_test;
namespace ls = tavrel_common::localserver;

// Ping and quit, as a product's handler would answer them.
void ping_and_quit(TestApp& app) {
  // Captures app by reference, since the handler is stored in app itself and a shared pointer
  // would keep it alive for good. The refusals come before seen(), so a refused request is not
  // counted. The path is not looked at: a GET that passes both checks gets the ok reply.
  app.on_get = [&app](ls::Request& r) {
    if (!ls::host_ok(r)) return ls::error_reply(400, "Alamat tidak dikenal.");
    if (!ls::token_ok(r, {}, app.tok)) return ls::error_reply(403, "Sesi tidak dikenal.");
    app.seen();
    return ls::json_reply(support::json::Value::object({{"ok", true}}));
  };
  // A POST gets the stopping reply whatever its path and headers, which is why quit sends no
  // token.
  app.on_post = [](ls::Request&) { return stopping_reply(); };
}

// serve on a thread of its own, with short intervals and the browser captured.
class ServeRun {
 public:
  // With port 0 the system picks a free port, so a test learns the number from the record or from
  // the opened address. The thread starts last in the body, when all members exist and the options
  // are filled in.
  ServeRun(std::shared_ptr<TestApp> app, std::filesystem::path record, bool open_browser,
           std::chrono::milliseconds watch = std::chrono::milliseconds(100), int port = 0)
      : app_(std::move(app)), record_(std::move(record)) {
    options_.poll_interval = std::chrono::milliseconds(50);
    options_.watch_interval = watch;
    options_.out = &out_;
    // Runs on serve's side while the test may be reading through opened(), so both take the mutex.
    options_.open_url = [this](const std::string& url) {
      std::lock_guard lock(mutex_);
      opened_.push_back(url);
    };
    // open_browser and port are captured by value because the constructor may have returned, and
    // its parameters be gone, before the thread reads them.
    thread_ = std::thread([this, open_browser, port] {
      try {
        // A null app goes in with a null handler, so handler_of is not called on a null pointer.
        status_ = ls::detail::serve(app_, app_ ? handler_of(app_) : nullptr, record_, open_browser,
                                    port, options_);
      } catch (...) {
        // An exception that left the thread function would end the whole process. It is kept here
        // and thrown again by finish on the test's own thread.
        failure_ = std::current_exception();
      }
      // Set after status_ or failure_ has been written, so a caller that sees true knows the
      // outcome is in place.
      done_ = true;
    });
  }
  // Destroying a joinable thread would end the process, so a run that was not finished is joined
  // here. That join waits for serve to return: something, such as quit or the exit rule, must stop
  // it.
  ~ServeRun() {
    if (thread_.joinable()) thread_.join();
  }

  // Waits for serve to return and gives its status.
  int finish() {
    // The join also makes status_, failure_ and out_ readable without a lock, as the thread that
    // wrote them has ended. Call finish once per run: a second join on the same thread throws.
    thread_.join();
    if (failure_) std::rethrow_exception(failure_);
    return status_;
  }
  bool done() const { return done_; }
  // What was printed; read only after finish.
  std::string printed() const { return out_.str(); }
  // Gives a copy made under the lock, so the caller can keep it while serve is still running.
  std::vector<std::string> opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  std::shared_ptr<TestApp> app_;
  std::filesystem::path record_;
  // Holds a pointer to out_ and a lambda that captures this, so the object must stay where it was
  // built. The mutex member already rules out copies and moves.
  ls::detail::ServeOptions options_;
  std::ostringstream out_;
  std::mutex mutex_;
  std::vector<std::string> opened_;
  std::thread thread_;
  std::exception_ptr failure_;
  int status_ = -1;
  std::atomic<bool> done_{false};
};

// The parsed fields of a record, along with the raw text so that a test can compare the exact
// bytes.
struct Record {
  int port = 0;
  std::string token;
  long long pid = 0;
  std::string text;
};

// Any failure gives nullopt, so a caller can poll while the file is missing or not yet complete. A
// missing key counts too: indexing makes it null, and get then throws on the null.
std::optional<Record> read_record(const std::filesystem::path& p) {
  try {
    std::string text = support::read_file(p.string());
    auto j = nlohmann::json::parse(text);
    return Record{j["port"].get<int>(), j["token"].get<std::string>(), j["pid"].get<long long>(),
                  text};
  } catch (...) {
    return std::nullopt;
  }
}

// When no record appears in time, the test is marked as failed but goes on with an empty Record,
// whose port is 0.
Record wait_for_record(const std::filesystem::path& p) {
  std::optional<Record> r;
  // The lambda stores each attempt in r, so the record returned is the one that passed, without a
  // second read of the file.
  EXPECT_TRUE(eventually([&] { return (r = read_record(p)).has_value(); }));
  return r.value_or(Record{});
}

void quit(int port) {
  raw_exchange(static_cast<std::uint16_t>(port), request("POST", "/api/quit", port));
}

TEST(Serve, WritesTheRecordPrintsTheAddressAndCleansUpInOrder) {
  TempDir dir;
  // Neither folder exists yet, so serve has to create the whole chain before it can write the
  // record.
  auto file = dir / "deep" / "er" / "webapp.json";
  auto app = std::make_shared<TestApp>();
  ping_and_quit(*app);
  // The callback below reads this on serve's side. It gets its real value before quit is sent,
  // which is before the callback can run.
  int port_seen_at_close = -1;
  std::string answer_at_close = "?";
  // The locals captured by reference are declared before run, so they are destroyed after its
  // thread has been joined.
  app->on_close = [&] {
    // By now the listening socket is closed, and the record is still there.
    answer_at_close = raw_exchange(static_cast<std::uint16_t>(port_seen_at_close),
                                   request("GET", "/", 1), std::chrono::seconds(2));
    EXPECT_TRUE(std::filesystem::exists(file));
  };
  ServeRun run(app, file, false);
  Record rec = wait_for_record(file);
  port_seen_at_close = rec.port;
  EXPECT_NE(rec.port, 0);
  EXPECT_EQ(rec.token, app->tok);
  EXPECT_EQ(rec.pid, ::getpid());
  // Compares the whole text, so key order and the spaces after colons and commas are fixed as well
  // as the values.
  EXPECT_EQ(rec.text, "{\"port\": " + std::to_string(rec.port) + ", \"token\": \"" + app->tok +
                          "\", \"pid\": " + std::to_string(::getpid()) + "}");
  // Has to be asked before quit, since running_instance reports a copy that answers its ping.
  EXPECT_EQ(ls::running_instance(file),
            "http://127.0.0.1:" + std::to_string(rec.port) + "/?k=" + app->tok);
  quit(rec.port);
  EXPECT_EQ(run.finish(), 0);
  EXPECT_EQ(run.printed(),
            "http://127.0.0.1:" + std::to_string(rec.port) + "/?k=" + app->tok + "\n");
  EXPECT_TRUE(run.opened().empty());
  EXPECT_EQ(app->closes, 1);
  // The start value "?" would remain if the callback had not run, so an empty string shows both
  // that it ran and that its request got no answer.
  EXPECT_EQ(answer_at_close, "");
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(Serve, OpensTheBrowserOnAPrivatePageThatForwardsToTheSessionAddress) {
  TempDir dir;
  auto app = std::make_shared<TestApp>();
  ping_and_quit(*app);
  ServeRun run(app, dir / "webapp.json", true);
  Record rec = wait_for_record(dir / "webapp.json");
  // The record can be there before the opener has been called, so this needs a wait of its own.
  EXPECT_TRUE(eventually([&] { return !run.opened().empty(); }));
  // The token is in the page, never in the address that the opener's argument list carries.
  auto page = dir / "webapp.html";
  EXPECT_EQ(run.opened(), std::vector<std::string>{tavrel_common::platform::file_url(page)});
  EXPECT_EQ(run.opened().front().find(app->tok), std::string::npos);
  std::string address = "http://127.0.0.1:" + std::to_string(rec.port) + "/?k=" + app->tok;
  std::string text = support::read_file(page.string());
  EXPECT_NE(text.find("content=\"0; url=" + address + "\""), std::string::npos) << text;
  EXPECT_NE(text.find("location.replace(\"" + address + "\")"), std::string::npos) << text;
  // Mode 0600: the page holds the token, so other users of the machine must not be able to read
  // it.
  EXPECT_EQ(std::filesystem::status(page).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  quit(rec.port);
  EXPECT_EQ(run.finish(), 0);
  // With the browser opened, the address is not printed. The test above, with no browser, expects
  // it on the output.
  EXPECT_EQ(run.printed(), "");
  EXPECT_FALSE(std::filesystem::exists(page));
}

TEST(Serve, APageOfAnotherCopyIsLeftInPlace) {
  TempDir dir;
  auto page = dir / "webapp.html";
  auto app = std::make_shared<TestApp>();
  ping_and_quit(*app);
  ServeRun run(app, dir / "webapp.json", true);
  Record rec = wait_for_record(dir / "webapp.json");
  ASSERT_TRUE(eventually([&] { return !run.opened().empty(); }));
  // Written after the opener was called, when serve's own page is already in place, so that page
  // cannot land on top of this text. Clean-up then has to notice that the content is no longer its
  // own.
  support::write_file_atomic(page.string(), "another copy's page");
  quit(rec.port);
  EXPECT_EQ(run.finish(), 0);
  EXPECT_EQ(support::read_file(page.string()), "another copy's page");
}

TEST(Serve, TheWatchStopsTheServerWhenTheAppSaysSo) {
  TempDir dir;
  auto app = std::make_shared<TestApp>();
  ping_and_quit(*app);
  // The exit rule turns true at the third question. No quit is sent in this test, so finish
  // returns only if that answer stops the server.
  app->exit_rule = [&] { return app->exit_questions >= 3; };
  ServeRun run(app, dir / "webapp.json", false, std::chrono::milliseconds(100));
  EXPECT_EQ(run.finish(), 0);
  EXPECT_EQ(app->exit_questions, 3);
  EXPECT_EQ(app->closes, 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "webapp.json"));
}

TEST(Serve, AStopBeforeTheFirstQuestionEndsTheWatchWithoutAsking) {
  TempDir dir;
  auto app = std::make_shared<TestApp>();
  ping_and_quit(*app);
  // The first question comes one interval after the start. 1500 ms leaves time to read the record
  // and send quit before it, and the 2000 ms sleep below then passes that moment for certain.
  ServeRun run(app, dir / "webapp.json", false, std::chrono::milliseconds(1500));
  Record rec = wait_for_record(dir / "webapp.json");
  quit(rec.port);
  EXPECT_EQ(run.finish(), 0);
  // Past the time of the first question: a watch still running would have asked by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  EXPECT_EQ(app->exit_questions, 0);
}

TEST(Serve, ARecordOfAnotherCopyIsLeftInPlace) {
  // None of these holds this process's pid as a number in an object: the pid is another one,
  // absent, or text, or the file is not JSON or is an array. Clean-up must keep the file in each
  // case and must not fail on the odd shapes.
  const std::string replacements[] = {
      "{\"port\": 1, \"token\": \"t\", \"pid\": " + std::to_string(::getpid() + 1) + "}",
      "{\"port\": 1, \"token\": \"t\"}",
      "{\"port\": 1, \"token\": \"t\", \"pid\": \"" + std::to_string(::getpid()) + "\"}",
      "not json",
      "[" + std::to_string(::getpid()) + "]",
  };
  for (const auto& text : replacements) {
    TempDir dir;
    auto file = dir / "webapp.json";
    auto app = std::make_shared<TestApp>();
    ping_and_quit(*app);
    ServeRun run(app, file, false);
    Record rec = wait_for_record(file);
    // Replaces the file after serve's own record has been read, so serve's first write is over and
    // cannot undo it.
    support::write_file_atomic(file.string(), text);
    quit(rec.port);
    EXPECT_EQ(run.finish(), 0);
    EXPECT_EQ(support::read_file(file.string()), text);
  }
}

TEST(Serve, ARecordThatCannotBeWrittenDoesNotStopTheServer) {
  TempDir dir;
  support::write_file_atomic((dir / "file").string(), "x");
  auto app = std::make_shared<TestApp>();
  ping_and_quit(*app);
  // The parent of the record is a plain file, so neither the record nor the page beside it can be
  // created.
  ServeRun run(app, dir / "file" / "webapp.json", true);
  ASSERT_TRUE(eventually([&] { return !run.opened().empty(); }));
  // Without a page to forward, the browser gets the bare address and never the token.
  std::string url = run.opened().front();
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  ASSERT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
  // stoi stops at the first character that is not a digit, so "54321/" gives 54321.
  int port = std::stoi(url.substr(std::string("http://127.0.0.1:").size()));
  EXPECT_EQ(url, "http://127.0.0.1:" + std::to_string(port) + "/");
  // The token still works when sent as a header, though it was left out of the address.
  EXPECT_EQ(
      parse_reply(raw_exchange(static_cast<std::uint16_t>(port),
                               request("GET", "/api/ping", port, {"X-Tavrel-Token: " + app->tok})))
          .code,
      200);
  quit(port);
  EXPECT_EQ(run.finish(), 0);
}

TEST(Serve, NoAppObjectAndNoCopyBindsNothing) {
  TempDir dir;
  ServeRun run(nullptr, dir / "webapp.json", true);
  // No quit is needed: with no app and no running copy to point to, serve returns by itself.
  EXPECT_EQ(run.finish(), ls::NO_COPY_STATUS);
  EXPECT_TRUE(run.opened().empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "webapp.json"));
}

TEST(Serve, ATakenPortIsRaisedAndNoRecordWritten) {
  TempDir dir;
  // create binds the port straight away. The holder never serves, but keeps the port taken until
  // the test ends.
  auto holder = ls::Server::create(handler_of(std::make_shared<TestApp>()));
  auto app = std::make_shared<TestApp>();
  ServeRun run(app, dir / "webapp.json", false, std::chrono::milliseconds(100), holder->port());
  // serve throws on its own thread, and finish carries the exception over. The app's close count
  // stays at 0 because the failure comes before serving begins.
  EXPECT_THROW(run.finish(), support::OSError);
  EXPECT_FALSE(std::filesystem::exists(dir / "webapp.json"));
  EXPECT_EQ(app->closes, 0);
}

// A server on a free port answering every request with one status.
class FixedStatus {
 public:
  explicit FixedStatus(int code) : app_(std::make_shared<TestApp>()) {
    app_->on_get = [code](ls::Request&) { return ls::error_reply(code, "no"); };
    server_ = ls::Server::create(handler_of(app_));
    thread_ = std::thread([this] { server_->serve_forever(std::chrono::milliseconds(50)); });
  }
  // The loop must have ended before the members go, because the thread uses server_.
  ~FixedStatus() {
    server_->shutdown();
    thread_.join();
  }
  int port() const { return server_->port(); }

 private:
  std::shared_ptr<TestApp> app_;
  std::shared_ptr<ls::Server> server_;
  std::thread thread_;
};

TEST(RunningInstance, OnlyAPingAnsweredWith200Counts) {
  TempDir dir;
  auto file = dir / "webapp.json";
  auto app = std::make_shared<TestApp>();
  ping_and_quit(*app);
  // The live copy keeps its record in live.json, so the cases can rewrite webapp.json without
  // touching it.
  ServeRun live(app, dir / "live.json", false);
  Record rec = wait_for_record(dir / "live.json");
  FixedStatus forbidden(403), redirect(302);

  // A port that nothing listens on any more.
  int closed_port;
  {
    // Binds a port just to learn a free number, then closes it so that a connection there finds no
    // listener.
    auto s = ls::Server::create(handler_of(app));
    closed_port = s->port();
    s->server_close();
  }
  std::string p = std::to_string(rec.port);
  // Includes the JSON quotes, so the cases can paste it in as a value.
  std::string tok = "\"" + app->tok + "\"";
  struct Case {
    const char* what;
    std::optional<std::string> text;
    bool found;
  };
  // The pid plays no part: the first case gives 1 and the second gives none, yet both are found. A
  // float port counts when it is whole, so 8123.0 passes and 8123.5 does not.
  const Case cases[] = {
      {"live copy", "{\"port\": " + p + ", \"token\": " + tok + ", \"pid\": 1}", true},
      {"port as a whole float", "{\"port\": " + p + ".0, \"token\": " + tok + "}", true},
      {"missing file", std::nullopt, false},
      {"not JSON", "port " + p, false},
      {"not an object", "[" + p + ", " + tok + "]", false},
      {"no port", "{\"token\": " + tok + "}", false},
      {"no token", "{\"port\": " + p + "}", false},
      {"port as text", "{\"port\": \"" + p + "\", \"token\": " + tok + "}", false},
      {"fractional port", "{\"port\": " + p + ".5, \"token\": " + tok + "}", false},
      {"port out of range", "{\"port\": 70000, \"token\": " + tok + "}", false},
      {"token not text", "{\"port\": " + p + ", \"token\": 5}", false},
      {"token with a line break", "{\"port\": " + p + ", \"token\": \"a\\r\\nX: y\"}", false},
      {"wrong token: the copy says 403", "{\"port\": " + p + ", \"token\": \"wrong\"}", false},
      {"another program answers 403",
       "{\"port\": " + std::to_string(forbidden.port()) + ", \"token\": " + tok + "}", false},
      {"another program redirects",
       "{\"port\": " + std::to_string(redirect.port()) + ", \"token\": " + tok + "}", false},
      {"stale port", "{\"port\": " + std::to_string(closed_port) + ", \"token\": " + tok + "}",
       false},
  };
  for (const auto& c : cases) {
    // Clears the file of the round before, or the "missing file" case would read the text of the
    // previous case.
    std::filesystem::remove(file);
    if (c.text) support::write_file_atomic(file.string(), *c.text);
    auto found = ls::running_instance(file);
    EXPECT_EQ(found.has_value(), c.found) << c.what;
    if (c.found) {
      EXPECT_EQ(*found, "http://127.0.0.1:" + p + "/?k=" + app->tok) << c.what;
    }
  }
  quit(rec.port);
  EXPECT_EQ(live.finish(), 0);
}

TEST(RunningInstance, APeerThatNeverAnswersTimesOut) {
  // Listening, so the connection is taken by the system, but nobody ever reads or answers.
  namespace asio = boost::asio;
  asio::io_context io;
  // The system completes the connection from the listen queue, so connecting succeeds and the wait
  // is for the reply alone.
  asio::ip::tcp::acceptor mute(io, {asio::ip::address_v4::loopback(), 0});
  TempDir dir;
  auto file = dir / "webapp.json";
  support::write_file_atomic(
      file.string(),
      "{\"port\": " + std::to_string(mute.local_endpoint().port()) + ", \"token\": \"t\"}");
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(ls::running_instance(file), std::nullopt);
  auto took = std::chrono::steady_clock::now() - t0;
  // The lower bound shows that the call really waited for an answer and did not fail at once. The
  // upper one shows that it gives up.
  EXPECT_GE(took, std::chrono::milliseconds(1400));
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST(Tokens, ThirtyTwoUrlSafeCharactersEachTimeNew) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string t = ls::new_token();
    ASSERT_EQ(t.size(), 32u);
    // Letters, digits, '-' and '_' make 64 characters that need no escaping in an address. The
    // cast matters because isalnum is undefined for negative values.
    for (char c : t)
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << t;
    seen.insert(t);
  }
  // A set drops repeats, so 200 entries from 200 rounds means that no token came twice.
  EXPECT_EQ(seen.size(), 200u);
}

// The suffix is taken from the last part of the path, with both slashes as separators, so
// "dir.png/file" has none. Unknown, empty and missing suffixes fall back to
// application/octet-stream.
TEST(ImageType, BySuffixInAnyCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"photo.JPG", "image/jpeg"},
      {"a.b.jpeg", "image/jpeg"},
      {"x.png", "image/png"},
      {"x.WebP", "image/webp"},
      {"x.gif", "image/gif"},
      {"x.bmp", "image/bmp"},
      {"drawing.svg", "image/svg+xml"},
      {"scan.Tif", "image/tiff"},
      {"scan.tiff", "image/tiff"},
      {"poster.eps", "application/octet-stream"},
      {"art.ai", "application/octet-stream"},
      {"README", "application/octet-stream"},
      {"dir.png/file", "application/octet-stream"},
      {"C:\\pics.png\\file", "application/octet-stream"},
      {"/home/u/pics/x.PNG", "image/png"},
      {"photo.", "application/octet-stream"},
      // A name that is all suffix still names its type, unlike the checker's suffix rule.
      {".png", "image/png"},
      {"/home/u/.SVG", "image/svg+xml"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(ls::image_type(name), type) << name;
}

}  // namespace
