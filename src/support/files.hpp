// Whole-file reads and writes. Files are read whole into memory; no file stays open between calls.
#pragma once

#include <cstdint>
#include <string>

namespace support {

// The file's bytes. Fails with an OSError that names the path and the system's reason.
std::string read_file(const std::string& path);

// The file's size from the file system's metadata; the file is not opened.
std::int64_t file_size(const std::string& path);

// Writes the bytes to a temporary file beside the target and renames it over the target, so a
// reader never sees a partial file and a failed write leaves the old one (or none) in place.
void write_file_atomic(const std::string& path, const std::string& bytes);

}  // namespace support
