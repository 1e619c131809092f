// The inbox: the folder that holds the program's copies of dropped files, how a copy is named,
// stored and deleted, and the sweep of copies left by earlier runs.
#pragma once

#include <string>
#include <string_view>

namespace tavrel_cek::webapp::inbox {

// The inbox folder, computed once from the environment at the first call; nothing is created.
const std::string& folder();

// Stores the bytes of a dropped file as a new copy in the folder (created, readable by the user
// alone, when missing) and gives the copy's path. The copy is named by a random UUID and the
// suffix, never by the name that was sent, and is written whole or not at all. Fails with an
// OSError: DiskFull, TooManyOpenFiles, or another for a folder that cannot be made or written.
std::string store(const std::string& folder, std::string_view bytes, std::string_view suffix);

// Deletes a copy; any error is ignored, and a folder is never removed.
void remove(const std::string& path);

// Deletes every entry of the folder last modified before now - 86400 seconds (now in seconds since
// the epoch). A failed listing or a failed read of a modification time ends the sweep quietly.
void sweep(const std::string& folder, double now);

}  // namespace tavrel_cek::webapp::inbox
