// The request handler driven in memory: the picked-folder route, the query and name rules.
#include "tavrel_cek/webapp/handler.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "support/files.hpp"
#include "tavrel_cek/webapp/inbox.hpp"
#include "tavrel_common/localserver/connection.hpp"

namespace tavrel_cek::webapp {
namespace {

namespace fs = std::filesystem;
namespace ls = tavrel_common::localserver;

// These tests drive the request handler inside the test process, with no socket. The first groups
// call the helper functions for targets, job paths and upload names directly; the route table then
// passes hand-built requests to do_GET and do_POST. The later tests send raw request text through
// a memory connection and read back the raw reply. Each App gets a settings file in a temporary
// folder named after the process id, and where background work may be running the app is closed
// and then joined before the folder is compared or removed.
TEST(HandlerRules, QueryIsReadAsAForm) {
  // One target covers the form rules: %2F and + are decoded, a repeated key keeps its values in
  // order, and a key with an empty value or no "=" is dropped. The broken escape %zz stays as
  // typed, and the byte FF, which is not valid UTF-8, becomes U+FFFD while C3 A9 becomes é.
  auto [path, q] =
      detail::split_target("/api/upload?name=a%2Fb+c.JPG&name=second&k=&x&k=tok%zz&e=%C3%A9%FF");
  EXPECT_EQ(path, "/api/upload");
  EXPECT_EQ(q["name"], (std::vector<std::string>{"a/b c.JPG", "second"}));
  EXPECT_EQ(q["k"], std::vector<std::string>{"tok%zz"});
  EXPECT_EQ(q.count("x"), 0u);
  EXPECT_EQ(q["e"], std::vector<std::string>{"\u00e9\ufffd"});
  EXPECT_EQ(detail::split_target("/api/jobs#frag").first, "/api/jobs");
}

// Each row gives a target, the path expected from it and the value of k. An absolute target
// without a path yields an empty path and not "/", even when a query follows.
TEST(HandlerRules, TargetsAreSplitAsUrls) {
  struct Case {
    const char* target;
    const char* path;
    const char* k;  // the first value of the query key k, "" when absent
  } cases[] = {
      {"http://127.0.0.1:8000/api/ping", "/api/ping", ""},
      {"HTTP://127.0.0.1:8000/api/jobs?k=abc#x", "/api/jobs", "abc"},
      {"http://localhost:8000", "", ""},
      {"http://127.0.0.1:8000?k=q", "", "q"},
      {"web+x://h/p", "/p", ""},
      {"a:/api/state", "/api/state", ""},
      // No scheme: a colon after a character that cannot start one, or a name that cannot be one.
      {"/api/upload?name=c:x.jpg", "/api/upload", ""},
      {"1http://h/api/ping", "1http://h/api/ping", ""},
      {"ht_tp://h/api/ping", "ht_tp://h/api/ping", ""},
      {"//127.0.0.1:8000/api/ping", "//127.0.0.1:8000/api/ping", ""},
  };
  for (const auto& c : cases) {
    auto [path, q] = detail::split_target(c.target);
    EXPECT_EQ(path, c.path) << c.target;
    // The count is asked first because operator[] on the map would add the missing key, and
    // front() on its empty list would be undefined.
    EXPECT_EQ(q.count("k") ? q["k"].front() : "", c.k) << c.target;
  }
}

// An id is exactly 12 lower-case hex digits directly after a known action. The last bad path has
// the right length, a slash and 11 digits making 12 characters, and must still fail.
TEST(HandlerRules, JobPathsMatchWholeIdsOnly) {
  EXPECT_EQ(detail::job_path("/api/result/0123456789ab", "result", "file")->second, "0123456789ab");
  EXPECT_EQ(detail::job_path("/api/file/0123456789ab", "result", "file")->first, "file");
  for (const char* bad :
       {"/api/result/0123456789AB", "/api/result/0123456789a", "/api/result/0123456789abc",
        "/api/result/0123456789ab/", "/api/other/0123456789ab", "/API/result/0123456789ab",
        "/api/result//0123456789a"})
    EXPECT_FALSE(detail::job_path(bad, "result", "file")) << bad;
}

// Both kinds of slash and a drive prefix end a folder part, whatever system the name came from, so
// "C:foto.jpg" gives "foto.jpg".
TEST(HandlerRules, UploadNames) {
  EXPECT_EQ(detail::upload_name("../../x.JPG"), "x.JPG");
  EXPECT_EQ(detail::upload_name("C:\\Users\\a\\foto.jpg"), "foto.jpg");
  EXPECT_EQ(detail::upload_name("C:foto.jpg"), "foto.jpg");
  EXPECT_EQ(detail::upload_name("dir/sub\\name.svg"), "name.svg");
  // Cut to 200 characters before the folders go: the suffix is lost with the end.
  std::string long_name = "a/" + std::string(250, 'b') + ".jpg";
  // The name has 2 + 250 + 4 = 256 characters. The first 200 are "a/" and 198 times b, and
  // removing the folder leaves those 198.
  EXPECT_EQ(detail::upload_name(long_name), std::string(198, 'b'));
  // Here 2 + 190 + 4 = 196 characters stay under the cut, so the suffix survives.
  EXPECT_EQ(detail::upload_name("x/" + std::string(190, 'c') + ".png"),
            std::string(190, 'c') + ".png");
}

// The routes called as functions, without a connection: a request in, a reply out.
TEST(HandlerRoutes, RefusalsComeInTheirOrderAndOnlyQuitStopsTheServer) {
  fs::path dir = fs::temp_directory_path() / ("tavrel_routes_" + std::to_string(::getpid()));
  App::Options o;
  o.token = "t";
  o.settings_file = (dir / "settings.json").string();
  auto app = std::make_shared<App>(std::move(o));
  Handler handler(app);
  const std::string host = "Host: 127.0.0.1:8000", token = "X-Tavrel-Token: t";
  struct Case {
    const char* method;
    const char* target;
    std::vector<std::string> lines;
    int code;
    std::string body;  // the whole body, or its start when it ends with "*"
    bool stops;
  } cases[] = {
      {"GET", "/api/ping", {host, token}, 200, R"({"ok": true})", false},
      {"GET", "/api/ping?k=t", {host}, 200, R"({"ok": true})", false},
      {"GET",
       "/api/ping",
       {"Host: evil:8000", token},
       400,
       R"({"ok": false, "message": "Alamat tidak dikenal."})",
       false},
      {"GET",
       "/api/ping",
       {host},
       403,
       R"({"ok": false, "message": "Sesi tidak dikenal. Buka tavrelCek dari ikonnya."})",
       false},
      {"GET", "/nothing", {host}, 404, R"({"ok": false, "message": "Tidak ada."})", false},
      {"GET", "/api/jobs", {host, token}, 200, R"({"jobs": []})", false},
      {"GET",
       "/api/result/0123456789ab",
       {host, token},
       404,
       R"({"ok": false, "message": "Tidak ada."})",
       false},
      {"GET", "/api/state", {host, token}, 200, R"({"product": "tavrelCek", *)", false},
      {"POST",
       "/api/clear",
       {host, token, "Origin: http://evil.example"},
       400,
       R"({"ok": false, "message": "Alamat tidak dikenal."})",
       false},
      {"POST",
       "/api/clear",
       {host, token, "Origin: http://localhost:8000"},
       200,
       R"({"ok": true})",
       false},
      {"POST", "/api/ping", {host, token}, 404, R"({"ok": false, "message": "Tidak ada."})", false},
      {"POST",
       "/api/forget/0123456789ab",
       {host, token},
       404,
       R"({"ok": false, "message": "Tidak ada."})",
       false},
      {"POST",
       "/api/quit",
       {host},
       403,
       R"({"ok": false, "message": "Sesi tidak dikenal. Buka tavrelCek dari ikonnya."})",
       false},
      {"POST", "/api/quit", {host, token}, 200, R"({"ok": true})", true},
  };
  for (const auto& c : cases) {
    ls::Request request;
    request.method = c.method;
    request.target = c.target;
    // The port agrees with the one in the Host and Origin lines of the accepted rows.
    request.server_port = 8000;
    for (const auto& line : c.lines) {
      auto colon = line.find(": ");
      request.headers.push_back({line.substr(0, colon), line.substr(colon + 2)});
    }
    ls::Reply reply = request.method == "GET" ? handler.do_GET(request) : handler.do_POST(request);
    std::string what = std::string(c.method) + " " + c.target;
    EXPECT_EQ(reply.code, c.code) << what;
    // back() needs a body that is not empty, so a new row must give at least one character. The
    // star itself is left out of the comparison.
    if (c.body.back() == '*')
      EXPECT_EQ(reply.text().substr(0, c.body.size() - 1), c.body.substr(0, c.body.size() - 1))
          << what;
    else
      EXPECT_EQ(reply.text(), c.body) << what;
    // Stopping is a flag on the reply, so the quit row can be checked here although no server is
    // running.
    EXPECT_EQ(reply.stop_server, c.stops) << what;
  }
  app->close();
  app->join();
  fs::remove_all(dir);
}

// Maps each path below the folder to its content, or to "<dir>". Two equal listings mean that
// nothing was added, removed, renamed or rewritten; times and modes are not compared.
std::map<std::string, std::string> listing(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    out[e.path().string()] = e.is_regular_file() ? support::read_file(e.path().string()) : "<dir>";
  return out;
}

class PickedFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tavrel_pick_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    // A folder with a picture suffix: the picker must go by the kind of entry as well as by the
    // name.
    fs::create_directories(dir_ / "pick" / "x.jpg");
    // Three names are supported. The others are left out: notes.txt for its suffix, ".eps" for
    // having nothing before the dot and "d." for having nothing after it.
    for (const char* name : {"B.png", "a.svg", "c.JPG", "notes.txt", ".eps", "d."})
      std::ofstream(dir_ / "pick" / name) << name;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string request(App& app, const std::string& head) {
    ls::MemoryConnection conn(head);
    // The App lives on the stack of the test, so the shared pointer gets a deleter that does
    // nothing. The handler is gone before this method returns and cannot outlive the App.
    Handler h(std::shared_ptr<App>(&app, [](App*) {}));
    ls::handle_request(conn, h, 8000);
    return conn.output();
  }
  std::string post(App& app, const std::string& target) {
    return request(
        app, "POST " + target + " HTTP/1.0\r\nHost: 127.0.0.1:8000\r\nX-Tavrel-Token: t\r\n\r\n");
  }
  fs::path dir_;
};

TEST_F(PickedFolder, AddsSupportedFilesByLowerCasedNameAndNeverTouchesThem) {
  // The order ignores case: by plain byte values "B.png" would come before "a.svg".
  EXPECT_EQ(detail::folder_files((dir_ / "pick").string()),
            (std::vector<std::string>{(dir_ / "pick" / "a.svg").string(),
                                      (dir_ / "pick" / "B.png").string(),
                                      (dir_ / "pick" / "c.JPG").string()}));
  // Taken before the App exists and compared at the end, after join(), when no background work is
  // left that could still change the folder.
  auto before = listing(dir_ / "pick");
  std::vector<std::string> checked;
  std::mutex mu;
  App::Options o;
  o.token = "t";
  o.settings_file = (dir_ / "settings.json").string();
  o.pick_folder = [&] { return (dir_ / "pick").string(); };
  // The check is replaced by one that judges the same facts for each path, because the files hold
  // just their own names and are no real pictures.
  o.check = [&](const std::string& p) -> report::CheckResult {
    {
      std::lock_guard<std::mutex> lk(mu);
      checked.push_back(fs::path(p).filename().string());
    }
    return report::judge(std::make_shared<const Facts>(AiFacts{1}));
  };
  // Declared after the locals that its callbacks capture by reference, so it is destroyed before
  // them.
  App app(std::move(o));
  std::string reply = post(app, "/api/pick-folder");
  EXPECT_NE(reply.find("\r\n\r\n{\"ok\": true, \"count\": 3}"), std::string::npos) << reply;
  // Waits for about two seconds at most, 400 times 5 ms, and then goes on even if the app is still
  // busy.
  for (int i = 0; i < 400 && app.busy(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto st = app.statuses();
  // Fatal on a mismatch, since the lines below index three entries.
  ASSERT_EQ(st.size(), 3u);
  EXPECT_EQ(app.job(st[0].first)->name, "a.svg");
  EXPECT_EQ(app.job(st[1].first)->name, "B.png");
  EXPECT_EQ(app.job(st[2].first)->name, "c.JPG");
  EXPECT_FALSE(app.job(st[0].first)->uploaded);
  // One job is forgotten and the rest are cleared, so both ways of dropping a job are tried on
  // files that belong to the user.
  app.forget(st[0].first);
  post(app, "/api/clear");
  app.close();
  app.join();
  EXPECT_EQ(listing(dir_ / "pick"), before);
}

TEST_F(PickedFolder, CancelledPickerAndEmptyFolder) {
  App::Options o;
  o.token = "t";
  o.settings_file = (dir_ / "settings.json").string();
  std::string chosen;
  // Captured by reference, so one App first meets a picker without a choice and later the folder
  // assigned below.
  o.pick_folder = [&] { return chosen; };
  App app(std::move(o));
  EXPECT_NE(post(app, "/api/pick-folder").find("{\"ok\": false, \"message\": \"\"}"),
            std::string::npos);
  // The folder holds one subfolder with a picture suffix, so the pick succeeds with a count of 0.
  fs::create_directories(dir_ / "empty" / "sub.jpg");
  chosen = (dir_ / "empty").string();
  EXPECT_NE(post(app, "/api/pick-folder").find("{\"ok\": true, \"count\": 0}"), std::string::npos);
}

TEST(Upload, NoFileDescriptorLeftIsAnsweredAndLeavesNothing) {
#ifdef __SANITIZE_ADDRESS__
  // The checks of that build open files of their own, which the limit below refuses as well.
  GTEST_SKIP() << "the sanitizers need descriptors too";
#endif
  fs::path home = fs::temp_directory_path() / ("tavrel_upload_" + std::to_string(::getpid()));
  fs::remove_all(home);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  const std::string folder = (home / "cache" / "tavrelCek" / "inbox").string();
  // The folder is compared after the environment was set. If it was settled before that, the test
  // would look at the wrong place, so it is skipped.
  if (inbox::folder() != folder) GTEST_SKIP() << "the inbox was fixed earlier in this process";
  App::Options o;
  o.token = "t";
  o.settings_file = (home / "settings.json").string();
  App app(std::move(o));
  Handler h(std::shared_ptr<App>(&app, [](App*) {}));
  auto upload = [&] {
    ls::MemoryConnection conn(
        "POST /api/upload?name=foto.jpg HTTP/1.0\r\nHost: 127.0.0.1:8000\r\nX-Tavrel-Token: "
        "t\r\nContent-Length: 5\r\n\r\nbytes");
    ls::handle_request(conn, h, 8000);
    return conn.output();
  };
  // From the lowest free descriptor on, none can be made while the upload is stored.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  // dup() returns the lowest free number. If 0 to 4 are open it gives 5, and a soft limit of 5
  // then refuses each new descriptor while the open ones keep working.
  int lowest = ::dup(0);
  ASSERT_GE(lowest, 0);
  ::close(lowest);
  // The hard limit is kept, because an ordinary process could not raise it again afterwards.
  rlimit low = old;
  low.rlim_cur = static_cast<rlim_t>(lowest);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::string refused = upload();
  // Restored before anything is checked, since reading the inbox folder needs a descriptor too.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
  EXPECT_EQ(refused.substr(0, refused.find("\r\n")), "HTTP/1.0 503 Service Unavailable");
  EXPECT_NE(refused.find("\r\n\r\n{\"ok\": false, \"message\": \"foto.jpg: file tidak bisa "
                         "disimpan sekarang karena terlalu banyak file sedang terbuka. Coba lagi "
                         "sebentar lagi.\"}"),
            std::string::npos)
      << refused;
  EXPECT_TRUE(fs::is_empty(folder));
  // The same upload to the same App now succeeds, so the refusal left no lasting state behind.
  std::string stored = upload();
  EXPECT_NE(stored.find("{\"ok\": true, \"id\": "), std::string::npos) << stored;
  app.close();
  app.join();
  fs::remove_all(home);
}

}  // namespace
}  // namespace tavrel_cek::webapp
