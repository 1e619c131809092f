// Starting other programs and the desktop's own handlers: the browser, the file manager.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tavrel_common::platform {

// Starts the program argv[0] (looked up on the search path) with the argument vector as given,
// never through a shell, and does not wait for it. Its standard input and output are the null
// device; its standard error is ours, or the null device when quiet. The child is reaped on a
// thread of its own, which then calls on_exit, when given, with whether the program exited with
// status 0. Fails with an OSError when the program cannot be started.
void spawn_detached(const std::vector<std::string>& argv, bool quiet = false,
                    std::function<void(bool)> on_exit = {});

// The file: address of a file, its absolute path percent-encoded.
std::string file_url(const std::filesystem::path& file);

// Opens the address in the user's default web browser, without waiting.
void open_url(const std::string& url);

// Shows the file's folder in the file manager with the file selected, without waiting.
void show_file(const std::filesystem::path& file);

// Opens the folder with the system's default handler for folders, without waiting.
void open_folder(const std::filesystem::path& folder);

}  // namespace tavrel_common::platform
