// The Tcl/Tk pickers: at once empty without a display or without a loadable toolkit; on a virtual
// display, a dialog on its own thread under a hidden topmost root, answered by a script.
#include "tavrel_common/localserver/pickers.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "test_support.hpp"

extern char** environ;

// Tcl and Tk (with their X11 and font libraries) keep some memory of every thread that showed
// a dialog until the process ends.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libtcl8.6.so\nleak:libtk8.6.so\nleak:libX11.so\nleak:libXft.so\nleak:libfontconfig."
         "so\n";
}

namespace {

namespace ls = tavrel_common::localserver;
using tavrel_test::TempDir;

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out(1);
  for (char c : s) {
    if (c == sep)
      out.emplace_back();
    else
      out.back().push_back(c);
  }
  return out;
}

TEST(Pickers, WithoutADisplayTheyAnswerAtOnce) {
  for (const char* display : {static_cast<const char*>(nullptr), ":4093", "nonsense"}) {
    if (display)
      ::setenv("DISPLAY", display, 1);
    else
      ::unsetenv("DISPLAY");
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ls::ask_directory("Pilih folder yang akan diperiksa", ""), "");
    EXPECT_EQ(ls::ask_open_files("Pilih file", "", {"*.png", "*.jpg"}), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  }
}

TEST(Pickers, ToolkitLoadFailuresSayWhatFailed) {
  EXPECT_NO_THROW(ls::detail::load_toolkit(ls::detail::tcl_library, ls::detail::tk_library));
  struct Case {
    const char* tcl;
    const char* tk;
    const char* reason;
  };
  const Case cases[] = {
      {"libtavrel-no-such-tcl.so", ls::detail::tk_library, "libtavrel-no-such-tcl.so"},
      {ls::detail::tcl_library, "libtavrel-no-such-tk.so", "libtavrel-no-such-tk.so"},
      // Libraries that load but are not Tcl or Tk.
      {"libc.so.6", ls::detail::tk_library, "Tcl_FindExecutable"},
      {ls::detail::tcl_library, "libc.so.6", "Tk_Init"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tcl) + " + " + c.tk);
    try {
      ls::detail::load_toolkit(c.tcl, c.tk);
      ADD_FAILURE() << "loaded";
    } catch (const std::exception& e) {
      std::string what = e.what();
      EXPECT_EQ(what.rfind("Tcl/Tk tidak bisa dimuat: ", 0), 0u) << what;
      EXPECT_NE(what.find(c.reason), std::string::npos) << what;
    }
  }
}

// Run in a process of its own by VirtualDisplay.WithoutALoadableTkThePickersAnswerAsFailed.
TEST(PickersChild, AnswerAsFailedWhenTkCannotBeLoaded) {
  if (!std::getenv("TAVREL_PICKERS_CHILD")) GTEST_SKIP() << "only run in a process of its own";
  EXPECT_EQ(ls::detail::ask_directory("t", "", "after 300 {set ::tk::Priv(selectFilePath) /one}"),
            "");
  EXPECT_EQ(ls::detail::ask_open_files("t", "", {"*.png"},
                                       "after 300 {set ::tk::Priv(selectFilePath) {/a.png}}"),
            std::nullopt);
  // A later picker tries again, and fails the same way.
  EXPECT_EQ(ls::detail::ask_open_files("t", "", {"*.png"},
                                       "after 300 {set ::tk::Priv(selectFilePath) {/a.png}}"),
            std::nullopt);
}

// A virtual X display for the tests that open real dialogs.
class VirtualDisplay : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args = {"Xvfb", "-displayfd", fd,  "-nolisten",
                                     "tcp",  "-screen",    "0", "800x600x24"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = ::posix_spawnp(&xvfb_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
      ::close(fds[0]);
      xvfb_ = -1;
      return;
    }
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  static void TearDownTestSuite() {
    if (xvfb_ > 0) {
      ::kill(xvfb_, SIGTERM);
      ::waitpid(xvfb_, nullptr, 0);
    }
  }
  void SetUp() override {
    if (display_.empty()) GTEST_SKIP() << "no Xvfb to open dialogs on";
    ::setenv("DISPLAY", display_.c_str(), 1);
  }

  static inline pid_t xvfb_ = -1;
  static inline std::string display_;
};

// Answers the dialog 300 ms after it opens with what it shows: its title, the root window's
// state, its starting folder. (Without a window manager, Tk does not report the root's topmost
// attribute back, so that is not looked at.)
const char* describe_folder_dialog =
    "after 300 {set ::tk::Priv(selectFilePath) [join [list [wm title .__tk_choosedir] "
    "[wm state .] $::tk::dialog::file::__tk_choosedir(selectPath)] |]}";

TEST_F(VirtualDisplay, FolderDialogUnderAHiddenTopmostRoot) {
  TempDir start;
  auto answer = split(
      ls::detail::ask_directory("Pilih folder", start.path().string(), describe_folder_dialog),
      '|');
  ASSERT_EQ(answer.size(), 3u);
  EXPECT_EQ(answer[0], "Pilih folder");
  EXPECT_EQ(answer[1], "withdrawn");
  EXPECT_EQ(answer[2], start.path().string());
}

TEST_F(VirtualDisplay, FolderDialogCancelledOrChosen) {
  EXPECT_EQ(ls::detail::ask_directory("t", "", "after 300 {set ::tk::Priv(selectFilePath) {}}"),
            "");
  TempDir chosen;
  // Pressing OK with a folder typed in: the dialog's own check for an existing folder runs.
  std::string ok = "after 300 {::tk::dialog::file::chooseDir::Done .__tk_choosedir {" +
                   chosen.path().string() + "}}";
  EXPECT_EQ(ls::detail::ask_directory("t", "", ok), chosen.path().string());
}

TEST_F(VirtualDisplay, TitlesAndPathsAreNeverReadAsScript) {
  std::string title = "[exit 3] {unbalanced $x \\";
  auto answer = split(ls::detail::ask_directory(title, "", describe_folder_dialog), '|');
  ASSERT_FALSE(answer.empty());
  EXPECT_EQ(answer[0], title);
}

TEST_F(VirtualDisplay, FileDialogOffersThePatternsAndGivesAList) {
  TempDir start;
  std::string script =
      "after 300 {upvar #0 ::tk::dialog::file::__tk_filedialog d; "
      "set ::tk::Priv(selectFilePath) [list [wm title .__tk_filedialog] [wm state .] "
      "$d(selectPath) $d(-filetypes) {/a b/c.png}]}";
  auto got =
      ls::detail::ask_open_files("Pilih file", start.path().string(), {"*.png", "*.jpg"}, script);
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 5u);
  EXPECT_EQ((*got)[0], "Pilih file");
  EXPECT_EQ((*got)[1], "withdrawn");
  EXPECT_EQ((*got)[2], start.path().string());
  // The dialog shows each type with its patterns in the label.
  EXPECT_EQ((*got)[3], "{{Gambar (*.png,*.jpg)} {*.png *.jpg}} {{Semua file (*.*)} *.*}");
  EXPECT_EQ((*got)[4], "/a b/c.png");

  auto cancelled = ls::detail::ask_open_files("t", "", {"*.png"},
                                              "after 300 {set ::tk::Priv(selectFilePath) {}}");
  EXPECT_EQ(cancelled, std::vector<std::string>{});
}

// The product opens one picker at a time (its dialog lock); two pickers open together on one
// display proved fragile inside Tk itself, so each later picker runs on a new thread of its own.
TEST_F(VirtualDisplay, DialogsOnNewThreadsEachWithItsOwnInterpreter) {
  std::string a, b;
  std::thread ta([&] {
    a = ls::detail::ask_directory("a", "", "after 300 {set ::tk::Priv(selectFilePath) /one}");
  });
  ta.join();
  std::thread tb([&] {
    b = ls::detail::ask_directory("b", "", "after 300 {set ::tk::Priv(selectFilePath) /two}");
  });
  tb.join();
  EXPECT_EQ(a, "/one");
  EXPECT_EQ(b, "/two");
}

// The toolkit is found the way the program finds it, so a broken Tk found first on the library
// path stands for a system without Tk. The dialogs would answer if Tk were there.
TEST_F(VirtualDisplay, WithoutALoadableTkThePickersAnswerAsFailed) {
  EXPECT_EQ(ls::detail::ask_open_files("t", "", {"*.png"},
                                       "after 300 {set ::tk::Priv(selectFilePath) {/a.png}}"),
            std::vector<std::string>{"/a.png"});

  TempDir dir;
  std::ofstream(dir / ls::detail::tk_library) << "not a library";
  std::vector<std::string> env = {"TAVREL_PICKERS_CHILD=1", "DISPLAY=" + display_,
                                  "LD_LIBRARY_PATH=" + dir.path().string()};
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    if (!v.starts_with("DISPLAY=") && !v.starts_with("LD_LIBRARY_PATH=")) env.emplace_back(v);
  }
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=PickersChild.AnswerAsFailedWhenTkCannotBeLoaded";
  std::vector<char*> argv = {self.data(), filter.data(), nullptr};
  std::string out = (dir / "out.txt").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t child = -1;
  int rc = ::posix_spawn(&child, self.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_EQ(rc, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  std::stringstream report;
  report << std::ifstream(out).rdbuf();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report.str();
  EXPECT_NE(report.str().find("[  PASSED  ] 1 test."), std::string::npos) << report.str();
}

}  // namespace
