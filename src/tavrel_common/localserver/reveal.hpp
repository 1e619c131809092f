// Showing a file or a folder in the file manager.
#pragma once

#include <filesystem>

namespace tavrel_common::localserver {

// An existing file: its folder opens in the file manager with the file selected. Anything else
// is taken as a folder: it is created with its missing parents, then opened. Programs are
// started without waiting for them; a failure to create the folder or to start the file manager
// is raised.
void reveal(const std::filesystem::path& path);

}  // namespace tavrel_common::localserver
