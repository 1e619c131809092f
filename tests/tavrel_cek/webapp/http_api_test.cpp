// The HTTP API of browser mode, over a real socket against the built program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/http_client.hpp"
#include "support/regex.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testing_support::http;
using testing_support::HttpReply;

// `tavrelCek web --no-browser` in a home folder of its own.
class BrowserMode : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() /
            ("tavrel_web_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
    start();
  }
  void TearDown() override {
    if (pid_ > 0) {
      http(port_, "POST", "/api/quit", token_header());
      wait_exit();
    }
    fs::remove_all(home_);
  }

  void start() {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<std::string> env_s = {"HOME=" + home_.string(),
                                      "XDG_CACHE_HOME=" + (home_ / "cache").string(),
                                      "PATH=/usr/bin:/bin"};
    std::vector<char*> env;
    for (auto& e : env_s) env.push_back(e.data());
    env.push_back(nullptr);
    std::string bin = TAVREL_BINARY;
    char a0[] = "tavrelCek", a1[] = "web", a2[] = "--no-browser";
    char* argv[] = {a0, a1, a2, nullptr};
    ASSERT_EQ(posix_spawn(&pid_, bin.c_str(), &fa, nullptr, argv, env.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && poll(&p, 1, 10000) > 0) {
      char buf[256];
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
    out_fd_ = out[0];
    auto m = support::Regex(R"re(^http://127\.0\.0\.1:(\d+)/\?k=([A-Za-z0-9_-]{32})\n$)re")
                 .match_at(line);
    ASSERT_TRUE(m) << line;
    port_ = std::stoi(std::string(m->str(line, 1)));
    token_ = std::string(m->str(line, 2));
  }

  int wait_exit() {
    int st = 0;
    for (int i = 0; i < 200; ++i) {
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        close(out_fd_);
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &st, 0);
    pid_ = -1;
    return -2;
  }

  std::string token_header() const { return "X-Tavrel-Token: " + token_ + "\r\n"; }
  HttpReply get(const std::string& target) { return http(port_, "GET", target, token_header()); }
  HttpReply post(const std::string& target, const std::string& body = "",
                 const std::string& extra = "") {
    return http(port_, "POST", target, token_header() + extra, body);
  }
  std::string upload(const std::string& name, const std::string& bytes) {
    HttpReply r = post("/api/upload?name=" + name, bytes);
    EXPECT_EQ(r.status, 200) << r.body;
    auto m = support::Regex(R"re(^\{"ok": true, "id": "([0-9a-f]{12})"\}$)re").match_at(r.body);
    EXPECT_TRUE(m) << r.body;
    return m ? std::string(m->str(r.body, 1)) : "";
  }
  // Polls the job rows until nothing is queued or running.
  // Polls the job rows until nothing is queued or running and every finished job shows its result
  // (a row may show "done" a moment before the shown results are rebuilt).
  std::string wait_done() {
    auto count = [](const std::string& text, const std::string& what) {
      size_t n = 0;
      for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
      return n;
    };
    for (int i = 0; i < 400; ++i) {
      std::string rows = get("/api/jobs").body;
      if (!count(rows, "\"queued\"") && !count(rows, "\"running\"") &&
          count(rows, "\"status\": \"done\"") == count(rows, "\"kind\": "))
        return rows;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return "timeout";
  }
  std::vector<std::string> inbox() const {
    std::vector<std::string> names;
    fs::path dir = home_ / "cache" / "tavrelCek" / "inbox";
    if (fs::exists(dir))
      for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    return names;
  }

  fs::path home_;
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int port_ = 0;
  std::string token_;
};

void expect_error(const HttpReply& r, int status, const std::string& message) {
  EXPECT_EQ(r.status, status) << r.raw.substr(0, 200);
  EXPECT_EQ(r.body, R"({"ok": false, "message": ")" + message + R"("})");
  EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
}

TEST_F(BrowserMode, PageIconAndTheRefusalsOfEveryRequest) {
  HttpReply page = http(port_, "GET", "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page.header("Content-Security-Policy").find("default-src 'self'"), std::string::npos);
  EXPECT_EQ(http(port_, "GET", "/index.html").body, page.body);
  HttpReply icon = http(port_, "GET", "/favicon.svg");
  EXPECT_EQ(icon.status, 200);
  EXPECT_EQ(icon.header("Content-Type"), "image/svg+xml");

  expect_error(testing_support::http_raw(port_, "GET / HTTP/1.0\r\nHost: evil.example:80\r\n\r\n"),
               400, "Alamat tidak dikenal.");
  expect_error(http(port_, "GET", "/other"), 404, "Tidak ada.");
  expect_error(http(port_, "GET", "/api/state"), 403,
               "Sesi tidak dikenal. Buka tavrelCek dari ikonnya.");
  expect_error(http(port_, "GET", "/api/state", "X-Tavrel-Token: wrong\r\n"), 403,
               "Sesi tidak dikenal. Buka tavrelCek dari ikonnya.");
  EXPECT_EQ(http(port_, "GET", "/api/state?k=" + token_).status, 200);
  expect_error(get("/api/nothing"), 404, "Tidak ada.");
  expect_error(post("/api/nothing"), 404, "Tidak ada.");
  expect_error(post("/api/clear", "", "Origin: http://evil.example\r\n"), 400,
               "Alamat tidak dikenal.");
  expect_error(http(port_, "POST", "/api/clear"), 403,
               "Sesi tidak dikenal. Buka tavrelCek dari ikonnya.");
  EXPECT_EQ(
      post("/api/clear", "", "Origin: http://127.0.0.1:" + std::to_string(port_) + "\r\n").body,
      R"({"ok": true})");
  EXPECT_EQ(get("/api/ping").body, R"({"ok": true})");
  // An absolute target names its path after the authority; the Host header is checked as ever.
  std::string absolute = "http://127.0.0.1:" + std::to_string(port_) + "/api/ping";
  EXPECT_EQ(get(absolute).body, R"({"ok": true})");
  expect_error(
      testing_support::http_raw(port_, "GET " + absolute + " HTTP/1.0\r\nHost: evil.example\r\n" +
                                           token_header() + "\r\n"),
      400, "Alamat tidak dikenal.");
  HttpReply del = http(port_, "DELETE", "/api/jobs", token_header());
  EXPECT_EQ(del.status, 501);
}

TEST_F(BrowserMode, UploadsAreRefusedByNameAndSize) {
  expect_error(post("/api/upload", "abc"), 415,
               "file: format ini tidak diperiksa. Gunakan JPG, PNG, TIFF, SVG atau EPS.");
  expect_error(post("/api/upload?name=", "abc"), 415,
               "file: format ini tidak diperiksa. Gunakan JPG, PNG, TIFF, SVG atau EPS.");
  for (const char* name : {".jpg", "photo.", "notes.txt"})
    expect_error(
        post(std::string("/api/upload?name=") + name, "abc"), 415,
        std::string(name) + ": format ini tidak diperiksa. Gunakan JPG, PNG, TIFF, SVG atau EPS.");
  expect_error(post("/api/upload?name=a.jpg", ""), 413,
               "a.jpg: file kosong atau lebih besar dari 300 MB.");
  expect_error(http(port_, "POST", "/api/upload?name=a.jpg", token_header(), "", false), 413,
               "a.jpg: file kosong atau lebih besar dari 300 MB.");
  // Only the head is sent: a body above the limit is refused without being read.
  HttpReply big = testing_support::http_raw(
      port_, "POST /api/upload?name=big.jpg HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                 "\r\n" + token_header() + "Content-Length: 314572801\r\n\r\n");
  expect_error(big, 413, "big.jpg: file kosong atau lebih besar dari 300 MB.");
  HttpReply bad = testing_support::http_raw(
      port_, "POST /api/upload?name=x.jpg HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                 "\r\n" + token_header() + "Content-Length: -1\r\n\r\n");
  expect_error(bad, 413, "x.jpg: file kosong atau lebih besar dari 300 MB.");
  EXPECT_TRUE(inbox().empty());
}

TEST_F(BrowserMode, AnUploadOfExactlyTheLimitIsAccepted) {
  std::string id = upload("besar.ai", std::string(314572800, '\0'));
  std::string rows = wait_done();
  EXPECT_NE(rows.find(R"("name": "besar.ai", "status": "done")"), std::string::npos)
      << rows.substr(0, 300);
  EXPECT_NE(get("/api/result/" + id).body.find(R"("bytes": 314572800)"), std::string::npos);
}

TEST_F(BrowserMode, AnUploadStaysInsideTheInboxUnderARandomName) {
  std::string id = upload("..%2F..%2Fx.JPG", "not an image");
  std::string rows = wait_done();
  EXPECT_NE(rows.find(R"("name": "x.JPG", "status": "failed", "message": "Tidak bisa diperiksa: )"),
            std::string::npos)
      << rows;
  auto names = inbox();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(support::Regex("[0-9a-f]{32}\\.jpg").full_match(names[0])) << names[0];
  EXPECT_FALSE(fs::exists(home_ / "cache" / "x.JPG"));
  EXPECT_FALSE(fs::exists(home_ / "x.JPG"));

  expect_error(get("/api/result/" + id), 404, "Belum selesai.");
  HttpReply file = get("/api/file/" + id);
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.body, "not an image");
  EXPECT_EQ(file.header("Content-Type"), "image/jpeg");

  std::string upper = id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& bad :
       {"/api/result/" + upper, "/api/result/" + id.substr(0, 11), "/api/result/" + id + "0",
        "/api/result/" + id + "/", std::string("/api/file/000000000000")})
    expect_error(get(bad), 404, "Tidak ada.");
  expect_error(post("/api/forget/" + id + "/"), 404, "Tidak ada.");

  EXPECT_EQ(post("/api/forget/" + id).body, R"({"ok": true})");
  EXPECT_TRUE(inbox().empty());
  expect_error(get("/api/file/" + id), 404, "Tidak ada.");
}

TEST_F(BrowserMode, ResultsCsvAgenciesAndClear) {
  std::string ai = upload("Logo%20Final.ai", "xyz");
  std::string rows = wait_done();
  EXPECT_NE(rows.find(R"("kind": "ai", "summary": "AI")"), std::string::npos) << rows;
  HttpReply result = get("/api/result/" + ai);
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(
      result.body.rfind(
          R"({"facts": {"kind": "ai", "format": "AI", "bytes": 3}, "agencies": {"adobe": )", 0),
      0u)
      << result.body;

  HttpReply csv = get("/api/report.csv");
  EXPECT_EQ(csv.header("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_EQ(csv.header("Content-Disposition"), "attachment; filename=\"laporan-tavrelCek.csv\"");
  EXPECT_EQ(csv.body.rfind("\xEF\xBB\xBF"
                           "file,agensi,hasil,status,pemeriksaan,alasan,cara memperbaiki\r\n",
                           0),
            0u);
  HttpReply head = http(port_, "HEAD", "/api/report.csv", token_header());
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Length"), std::to_string(csv.body.size()));
  EXPECT_EQ(head.body, "");

  // A body that is not an object leaves the choice alone.
  EXPECT_EQ(post("/api/agencies", "[1]").body,
            R"({"ok": true, "agencies": ["adobe", "shutterstock", "freepik"]})");
  EXPECT_EQ(post("/api/agencies", R"({"agencies": []})").body,
            R"({"ok": true, "agencies": ["adobe", "shutterstock", "freepik"]})");
  // Valid JSON followed by a NUL byte and more is no JSON.
  EXPECT_EQ(post("/api/agencies", std::string(R"({"agencies": ["adobe"]})") + '\0' + "rest").body,
            R"({"ok": true, "agencies": ["adobe", "shutterstock", "freepik"]})");
  EXPECT_EQ(post("/api/agencies", R"({"agencies": ["freepik", "x", "adobe"]})").body,
            R"({"ok": true, "agencies": ["adobe", "freepik"]})");
  std::ifstream settings(home_ / "tavrelCek" / "settings.json");
  std::string saved((std::istreambuf_iterator<char>(settings)), std::istreambuf_iterator<char>());
  EXPECT_EQ(saved, R"({"agencies": ["adobe", "freepik"]})");
  rows = get("/api/jobs").body;
  EXPECT_EQ(rows.find("shutterstock"), std::string::npos) << rows;
  EXPECT_NE(get("/api/state").body.find(R"("agencies": ["adobe", "freepik"])"), std::string::npos);

  EXPECT_EQ(post("/api/clear").body, R"({"ok": true})");
  EXPECT_EQ(get("/api/jobs").body, R"({"jobs": []})");
  EXPECT_TRUE(inbox().empty());
}

TEST_F(BrowserMode, QuitEndsTheProgramAndLeavesNoInboxCopy) {
  upload("a.ai", "1");
  upload("b.ai", "2");
  wait_done();
  EXPECT_EQ(inbox().size(), 2u);
  EXPECT_TRUE(fs::exists(home_ / "tavrelCek" / "webapp.json"));
  EXPECT_EQ(post("/api/quit").body, R"({"ok": true})");
  EXPECT_EQ(wait_exit(), 0);
  EXPECT_TRUE(inbox().empty());
  EXPECT_FALSE(fs::exists(home_ / "tavrelCek" / "webapp.json"));
}

TEST_F(BrowserMode, ASecondStartHandsOverAndTheChoiceSurvivesARestart) {
  post("/api/agencies", R"({"agencies": ["shutterstock"]})");
  // A second copy finds this one, prints nothing and ends with 0.
  std::string cmd = "HOME='" + home_.string() + "' XDG_CACHE_HOME='" + (home_ / "cache").string() +
                    "' '" + TAVREL_BINARY + "' web --no-browser";
  FILE* p = popen(cmd.c_str(), "r");
  std::string printed;
  char buf[256];
  while (fgets(buf, sizeof buf, p)) printed += buf;
  int st = pclose(p);
  EXPECT_EQ(WEXITSTATUS(st), 0);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(post("/api/quit").body, R"({"ok": true})");
  EXPECT_EQ(wait_exit(), 0);
  start();
  EXPECT_NE(get("/api/state").body.find(R"("agencies": ["shutterstock"])"), std::string::npos);
}

}  // namespace
