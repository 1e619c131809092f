// reveal and the browser opener, with stand-in programs on the search path that record the
// arguments they get.
#include "tavrel_common/localserver/reveal.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/errors.hpp"
#include "support/files.hpp"
#include "tavrel_common/platform/desktop.hpp"
#include "test_support.hpp"

namespace {

namespace ls = tavrel_common::localserver;
using tavrel_test::eventually;
using tavrel_test::TempDir;

class Desktop : public testing::Test {
 protected:
  void SetUp() override {
    bin_ = dir_ / "bin";
    std::filesystem::create_directories(bin_);
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", bin_.c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }

  // A program that writes its arguments, each ended by a NUL, to a log named after it.
  void fake(const std::string& name, int status = 0) {
    auto p = bin_ / name;
    std::ofstream(p) << "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" << (dir_ / name).string()
                     << ".log.$$'\n/bin/mv '" << (dir_ / name).string() << ".log.$$' '"
                     << (dir_ / name).string() << ".log'\nexit " << status << "\n";
    ::chmod(p.c_str(), 0755);
  }
  // The arguments that the program got, once it has run.
  std::optional<std::vector<std::string>> args_of(const std::string& name,
                                                  std::chrono::milliseconds wait) {
    auto log = dir_ / (name + ".log");
    if (!eventually([&] { return std::filesystem::exists(log); }, wait)) return std::nullopt;
    std::string text = support::read_file(log.string());
    std::vector<std::string> args;
    std::string cur;
    for (char c : text) {
      if (c == '\0') {
        args.push_back(cur);
        cur.clear();
      } else {
        cur.push_back(c);
      }
    }
    return args;
  }

  TempDir dir_;
  std::filesystem::path bin_;
  std::string old_path_;
};

std::vector<std::string> show_items_call(const std::string& uri) {
  return {"call",
          "--session",
          "--dest",
          "org.freedesktop.FileManager1",
          "--object-path",
          "/org/freedesktop/FileManager1",
          "--method",
          "org.freedesktop.FileManager1.ShowItems",
          "['" + uri + "']",
          "''"};
}

// How a file is shown: selected through the file-manager interface when its call succeeds; its
// folder opened when the call fails or there is no program to make it.
TEST_F(Desktop, AFileIsShownSelectedOrItsFolderOpens) {
  auto folder = dir_ / "my pics";
  std::filesystem::create_directories(folder);
  auto file = folder / "a b'c,d.png";
  support::write_file_atomic(file.string(), "x");
  const std::string uri = "file://" + dir_.path().string() + "/my%20pics/a%20b%27c%2Cd.png";
  struct Case {
    const char* what;
    std::optional<int> gdbus;  // the call program's exit status; none when there is none
    bool selected;             // the call was made and the folder was not opened
  } cases[] = {
      {"the call succeeds", 0, true},
      {"the call fails", 1, false},
      {"no call program", std::nullopt, false},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(bin_ / "gdbus");
    for (const char* log : {"gdbus.log", "xdg-open.log"}) std::filesystem::remove(dir_ / log);
    if (c.gdbus) fake("gdbus", *c.gdbus);
    fake("xdg-open");
    ls::reveal(file);
    if (c.gdbus) {
      EXPECT_EQ(args_of("gdbus", std::chrono::seconds(10)), show_items_call(uri)) << c.what;
    }
    if (c.selected) {
      EXPECT_EQ(args_of("xdg-open", std::chrono::milliseconds(300)), std::nullopt) << c.what;
    } else {
      EXPECT_EQ(args_of("xdg-open", std::chrono::seconds(10)),
                std::vector<std::string>{folder.string()})
          << c.what;
    }
  }
}

TEST_F(Desktop, AFolderOpensAndAMissingPathIsCreatedFirst) {
  fake("gdbus");
  fake("xdg-open");
  auto missing = dir_ / "gone" / "deeper" / "photo.jpg";
  ls::reveal(missing);
  EXPECT_TRUE(std::filesystem::is_directory(missing));
  EXPECT_EQ(args_of("xdg-open", std::chrono::seconds(10)),
            std::vector<std::string>{missing.string()});
  EXPECT_EQ(args_of("gdbus", std::chrono::milliseconds(300)), std::nullopt);

  std::filesystem::remove(dir_ / "xdg-open.log");
  ls::reveal(dir_ / "gone");
  EXPECT_EQ(args_of("xdg-open", std::chrono::seconds(10)),
            std::vector<std::string>{(dir_ / "gone").string()});
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "gone"), {}), 1);
}

TEST_F(Desktop, FailuresReachTheCaller) {
  // No file manager to start.
  EXPECT_THROW(ls::reveal(dir_ / "f"), support::OSError);
  // A folder that cannot be made: its parent is a file.
  fake("xdg-open");
  support::write_file_atomic((dir_ / "plain").string(), "x");
  EXPECT_THROW(ls::reveal(dir_ / "plain" / "sub"), support::OSError);
}

TEST_F(Desktop, TheBrowserGetsTheAddressAsOneArgumentAndNoSocketOfOurs) {
  auto app = std::make_shared<tavrel_test::TestApp>();
  auto server = ls::Server::create(tavrel_test::handler_of(app));
  // Records the address, then what the program holds open.
  auto p = bin_ / "xdg-open";
  std::ofstream(p) << "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" << (dir_ / "fds").string()
                   << ".$$'\n/bin/ls -l /proc/$$/fd >> '" << (dir_ / "fds").string()
                   << ".$$'\n/bin/mv '" << (dir_ / "fds").string() << ".$$' '"
                   << (dir_ / "xdg-open.log").string() << "'\n";
  ::chmod(p.c_str(), 0755);
  std::string url = "http://127.0.0.1:" + std::to_string(server->port()) + "/?k=a b;c&d";
  tavrel_common::platform::open_url(url);
  auto args = args_of("xdg-open", std::chrono::seconds(10));
  ASSERT_TRUE(args.has_value());
  ASSERT_GE(args->size(), 1u);
  EXPECT_EQ(args->front(), url);
  std::string listing = support::read_file((dir_ / "xdg-open.log").string());
  EXPECT_EQ(listing.find("socket:"), std::string::npos) << listing;
}

// Children of this process that have ended but were never waited for.
int zombies() {
  int n = 0;
  std::string me = std::to_string(::getpid());
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(e.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == me && state == "Z") ++n;
  }
  return n;
}

TEST_F(Desktop, StartedProgramsAreReaped) {
  fake("gdbus", 1);
  fake("xdg-open");
  auto file = dir_ / "x.png";
  support::write_file_atomic(file.string(), "x");
  for (int i = 0; i < 5; ++i) ls::reveal(file);
  ASSERT_TRUE(args_of("xdg-open", std::chrono::seconds(10)).has_value());
  EXPECT_TRUE(eventually([] { return zombies() == 0; }));
}

}  // namespace
