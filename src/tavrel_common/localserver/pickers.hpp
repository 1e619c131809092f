// The system's pickers for a folder and for files, shown in front of the browser. Each dialog
// runs on a thread of its own with a Tcl/Tk interpreter of its own; the asking thread waits for
// it without a time limit. Without a usable display the pickers answer at once, as cancelled
// (folder) or with none (files), and so they do when Tcl/Tk cannot be loaded: the toolkit is
// loaded when the first picker opens, not when the program starts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel_common::localserver {

// The chosen existing folder, or the empty text when the user cancelled or no dialog could be
// shown. An empty initial lets the dialog start at its own default folder.
std::string ask_directory(const std::string& title, const std::string& initial);

// The chosen files (empty when the user cancelled), or none when no dialog could be shown. The
// dialog offers "Gambar" with the patterns, and "Semua file".
std::optional<std::vector<std::string>> ask_open_files(const std::string& title,
                                                       const std::string& initial,
                                                       const std::vector<std::string>& patterns);

namespace detail {

// The file names of the Tcl and Tk libraries that the pickers load.
extern const char* const tcl_library;
extern const char* const tk_library;

// Loads the two libraries and finds in them everything the pickers call; throws with the
// loader's reason when that fails.
void load_toolkit(const char* tcl_library, const char* tk_library);

// As above; script, when not empty, is evaluated in the dialog's interpreter just before the
// dialog opens (tests answer the dialog with it).
std::string ask_directory(const std::string& title, const std::string& initial,
                          const std::string& script);
std::optional<std::vector<std::string>> ask_open_files(const std::string& title,
                                                       const std::string& initial,
                                                       const std::vector<std::string>& patterns,
                                                       const std::string& script);

}  // namespace detail

}  // namespace tavrel_common::localserver
