// Per-user folders for every system, as pure functions of the system and its environment.
#include "tavrel_common/appdirs.hpp"

#include <gtest/gtest.h>

#include <map>

#include "support/errors.hpp"
#include "test_support.hpp"

namespace {

using tavrel_common::platform::Os;
namespace ad = tavrel_common::appdirs;

// An environment of given variables; the home folder is counted when looked up.
struct FakeEnv {
  // A variable that is present but empty is returned as an empty string, not as nullopt; the
  // Windows rows rely on that difference.
  std::map<std::string, std::string> vars;
  // nullopt stands for a system that cannot name a home folder.
  std::optional<std::string> home_folder;
  int home_lookups = 0;

  // Both functions capture this, so the FakeEnv must outlive the Environment it hands out. Lookups
  // made through it are counted in the FakeEnv itself, where the test reads them afterwards.
  ad::detail::Environment env() {
    return {[this](const std::string& n) -> std::optional<std::string> {
              auto it = vars.find(n);
              if (it == vars.end()) return std::nullopt;
              return it->second;
            },
            [this] {
              // Counted before the answer is given, so a lookup that finds no home folder counts
              // too.
              ++home_lookups;
              return home_folder;
            }};
  }
};

// One row gives the environment and both expected folders. home_needed covers the two calls
// together: true if at least one looks the home folder up, false if neither does.
struct Case {
  const char* what;
  Os os;
  std::map<std::string, std::string> vars;
  std::optional<std::string> home;
  const char* app;
  const char* inbox;
  bool home_needed;
};

TEST(AppDirs, FoldersBySystemAndEnvironment) {
  const Case cases[] = {
      {"windows, both set",
       Os::windows,
       {{"APPDATA", R"(C:\Users\u\AppData\Roaming)"},
        {"LOCALAPPDATA", R"(C:\Users\u\AppData\Local)"}},
       R"(C:\Users\u)",
       R"(C:\Users\u\AppData\Roaming\tavrelCek)",
       R"(C:\Users\u\AppData\Local\tavrelCek\inbox)",
       false},
      {"windows, no LOCALAPPDATA: the name stands twice",
       Os::windows,
       {{"APPDATA", R"(C:\Users\u\AppData\Roaming)"}},
       R"(C:\Users\u)",
       R"(C:\Users\u\AppData\Roaming\tavrelCek)",
       R"(C:\Users\u\AppData\Roaming\tavrelCek\tavrelCek\inbox)",
       false},
      {"windows, neither set",
       Os::windows,
       {},
       R"(C:\Users\u)",
       R"(C:\Users\u\tavrelCek)",
       R"(C:\Users\u\tavrelCek\tavrelCek\inbox)",
       true},
      {"windows, empty values count as set",
       Os::windows,
       {{"APPDATA", ""}, {"LOCALAPPDATA", ""}},
       std::nullopt,
       "tavrelCek",
       R"(tavrelCek\inbox)",
       false},
      {"windows, base with a trailing separator",
       Os::windows,
       {{"APPDATA", R"(D:\Data\)"}, {"LOCALAPPDATA", "D:"}},
       std::nullopt,
       R"(D:\Data\tavrelCek)",
       R"(D:tavrelCek\inbox)",
       false},
      {"macOS",
       Os::macos,
       {{"APPDATA", "/ignored"}, {"XDG_CACHE_HOME", "/ignored"}},
       "/Users/u",
       "/Users/u/Library/Application Support/tavrelCek",
       "/Users/u/Library/Caches/tavrelCek/inbox",
       true},
      {"other, default cache",
       Os::other,
       {{"APPDATA", "/ignored"}},
       "/home/u",
       "/home/u/tavrelCek",
       "/home/u/.cache/tavrelCek/inbox",
       true},
      {"other, cache folder given",
       Os::other,
       {{"XDG_CACHE_HOME", "/var/cache/u"}},
       "/home/u",
       "/home/u/tavrelCek",
       "/var/cache/u/tavrelCek/inbox",
       true},
      {"other, empty or relative cache folder does not count",
       Os::other,
       {{"XDG_CACHE_HOME", "cache"}},
       "/home/u/",
       "/home/u/tavrelCek",
       "/home/u/.cache/tavrelCek/inbox",
       true},
  };
  for (const auto& c : cases) {
    FakeEnv a{c.vars, c.home};
    EXPECT_EQ(ad::detail::app_dir(c.os, a.env(), "tavrelCek"), c.app) << c.what;
    // A fresh environment for each call keeps the two lookup counts apart.
    FakeEnv i{c.vars, c.home};
    EXPECT_EQ(ad::detail::inbox_dir(c.os, i.env(), "tavrelCek"), c.inbox) << c.what;
    EXPECT_EQ(a.home_lookups > 0 || i.home_lookups > 0, c.home_needed) << c.what;
  }
}

// A missing home folder is an error only once the fallback reaches it: APPDATA alone is enough for
// the app folder and LOCALAPPDATA alone for the inbox. With neither set, both calls throw.
TEST(AppDirs, NoHomeFolderFailsOnlyWhereItIsNeeded) {
  FakeEnv with_appdata{{{"APPDATA", R"(C:\R)"}}, std::nullopt};
  EXPECT_EQ(ad::detail::app_dir(Os::windows, with_appdata.env(), "p"), R"(C:\R\p)");
  FakeEnv none{{}, std::nullopt};
  EXPECT_THROW(ad::detail::app_dir(Os::windows, none.env(), "p"), support::Error);
  EXPECT_THROW(ad::detail::inbox_dir(Os::windows, none.env(), "p"), support::Error);
  FakeEnv local_only{{{"LOCALAPPDATA", R"(C:\L)"}}, std::nullopt};
  EXPECT_EQ(ad::detail::inbox_dir(Os::windows, local_only.env(), "p"), R"(C:\L\p\inbox)");
  EXPECT_THROW(ad::detail::app_dir(Os::other, none.env(), "p"), support::Error);
}

// This one uses the real process environment, with HOME pointed at a temporary folder and
// XDG_CACHE_HOME removed so that the .cache default applies.
TEST(AppDirs, ThisProcessGetsPathsAndNothingIsCreated) {
  tavrel_test::TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);
  ::unsetenv("XDG_CACHE_HOME");
  EXPECT_EQ(ad::app_dir("tavrelCek"), home / "tavrelCek");
  EXPECT_EQ(ad::inbox_dir("tavrelCek"), home / ".cache" / "tavrelCek" / "inbox");
  // Checked after both calls, since an empty home then shows that neither of them created the
  // folder it named.
  EXPECT_TRUE(std::filesystem::is_empty(home.path()));
}

}  // namespace
