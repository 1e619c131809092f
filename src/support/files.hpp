// Whole-file reads and writes. Files are read whole into memory; no file stays open between calls.
// What the program writes is its user's alone: files 0600, folders 0700. The system calls behind
// them are in files-posix.cpp (a port adds its own beside it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "support/errors.hpp"

namespace support {

// The file's bytes. Only a regular file is read: a folder fails with IsADirectoryError, and a
// pipe, socket or device (which could block or never end) with an OSError, both before anything
// is read. Fails with an OSError that names the path and the system's reason.
std::string read_file(const std::string& path);

// A regular file open for reading from its start, for reading it in pieces into buffers of the
// caller's. Opening does the checks of read_file and fails as it does.
class FileReader {
 public:
  explicit FileReader(const std::string& path);
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  // The size the file system gave at opening; the file may have changed since.
  std::int64_t size_hint() const { return size_hint_; }
  // Reads up to n bytes into buf; fewer only at the file's end, 0 there. Fails with an OSError.
  std::size_t read(char* buf, std::size_t n);
  // Reads the whole file, from its start to its end as it is when read, on up to `threads`
  // threads side by side (a large file in the page cache comes in faster so, the copying and the
  // page faults shared out); size is set to how many bytes there were. Does not move the place
  // that read() reads from. Fails with an OSError.
  std::unique_ptr<char[]> read_all(unsigned threads, std::size_t& size);

 private:
  std::string path_;
  int fd_ = -1;
  std::int64_t size_hint_ = 0;
};

// At most max_bytes of the regular file's bytes from offset on (fewer at its end).
std::string read_file_range(const std::string& path, std::int64_t offset, std::size_t max_bytes);

// The file's size from the file system's metadata; the file is not opened.
std::int64_t file_size(const std::string& path);

// The time of the file's last modification, in seconds since the epoch; the file is not opened.
double modified_time(const std::string& path);

// Deletes the file (or the link, not what it points to); a folder is never removed, and fails
// with IsADirectoryError or another OSError.
void remove_file(const std::string& path);

// Writes the bytes to a temporary file beside the target, created readable and writable by the
// user alone, and renames it over the target, so a reader never sees a partial file, nobody else
// ever sees it, and a failed write leaves the old one (or none) in place.
void write_file_atomic(const std::string& path, std::string_view bytes);

// Creates the folder and every missing parent, each readable by the user alone (0700); folders
// that exist already are left as they are. Fails with an OSError.
void create_private_directories(const std::string& path);

}  // namespace support
