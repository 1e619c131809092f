/*
 * Hands a regular file to the desktop to be shown, and anything else to be opened as a folder.
 */
#include "tavrel_common/localserver/reveal.hpp"

#include "support/errors.hpp"
#include "tavrel_common/platform/desktop.hpp"

namespace tavrel_common::localserver {

void reveal(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec)) {
    platform::show_file(path);
    return;
  }
  // A folder that already exists is no error here.
  std::filesystem::create_directories(path, ec);
  if (ec) support::throw_os_error(ec.value(), path.string());
  platform::open_folder(path);
}

}  // namespace tavrel_common::localserver
