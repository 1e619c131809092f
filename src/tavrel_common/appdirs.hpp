// Where a product keeps its per-user files. Both functions only compute a path; they neither
// create nor look at any folder.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tavrel_common/platform/system.hpp"

namespace tavrel_common::appdirs {

// The product folder (settings, instance record). Fails only when the user's home folder is
// needed and the system cannot tell it.
std::filesystem::path app_dir(std::string_view name);

// The folder for the product's copies of dropped files.
std::filesystem::path inbox_dir(std::string_view name);

namespace detail {

// What the folder rules read of the process's surroundings.
struct Environment {
  // The value of a variable; none when it is not set.
  std::function<std::optional<std::string>(const std::string&)> get;
  // The user's home folder; none when the system cannot tell.
  std::function<std::optional<std::string>()> home;
};

// The folders for an operating system, written with its own separator.
std::string app_dir(platform::Os os, const Environment& env, std::string_view name);
std::string inbox_dir(platform::Os os, const Environment& env, std::string_view name);

}  // namespace detail

}  // namespace tavrel_common::appdirs
