#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "support/errors.hpp"
#include "support/text.hpp"
#include "tavrel_common/platform/desktop.hpp"

extern char** environ;

namespace tavrel_common::platform {

namespace {

// Spawn attributes and file actions, released on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup(bool quiet) {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Nothing of ours beyond the standard streams reaches the child: a browser that kept the
    // listening socket would hold the port after we end.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

std::filesystem::path absolute_path(const std::filesystem::path& p) {
  std::error_code ec;
  auto a = std::filesystem::absolute(p, ec);
  return ec ? p : a;
}

}  // namespace

// Every byte outside the unreserved set is percent-encoded, so the address holds no quote, comma
// or blank.
std::string file_url(const std::filesystem::path& file) {
  return "file://" + support::percent_encode(absolute_path(file).string(), "-._~/");
}

void spawn_detached(const std::vector<std::string>& argv, bool quiet,
                    std::function<void(bool)> on_exit) {
  if (argv.empty()) throw support::ValueError("no program to start");
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc;
  {
    SpawnSetup setup(quiet);
    rc = ::posix_spawnp(&pid, args[0], &setup.actions, &setup.attr, args.data(), environ);
  }
  if (rc != 0) support::throw_os_error(rc, argv[0]);
  std::thread([pid, on_exit = std::move(on_exit)] {
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    bool ok = r == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (on_exit) on_exit(ok);
  }).detach();
}

void open_url(const std::string& url) {
  spawn_detached({"xdg-open", url});
}

void open_folder(const std::filesystem::path& folder) {
  spawn_detached({"xdg-open", absolute_path(folder).string()});
}

void show_file(const std::filesystem::path& file) {
  auto abs = absolute_path(file);
  auto folder = abs.parent_path();
  // The freedesktop file-manager interface selects the file; where no file manager offers it
  // (or there is no session bus), the folder is opened instead.
  std::vector<std::string> call = {"gdbus",
                                   "call",
                                   "--session",
                                   "--dest",
                                   "org.freedesktop.FileManager1",
                                   "--object-path",
                                   "/org/freedesktop/FileManager1",
                                   "--method",
                                   "org.freedesktop.FileManager1.ShowItems",
                                   "['" + file_url(abs) + "']",
                                   "''"};
  try {
    spawn_detached(call, true, [folder](bool ok) {
      if (ok) return;
      try {
        open_folder(folder);
      } catch (...) {
        // Nobody is left to tell; the request was answered long ago.
      }
    });
  } catch (const support::OSError&) {
    open_folder(folder);
  }
}

}  // namespace tavrel_common::platform
