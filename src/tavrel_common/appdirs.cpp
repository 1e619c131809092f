#include "tavrel_common/appdirs.hpp"

#include "support/errors.hpp"

namespace tavrel_common::appdirs {

namespace detail {

namespace {

using platform::Os;

// Joins as the system's own path functions do: nothing is added after an empty base, a base
// that ends in a separator, or a bare Windows drive.
std::string join(Os os, std::string base, std::string_view part) {
  bool windows = os == Os::windows;
  if (!base.empty()) {
    char last = base.back();
    bool ends_sep = last == '/' || (windows && last == '\\');
    bool drive = windows && base.size() == 2 && base[1] == ':';
    if (!ends_sep && !drive) base.push_back(windows ? '\\' : '/');
  }
  base += part;
  return base;
}

std::string home(const Environment& env) {
  auto h = env.home();
  if (!h) throw support::OSError("folder rumah pengguna tidak diketahui");
  return *h;
}

}  // namespace

std::string app_dir(Os os, const Environment& env, std::string_view name) {
  switch (os) {
    case Os::windows: {
      auto base = env.get("APPDATA");
      return join(os, base ? *base : home(env), name);
    }
    case Os::macos:
      return join(os, join(os, join(os, home(env), "Library"), "Application Support"), name);
    case Os::other:
      break;
  }
  return join(os, home(env), name);
}

std::string inbox_dir(Os os, const Environment& env, std::string_view name) {
  switch (os) {
    case Os::windows: {
      auto base = env.get("LOCALAPPDATA");
      return join(os, join(os, base ? *base : app_dir(os, env, name), name), "inbox");
    }
    case Os::macos:
      return join(os, join(os, join(os, join(os, home(env), "Library"), "Caches"), name), "inbox");
    case Os::other:
      break;
  }
  // The freedesktop cache folder; a value that is empty or not absolute does not count.
  auto cache = env.get("XDG_CACHE_HOME");
  std::string base =
      cache && !cache->empty() && cache->front() == '/' ? *cache : join(os, home(env), ".cache");
  return join(os, join(os, base, name), "inbox");
}

}  // namespace detail

namespace {

detail::Environment process_environment() {
  return {[](const std::string& n) { return platform::get_env(n); },
          [] { return platform::home_dir(); }};
}

}  // namespace

std::filesystem::path app_dir(std::string_view name) {
  return detail::app_dir(platform::this_os(), process_environment(), name);
}

std::filesystem::path inbox_dir(std::string_view name) {
  return detail::inbox_dir(platform::this_os(), process_environment(), name);
}

}  // namespace tavrel_common::appdirs
