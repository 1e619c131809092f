// The HTTP API of browser mode, over a real socket against the built program.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>

#include "common/http_client.hpp"
#include "support/files.hpp"

// These tests run the built program as a child process and talk to it over real connections to
// 127.0.0.1. The fixture gives each test a home folder, starts the program there and takes the
// port and token of the session from its printed address or its instance record; the request
// helpers then use both. Tests look at the replies and also at what the program leaves on disk. A
// test that needs another start must first post /api/quit and call wait_exit(), then set the
// wrapper or descriptor limit, and then call start(), which replaces the process id, port and
// token.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using testing_support::http;
using testing_support::HttpReply;

// Whether text is n characters, each one of those in the set.
bool all_of_set(std::string_view text, std::size_t n, std::string_view set) {
  return text.size() == n && text.find_first_not_of(set) == std::string_view::npos;
}

constexpr std::string_view HEX = "0123456789abcdef";
// Letters, digits, "-" and "_" need no escaping in a URL, so a token can stand in the query as it
// is.
constexpr std::string_view TOKEN_ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The text between prefix and suffix when text is exactly prefix + it + suffix.
std::optional<std::string_view> between(std::string_view text, std::string_view prefix,
                                        std::string_view suffix) {
  // The length is compared first so that prefix and suffix cannot share characters. For the text
  // "ab" with prefix "ab" and suffix "b" both ends match, but 2 < 3 gives nothing; without that
  // test the length below would wrap around.
  if (text.size() < prefix.size() + suffix.size() || !text.starts_with(prefix) ||
      !text.ends_with(suffix))
    return std::nullopt;
  // The result is a view into the text of the caller, which must stay alive and unchanged while it
  // is used.
  return text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
}

// `tavrelCek web --no-browser` in a home folder of its own.
class BrowserMode : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests apart that run at the same time.
    home_ = fs::temp_directory_path() /
            ("tavrel_web_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
    start();
  }
  void TearDown() override {
    // A test that has already ended the program through wait_exit() leaves -1 here, so no second
    // quit is sent. The folders are removed after the exit, when the program no longer writes to
    // them.
    if (pid_ > 0) {
      http(port_, "POST", "/api/quit", token_header());
      wait_exit();
    }
    fs::remove_all(home_);
    fs::remove_all(fake_bin());
  }

  // The environment of the program: its own home folder, and the stand-in programs of fake_bin()
  // first on the search path.
  std::vector<std::string> environment() const {
    // This is the whole environment of the child: nothing else is passed on from the test process.
    return {"HOME=" + home_.string(), "XDG_CACHE_HOME=" + (home_ / "cache").string(),
            "PATH=" + fake_bin().string() + ":/usr/bin:/bin"};
  }
  // It lies beside the home folder and not inside it, so a test can wipe the home folder without
  // touching it. TearDown() therefore removes it separately.
  fs::path fake_bin() const { return home_.parent_path() / (home_.filename().string() + "_bin"); }

  // Starts `tavrelCek web --no-browser` and reads the session address it prints; with the browser,
  // starts `tavrelCek web` and reads the address from the instance record.
  void start(bool browser = false) {
    int out[2];
    // A failed assertion leaves just this function. From SetUp() that keeps the test body from
    // running, but a test that calls start() itself carries on after it.
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The actions run in this order in the child: input from /dev/null, output into the pipe, then
    // the read end closed. Error output still goes where that of the tests goes.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<std::string> env_s = environment();
    std::vector<char*> env;
    // The pointers lead into env_s, so that vector must neither grow nor go away before the
    // program is started.
    for (auto& e : env_s) env.push_back(e.data());
    env.push_back(nullptr);
    // The program, or a wrapper (given as its path and arguments) that ends by running it.
    std::vector<std::string> args = wrapper_;
    // The program and its arguments go after the wrapper, which receives them as its own last
    // arguments. With no wrapper the program path is argv[0]; it has to be a path, since
    // posix_spawn() does not search PATH.
    args.insert(args.end(), {TAVREL_BINARY, "web"});
    if (!browser) args.push_back("--no-browser");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawn() has no setting for resource limits, so a start under a limit takes the fork
    // branch.
    if (file_limit_.rlim_max == 0) {
      ASSERT_EQ(posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), env.data()), 0);
    } else {
      // Started under the descriptor limit that the test gives it.
      pid_ = fork();
      ASSERT_GE(pid_, 0);
      // The strings and pointer lists were built before the fork, so the child makes nothing but
      // system calls until execve(). It repeats by hand what the file actions do in the other
      // branch.
      if (pid_ == 0) {
        // A limit set here stays in force across execve(), while the test process keeps its own.
        setrlimit(RLIMIT_NOFILE, &file_limit_);
        int nul = open("/dev/null", O_RDONLY);
        dup2(nul, 0);
        dup2(out[1], 1);
        close(out[0]);
        execve(argv[0], argv.data(), env.data());
        // Reached when execve() failed. _exit() ends the copy without running the exit handlers of
        // the test program or flushing its buffers a second time.
        _exit(127);
      }
    }
    posix_spawn_file_actions_destroy(&fa);
    // With this copy of the write end open, a program that died early would never show as end of
    // file, and the read loop below would sit out its timeout.
    close(out[1]);
    // The read end stays open while the program runs, because writing to a pipe without a reader
    // would fail or end it by SIGPIPE.
    out_fd_ = out[0];
    if (browser) {
      nlohmann::json record;
      // Up to 500 tries 20 ms apart, about ten seconds. A record that does not parse yet throws
      // and is tried again; the first one that parses ends the loop.
      for (int i = 0; i < 500 && record.is_null(); ++i) {
        try {
          record = nlohmann::json::parse(
              support::read_file((home_ / "tavrelCek" / "webapp.json").string()));
        } catch (...) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      }
      ASSERT_TRUE(record.is_object());
      port_ = record["port"].get<int>();
      token_ = record["token"].get<std::string>();
      return;
    }
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    // The ten seconds apply to each wait for output, not to the whole loop. On a timeout, an error
    // or end of file the line stays incomplete and fails the check below with its text shown.
    while (line.find('\n') == std::string::npos && poll(&p, 1, 10000) > 0) {
      char buf[256];
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
    // The session address: "http://127.0.0.1:PORT/?k=TOKEN" on one line.
    auto rest = between(line, "http://127.0.0.1:", "\n");
    ASSERT_TRUE(rest) << line;
    auto cut = rest->find("/?k=");
    ASSERT_NE(cut, std::string_view::npos) << line;
    // For "8000/?k=abc" the cut is at 4: the port is the first four characters and the token
    // starts at 8, after the four characters of "/?k=".
    std::string_view port = rest->substr(0, cut), token = rest->substr(cut + 4);
    // At most five digits, so the conversion below cannot overflow or throw.
    ASSERT_TRUE(!port.empty() && port.size() <= 5 &&
                port.find_first_not_of("0123456789") == std::string_view::npos)
        << line;
    ASSERT_TRUE(all_of_set(token, 32, TOKEN_ALPHABET)) << line;
    port_ = std::stoi(std::string(port));
    token_ = std::string(token);
  }

  // Returns the exit code, -1 when a signal ended the program, or -2 when it was still running
  // after about ten seconds (200 times 50 ms) and had to be killed. In each case the child is
  // reaped and pid_ becomes -1, which tells TearDown() that nothing is left to stop.
  int wait_exit() {
    int st = 0;
    for (int i = 0; i < 200; ++i) {
      // With WNOHANG the call returns 0 while the child is still running, so the loop can give up
      // after a while.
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

  // The line carries its own line end, so further header lines can be appended directly; the extra
  // text given to post() must be whole lines too.
  std::string token_header() const { return "X-Tavrel-Token: " + token_ + "\r\n"; }
  HttpReply get(const std::string& target) { return http(port_, "GET", target, token_header()); }
  HttpReply post(const std::string& target, const std::string& body = "",
                 const std::string& extra = "") {
    return http(port_, "POST", target, token_header() + extra, body);
  }
  // The name goes into the query as given, so the caller escapes it, as in "Logo%20Final.ai". A
  // failed upload is recorded without ending the test and returns an empty id.
  std::string upload(const std::string& name, const std::string& bytes) {
    HttpReply r = post("/api/upload?name=" + name, bytes);
    EXPECT_EQ(r.status, 200) << r.body;
    auto id = between(r.body, R"({"ok": true, "id": ")", R"("})");
    EXPECT_TRUE(id && all_of_set(*id, 12, HEX)) << r.body;
    return id ? std::string(*id) : "";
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
      // A finished row that shows its result has a "kind", so the two counts agree once the
      // results are in. Failed rows add to neither, and an empty list passes at once with 0 on
      // both sides.
      if (!count(rows, "\"queued\"") && !count(rows, "\"running\"") &&
          count(rows, "\"status\": \"done\"") == count(rows, "\"kind\": "))
        return rows;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // This text contains no row, so a search for an expected row in it fails and prints the
    // reason.
    return "timeout";
  }
  std::vector<std::string> inbox() const {
    std::vector<std::string> names;
    fs::path dir = home_ / "cache" / "tavrelCek" / "inbox";
    // A missing folder gives the same empty list as an empty one, so a test for "nothing stored"
    // holds in both cases.
    if (fs::exists(dir))
      for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    return names;
  }

  fs::path home_;
  std::vector<std::string> wrapper_;
  rlimit file_limit_{0, 0};  // none given when 0
  // The child that has not been reaped yet, or -1 when there is none.
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int port_ = 0;
  std::string token_;
};

void expect_error(const HttpReply& r, int status, const std::string& message) {
  EXPECT_EQ(r.status, status) << r.raw.substr(0, 200);
  // The message is put between the quotes as it is, without JSON escaping, so it must not contain
  // quotes or backslashes.
  EXPECT_EQ(r.body, R"({"ok": false, "message": ")" + message + R"("})");
  EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
}

TEST_F(BrowserMode, PageIconAndTheRefusalsOfEveryRequest) {
  // The page and its icon are served without a token; the browser needs them before any script can
  // send one.
  HttpReply page = http(port_, "GET", "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page.header("Content-Security-Policy").find("default-src 'self'"), std::string::npos);
  EXPECT_EQ(http(port_, "GET", "/index.html").body, page.body);
  HttpReply icon = http(port_, "GET", "/favicon.svg");
  EXPECT_EQ(icon.status, 200);
  EXPECT_EQ(icon.header("Content-Type"), "image/svg+xml");

  // Sent as raw text so that the test can choose the Host line itself.
  expect_error(testing_support::http_raw(port_, "GET / HTTP/1.0\r\nHost: evil.example:80\r\n\r\n"),
               400, "Alamat tidak dikenal.");
  expect_error(http(port_, "GET", "/other"), 404, "Tidak ada.");
  expect_error(http(port_, "GET", "/api/state"), 403,
               "Sesi tidak dikenal. Buka tavrelCek dari ikonnya.");
  // A wrong token gets the same answer as a missing one.
  expect_error(http(port_, "GET", "/api/state", "X-Tavrel-Token: wrong\r\n"), 403,
               "Sesi tidak dikenal. Buka tavrelCek dari ikonnya.");
  EXPECT_EQ(http(port_, "GET", "/api/state?k=" + token_).status, 200);
  expect_error(get("/api/nothing"), 404, "Tidak ada.");
  expect_error(post("/api/nothing"), 404, "Tidak ada.");
  // A valid token does not help a request whose Origin is another site; below, the program's own
  // address as Origin is accepted.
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
  // A method the program does not serve gets 501, even with a valid token and a known path.
  HttpReply del = http(port_, "DELETE", "/api/jobs", token_header());
  EXPECT_EQ(del.status, 501);
}

TEST_F(BrowserMode, UploadsAreRefusedByNameAndSize) {
  // With no name, or with an empty one as in the next request, the message calls the upload
  // "file", which has no supported suffix.
  expect_error(post("/api/upload", "abc"), 415,
               "file: format ini tidak diperiksa. Gunakan JPG, PNG, TIFF, SVG atau EPS.");
  expect_error(post("/api/upload?name=", "abc"), 415,
               "file: format ini tidak diperiksa. Gunakan JPG, PNG, TIFF, SVG atau EPS.");
  // A supported suffix alone is not enough: ".jpg" has nothing before the dot and "photo." nothing
  // after it.
  for (const char* name : {".jpg", "photo.", "notes.txt"})
    expect_error(
        post(std::string("/api/upload?name=") + name, "abc"), 415,
        std::string(name) + ": format ini tidak diperiksa. Gunakan JPG, PNG, TIFF, SVG atau EPS.");
  // The name is accepted here, so the empty body decides the answer.
  expect_error(post("/api/upload?name=a.jpg", ""), 413,
               "a.jpg: file kosong atau lebih besar dari 300 MB.");
  expect_error(http(port_, "POST", "/api/upload?name=a.jpg", token_header(), "", false), 413,
               "a.jpg: file kosong atau lebih besar dari 300 MB.");
  // Only the head is sent: a body above the limit is refused without being read.
  HttpReply big = testing_support::http_raw(
      port_, "POST /api/upload?name=big.jpg HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                 "\r\n" + token_header() + "Content-Length: 314572801\r\n\r\n");
  // 300 MB is counted as 300 * 1024 * 1024 = 314572800 bytes, and the announced length is one
  // more.
  expect_error(big, 413, "big.jpg: file kosong atau lebih besar dari 300 MB.");
  // A negative length gets the same refusal as one that is too large.
  HttpReply bad = testing_support::http_raw(
      port_, "POST /api/upload?name=x.jpg HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                 "\r\n" + token_header() + "Content-Length: -1\r\n\r\n");
  expect_error(bad, 413, "x.jpg: file kosong atau lebih besar dari 300 MB.");
  EXPECT_TRUE(inbox().empty());
}

TEST_F(BrowserMode, AnUploadThatCannotBeStoredIsAnsweredAndLeavesNothing) {
  // The inbox cannot be made: a file stands where its folder should be.
  fs::create_directories(home_ / "cache");
  // A regular file takes the place of a parent folder, so creating the inbox below it fails even
  // for a user who may write anywhere.
  std::ofstream(home_ / "cache" / "tavrelCek") << "x";
  std::string inbox_dir = (home_ / "cache" / "tavrelCek" / "inbox").string();
  expect_error(post("/api/upload?name=foto.jpg", "bytes"), 500,
               "foto.jpg: file tidak bisa disimpan ke folder " + inbox_dir +
                   ". Pastikan folder itu ada dan bisa ditulis, lalu coba lagi.");
  fs::remove(home_ / "cache" / "tavrelCek");
  // The same running program stores the next upload once the obstacle is gone, so the earlier
  // failure is not remembered.
  upload("foto.jpg", "bytes");
  EXPECT_EQ(inbox().size(), 1u);
}

TEST_F(BrowserMode, AnUploadOnAFullDiskIsAnsweredAndLeavesNothing) {
  // The program in a mount namespace of its own, its cache folder a small file system.
  if (std::system("unshare -rm true 2>/dev/null") != 0)
    GTEST_SKIP() << "no mount namespace for an unprivileged user here";
  // The program from SetUp() has to end first, since start() overwrites pid_ and the old process
  // could no longer be stopped or reaped.
  post("/api/quit");
  wait_exit();
  // The folder must exist, because the small file system is mounted on it.
  fs::create_directories(home_ / "cache");
  // In the shell script "$0" is the cache folder, the last entry here, and "$@" is the program
  // with its arguments as start() appends them. Root inside the new user namespace may mount
  // there. Each step replaces the process by exec, so pid_ ends up as the id of the program
  // itself.
  wrapper_ = {"/usr/bin/unshare",
              "-rm",
              "/bin/sh",
              "-c",
              "mount -t tmpfs -o size=256k tmpfs \"$0\" && exec \"$@\"",
              (home_ / "cache").string()};
  start();
  std::string small = upload("kecil.jpg", std::string(1000, 'k'));
  EXPECT_FALSE(small.empty());
  // 600000 bytes cannot fit into 256k, which is 262144 bytes, while the 1000 bytes before did.
  expect_error(post("/api/upload?name=besar.jpg", std::string(600000, 'b')), 507,
               "besar.jpg: file tidak bisa disimpan karena disk penuh. Kosongkan sebagian ruang "
               "disk, lalu coba lagi.");
  // Only the copy that was stored, seen from inside the namespace.
  EXPECT_NE(get("/api/jobs").body.find("kecil.jpg"), std::string::npos);
  EXPECT_EQ(get("/api/jobs").body.find("besar.jpg"), std::string::npos);
  std::string listing;
  // The mount exists just in the namespace of the program, so inbox() would look at the folder
  // underneath it. The listing is therefore made by a process that enters the namespaces of pid_.
  FILE* p = popen(("nsenter -t " + std::to_string(pid_) + " -U -m --preserve-credentials ls -a '" +
                   (home_ / "cache" / "tavrelCek" / "inbox").string() + "'")
                      .c_str(),
                  "r");
  char buf[256];
  while (p && fgets(buf, sizeof buf, p)) listing += buf;
  if (p) pclose(p);
  EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 3) << listing;  // ".", ".." and one
}

// A connection to 127.0.0.1:port that has sent nothing; -1 when it could not be made.
int idle_connection(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The kernel completes the connection before the program accepts it, so success does not show
  // that the program has seen it yet.
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// The soft and hard limits on open descriptors of a running process.
std::pair<std::string, std::string> file_limits_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(in, line);) {
    // Picks the line by its first 14 characters, "Max open files"; the next two words are the soft
    // and the hard limit. They stay text because a limit may read "unlimited".
    if (line.rfind("Max open files", 0) != 0) continue;
    std::istringstream words(line.substr(14));
    std::string soft, hard;
    words >> soft >> hard;
    return {soft, hard};
  }
  return {};
}

TEST_F(BrowserMode, StartUpRaisesTheSoftDescriptorLimitToTheHardOne) {
  rlimit mine{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &mine), 0);
  // The hard limit must be clearly above the 256 used below, and it must be a number to compare
  // with the text from /proc.
  if (mine.rlim_max < 512 || mine.rlim_max == RLIM_INFINITY) GTEST_SKIP() << "hard limit too low";
  post("/api/quit");
  wait_exit();
  // A hard limit other than 0 makes start() take the branch that applies it. The program begins
  // with 256, so a higher soft limit afterwards is its own doing.
  file_limit_ = {256, mine.rlim_max};
  start();
  EXPECT_EQ(file_limits_of(pid_),
            std::make_pair(std::to_string(mine.rlim_max), std::to_string(mine.rlim_max)));
}

TEST_F(BrowserMode, UnderALowDescriptorLimitIdleConnectionsMakeRoomAndUploadsComeThrough) {
  // This process holds the other ends: it needs more descriptors than the program may have.
  rlimit mine{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &mine), 0);
  // The test holds 20 uploads and up to 1000 idle connections at once, besides its other
  // descriptors.
  if (mine.rlim_max != RLIM_INFINITY && mine.rlim_max < 1200) GTEST_SKIP() << "hard limit too low";
  rlimit raised = mine;
  raised.rlim_cur = mine.rlim_max == RLIM_INFINITY ? 4096 : std::min<rlim_t>(mine.rlim_max, 4096);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
  post("/api/quit");
  wait_exit();
  // The hard limit is 128 as well, so raising the soft one at start-up cannot help and the program
  // has to make room by itself.
  file_limit_ = {128, 128};
  start();
  ASSERT_EQ(file_limits_of(pid_), std::make_pair(std::string("128"), std::string("128")));

  // Uploads whose heads have come and whose bodies are still on the way.
  std::vector<int> uploads;
  const std::string body(400, 'u');
  for (int i = 0; i < 20; ++i) {
    int fd = idle_connection(port_);
    ASSERT_GE(fd, 0);
    // The head announces 400 bytes but just the first 100 follow, so the program has to keep
    // waiting for the other 300.
    std::string head = "POST /api/upload?name=u" + std::to_string(i) +
                       ".ai HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n" +
                       token_header() + "Content-Length: 400\r\n\r\n" + body.substr(0, 100);
    // MSG_NOSIGNAL turns a connection closed by the other side into an error value; otherwise
    // SIGPIPE would end the whole test process.
    ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(head.size()));
    uploads.push_back(fd);
  }
  // Gives the program time to accept these connections and read their heads, so that they count as
  // uploads before the idle ones arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Far more idle connections than the program has descriptors.
  std::vector<int> idle;
  for (int i = 0; i < 1000; ++i) {
    int fd = idle_connection(port_);
    if (fd >= 0) idle.push_back(fd);
  }
  // Single failed connections are tolerated, but more than 900 must stand for the pressure to be
  // real: about seven times the 128 descriptors.
  EXPECT_GT(idle.size(), 900u);
  // A real request is answered long before an idle connection would time out (30 s).
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(get("/api/ping").body, R"({"ok": true})");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  // The uploads in flight were not dropped to make that room.
  for (int fd : uploads) {
    // The rest of the body, from offset 100 on; 100 + 300 makes the announced 400.
    ASSERT_EQ(::send(fd, body.data() + 100, 300, MSG_NOSIGNAL), 300);
    ::shutdown(fd, SHUT_WR);
    std::string reply;
    char buf[4096];
    timeval limit{20, 0};
    // If no reply comes within 20 seconds, recv() fails and the loop ends, so a dropped upload
    // shows as a failed check and not as a hang.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
      reply.append(buf, static_cast<size_t>(n));
    EXPECT_EQ(reply.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << reply;
    ::close(fd);
  }
  for (int fd : idle) ::close(fd);
  std::string rows = wait_done();
  size_t jobs = 0;
  for (size_t p = rows.find("\"id\": "); p != std::string::npos; p = rows.find("\"id\": ", p + 1))
    ++jobs;
  // One job for each of the 20 uploads: none was lost and none was stored twice.
  EXPECT_EQ(jobs, 20u);
  // The limit belongs to the whole test process, so it is put back for the tests that run after
  // this one.
  setrlimit(RLIMIT_NOFILE, &mine);
}

TEST_F(BrowserMode, AnUploadOfExactlyTheLimitIsAccepted) {
  // One byte less than the length refused in the test of names and sizes, so the two together fix
  // the limit exactly.
  std::string id = upload("besar.ai", std::string(314572800, '\0'));
  std::string rows = wait_done();
  EXPECT_NE(rows.find(R"("name": "besar.ai", "status": "done")"), std::string::npos)
      << rows.substr(0, 300);
  EXPECT_NE(get("/api/result/" + id).body.find(R"("bytes": 314572800)"), std::string::npos);
}

TEST_F(BrowserMode, AnUploadStaysInsideTheInboxUnderARandomName) {
  // Decoded, the name is "../../x.JPG". The row shows its last part, while the stored file gets 32
  // random hex digits and the suffix in lower case.
  std::string id = upload("..%2F..%2Fx.JPG", "not an image");
  std::string rows = wait_done();
  EXPECT_NE(rows.find(R"("name": "x.JPG", "status": "failed", "message": "Tidak bisa diperiksa: )"),
            std::string::npos)
      << rows;
  auto names = inbox();
  ASSERT_EQ(names.size(), 1u);
  auto stem = between(names[0], "", ".jpg");
  EXPECT_TRUE(stem && all_of_set(*stem, 32, HEX)) << names[0];
  // From the inbox, two steps up lead to the cache folder, where the file would land if the name
  // were used as a path; the home folder is checked as well.
  EXPECT_FALSE(fs::exists(home_ / "cache" / "x.JPG"));
  EXPECT_FALSE(fs::exists(home_ / "x.JPG"));

  // The job is known but has failed, so the message differs from the "Tidak ada." that an unknown
  // id gets.
  expect_error(get("/api/result/" + id), 404, "Belum selesai.");
  HttpReply file = get("/api/file/" + id);
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.body, "not an image");
  // The type follows the suffix of the name and not the content, which here is plain text.
  EXPECT_EQ(file.header("Content-Type"), "image/jpeg");
  // Whatever a dropped file holds, opened as a document it runs nothing.
  const std::string policy =
      "sandbox; default-src 'none'; img-src data:; style-src 'unsafe-inline'";
  EXPECT_EQ(file.header("Content-Security-Policy"), policy);
  EXPECT_EQ(file.header("X-Content-Type-Options"), "nosniff");
  // The policy is sent even when no such file exists, while the JSON route below carries none.
  EXPECT_EQ(get("/api/file/000000000000").header("Content-Security-Policy"), policy);
  EXPECT_EQ(get("/api/result/" + id).header("Content-Security-Policy"), "");

  std::string upper = id;
  // toupper() is undefined for negative values, which a plain char may hold, hence the cast.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& bad :
       {"/api/result/" + upper, "/api/result/" + id.substr(0, 11), "/api/result/" + id + "0",
        "/api/result/" + id + "/", std::string("/api/file/000000000000")})
    expect_error(get(bad), 404, "Tidak ada.");
  expect_error(post("/api/forget/" + id + "/"), 404, "Tidak ada.");

  // Forgetting an uploaded job also deletes its copy in the inbox, and the id is unknown from then
  // on.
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
  // rfind() with position 0 tests the start of the text. The three bytes of "xyz" appear as
  // "bytes": 3.
  EXPECT_EQ(
      result.body.rfind(
          R"({"facts": {"kind": "ai", "format": "AI", "bytes": 3}, "agencies": {"adobe": )", 0),
      0u)
      << result.body;

  HttpReply csv = get("/api/report.csv");
  EXPECT_EQ(csv.header("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_EQ(csv.header("Content-Disposition"), "attachment; filename=\"laporan-tavrelCek.csv\"");
  // The file starts with the UTF-8 byte order mark. The literal is split after it because the "f"
  // of "file" is a hex digit and would otherwise be read as part of the last escape.
  EXPECT_EQ(csv.body.rfind("\xEF\xBB\xBF"
                           "file,agensi,hasil,status,pemeriksaan,alasan,cara memperbaiki\r\n",
                           0),
            0u);
  // HEAD must announce the length that GET delivers and send no body.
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
  // The unknown name "x" is dropped, and the rest comes back in the program's own order, adobe
  // before freepik, whatever order was sent.
  EXPECT_EQ(post("/api/agencies", R"({"agencies": ["freepik", "x", "adobe"]})").body,
            R"({"ok": true, "agencies": ["adobe", "freepik"]})");
  // Read directly after the reply, so the choice has to be on disk by the time the request is
  // answered.
  std::ifstream settings(home_ / "tavrelCek" / "settings.json");
  std::string saved((std::istreambuf_iterator<char>(settings)), std::istreambuf_iterator<char>());
  EXPECT_EQ(saved, R"({"agencies": ["adobe", "freepik"]})");
  // The job finished before the choice changed, yet its row no longer names the agency that was
  // left out.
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
  // The instance record exists while the program runs, which makes its absence at the end
  // meaningful.
  EXPECT_TRUE(fs::exists(home_ / "tavrelCek" / "webapp.json"));
  EXPECT_EQ(post("/api/quit").body, R"({"ok": true})");
  // The reply to quit can arrive before the program has cleaned up, so the files are checked after
  // the process has ended.
  EXPECT_EQ(wait_exit(), 0);
  EXPECT_TRUE(inbox().empty());
  EXPECT_FALSE(fs::exists(home_ / "tavrelCek" / "webapp.json"));
}

TEST_F(BrowserMode, ASecondStartHandsOverAndTheChoiceSurvivesARestart) {
  post("/api/agencies", R"({"agencies": ["shutterstock"]})");
  // A second copy finds this one, prints nothing and ends with 0.
  std::string cmd = "HOME='" + home_.string() + "' XDG_CACHE_HOME='" + (home_ / "cache").string() +
                    "' '" + TAVREL_BINARY + "' web --no-browser";
  // The command uses the same home and cache folder as the running copy, which is how the second
  // one can find it.
  FILE* p = popen(cmd.c_str(), "r");
  std::string printed;
  char buf[256];
  while (fgets(buf, sizeof buf, p)) printed += buf;
  int st = pclose(p);
  EXPECT_EQ(WEXITSTATUS(st), 0);
  EXPECT_EQ(printed, "");
  // The first copy still answers on its old port with its old token, so the second start did not
  // replace it.
  EXPECT_EQ(post("/api/quit").body, R"({"ok": true})");
  EXPECT_EQ(wait_exit(), 0);
  // This is a new process in the same home folder. start() reads its new port and token, so the
  // choice seen below can only come from what was saved.
  start();
  EXPECT_NE(get("/api/state").body.find(R"("agencies": ["shutterstock"])"), std::string::npos);
}

// Every argument list that a stand-in program on the search path was started with, one list per
// start: the program writes its arguments, each ended by a NUL, to a file of its own.
void write_fake(const fs::path& bin, const std::string& name) {
  fs::create_directories(bin);
  auto p = bin / name;
  // Inside the script $$ is the process id of that start. It stands outside the single quotes so
  // that the shell expands it.
  std::string base = "'" + (bin / name).string() + ".'$$";  // one file per start
  // The list is written under ".tmp" and then renamed to ".args". A rename within a folder is
  // atomic, so started_with() never reads a half-written list.
  std::ofstream(p) << "#!/bin/sh\nprintf '%s\\0' \"$@\" > " << base << "'.tmp'\n/bin/mv " << base
                   << "'.tmp' " << base << "'.args'\n";
  ::chmod(p.c_str(), 0755);
}

bool eventually(const std::function<bool()>& cond) {
  for (int i = 0; i < 500; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last look after the final sleep; in all the condition gets about ten seconds.
  return cond();
}

std::vector<std::vector<std::string>> started_with(const fs::path& bin, const std::string& name) {
  std::vector<std::vector<std::string>> all;
  for (const auto& e : fs::directory_iterator(bin)) {
    std::string f = e.path().filename().string();
    // Skips the script itself, which has no dot after its name, and lists that are still being
    // written as ".tmp".
    if (f.rfind(name + ".", 0) != 0 || e.path().extension() != ".args") continue;
    // Begins with one empty argument, and each NUL opens the next. "a", NUL, "b", NUL gives "a",
    // "b" and an empty one, which pop_back() removes below.
    std::vector<std::string> args(1);
    for (char c : support::read_file(e.path().string())) {
      if (c == '\0')
        args.emplace_back();
      else
        args.back().push_back(c);
    }
    args.pop_back();
    all.push_back(args);
  }
  return all;
}

fs::perms mode_of(const fs::path& p) {
  // Keeps the nine permission bits for owner, group and others, so set-id and sticky bits do not
  // disturb the comparison.
  return fs::status(p).permissions() & fs::perms::all;
}

TEST_F(BrowserMode, WhatItWritesIsTheUsersAloneAndNoArgumentListCarriesTheToken) {
  post("/api/quit");
  wait_exit();
  // The program from SetUp() has already written here. Wiping the folder makes the new start
  // create its files and folders again under the mask set below.
  fs::remove_all(home_);
  fs::create_directories(home_);
  // Must be in place before the start, since the program looks for the browser opener on its
  // search path while starting.
  write_fake(fake_bin(), "xdg-open");
  // With nothing masked, the modes are the ones the program asks for.
  mode_t old_mask = ::umask(0);
  // The child inherits the mask at the moment it is created, so restoring it afterwards in the
  // test process does not change the program's.
  start(true);
  ::umask(old_mask);
  ASSERT_GT(pid_, 0);

  std::string id = upload("foto.jpg", "not an image");
  wait_done();
  // Changing the choice makes the program write settings.json, whose mode is checked below.
  post("/api/agencies", R"({"agencies": ["adobe"]})");
  fs::path product = home_ / "tavrelCek";
  fs::path inbox_dir = home_ / "cache" / "tavrelCek" / "inbox";
  const auto dir_mode = fs::perms::owner_all;
  const auto file_mode = fs::perms::owner_read | fs::perms::owner_write;
  // The home folder itself is not in the list, because the test made it and not the program.
  for (const fs::path& d : {product, home_ / "cache", home_ / "cache" / "tavrelCek", inbox_dir})
    EXPECT_EQ(mode_of(d), dir_mode) << d;
  for (const char* f : {"webapp.json", "settings.json", "webapp.html"})
    EXPECT_EQ(mode_of(product / f), file_mode) << f;
  ASSERT_EQ(inbox().size(), 1u);
  EXPECT_EQ(mode_of(inbox_dir / inbox().front()), file_mode);

  // The browser is opened on the page, which forwards to the session address.
  ASSERT_TRUE(eventually([&] { return !started_with(fake_bin(), "xdg-open").empty(); }));
  std::string page_url = "file://" + (product / "webapp.html").string();
  EXPECT_EQ(started_with(fake_bin(), "xdg-open"),
            (std::vector<std::vector<std::string>>{{page_url}}));
  std::string session = "http://127.0.0.1:" + std::to_string(port_) + "/?k=" + token_;
  // The closing quote in the search shows that the address ends right after the token.
  EXPECT_NE(support::read_file((product / "webapp.html").string()).find("url=" + session + "\""),
            std::string::npos);

  // A second start hands over to this copy the same way.
  std::vector<std::string> env_s = environment();
  std::vector<char*> env;
  for (auto& e : env_s) env.push_back(e.data());
  env.push_back(nullptr);
  std::string bin = TAVREL_BINARY;
  char a0[] = "tavrelCek";
  // Started by its bare name, with neither "web" nor other arguments; it must still find the
  // running copy and open the page.
  char* argv[] = {a0, nullptr};
  pid_t second = -1;
  ASSERT_EQ(posix_spawn(&second, bin.c_str(), nullptr, nullptr, argv, env.data()), 0);
  int st = 0;
  ASSERT_EQ(waitpid(second, &st, 0), second);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  ASSERT_TRUE(eventually([&] { return started_with(fake_bin(), "xdg-open").size() == 2; }));
  // Other users of a machine can commonly read the arguments of a process, so the token may stand
  // in the page file, which is the owner's alone, but not here.
  for (const auto& args : started_with(fake_bin(), "xdg-open")) {
    EXPECT_EQ(args, std::vector<std::string>{page_url});
    for (const auto& a : args) EXPECT_EQ(a.find(token_), std::string::npos) << a;
  }

  EXPECT_EQ(post("/api/quit").body, R"({"ok": true})");
  EXPECT_EQ(wait_exit(), 0);
  // The page holds the session token, so it has to go together with the instance record when the
  // program ends.
  EXPECT_FALSE(fs::exists(product / "webapp.html"));
  EXPECT_FALSE(fs::exists(product / "webapp.json"));
}

}  // namespace
