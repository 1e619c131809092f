// Error types. Failures travel upward as exceptions and become text at the edge (the terminal
// report, a failed job, an HTTP error reply). Each error has a kind, named beside its message on
// standard error, and the message texts that users see are exactly the ones the program fixes.
// Every kind of the program is declared here, once.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace support {

enum class ErrorKind : std::uint8_t {
  value,               // a value of the right type but the wrong content ("format tidak didukung")
  lookup,              // a key that a table lacks
  overflow,            // arithmetic that leaves the range of the numbers involved
  zero_division,       // a division by zero
  os,                  // the file system or a decoder reading bytes ("image file is truncated")
  file_not_found,      // a file that is not there
  permission,          // a file that may not be read or written
  is_a_directory,      // a folder where a file was expected
  timeout,             // a peer that stopped sending or reading
  unidentified_image,  // content that no image decoder recognises ("cannot identify image file")
  decompression_bomb,  // an image whose pixel count is above the safety limit
  parse,               // a document the XML parser rejects (its description, line and column)
  memory,              // memory ran out
};

// The name of each kind, as standard error shows it.
inline constexpr std::array<std::string_view, 13> ERROR_KIND_NAMES{
    "ValueError",
    "KeyError",
    "OverflowError",
    "ZeroDivisionError",
    "OSError",
    "FileNotFoundError",
    "PermissionError",
    "IsADirectoryError",
    "TimeoutError",
    "UnidentifiedImageError",
    "DecompressionBombError",
    "ParseError",
    "MemoryError",
};

inline constexpr std::string_view name_of(ErrorKind k) {
  return ERROR_KIND_NAMES[static_cast<std::size_t>(k)];
}

class Error : public std::runtime_error {
 public:
  Error(ErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  ErrorKind kind_id() const noexcept { return kind_; }
  // The kind's name, such as "ValueError" or "OSError".
  std::string kind() const { return std::string(name_of(kind_)); }
  std::string message() const { return what(); }

 private:
  ErrorKind kind_;
};

class ValueError : public Error {
 public:
  explicit ValueError(const std::string& m) : Error(ErrorKind::value, m) {}
};
class LookupError : public Error {
 public:
  explicit LookupError(const std::string& m) : Error(ErrorKind::lookup, m) {}
};
class OverflowError : public Error {
 public:
  explicit OverflowError(const std::string& m) : Error(ErrorKind::overflow, m) {}
};
class ZeroDivisionError : public Error {
 public:
  explicit ZeroDivisionError(const std::string& m) : Error(ErrorKind::zero_division, m) {}
};
class DecompressionBombError : public Error {
 public:
  explicit DecompressionBombError(const std::string& m) : Error(ErrorKind::decompression_bomb, m) {}
};
class ParseError : public Error {
 public:
  explicit ParseError(const std::string& m) : Error(ErrorKind::parse, m) {}
};
class MemoryError : public Error {
 public:
  explicit MemoryError(const std::string& m) : Error(ErrorKind::memory, m) {}
};

// The file system and the decoders reading bytes; the kinds below are its narrower forms.
class OSError : public Error {
 public:
  explicit OSError(const std::string& m) : Error(ErrorKind::os, m) {}

 protected:
  OSError(ErrorKind kind, const std::string& m) : Error(kind, m) {}
};
class FileNotFoundError : public OSError {
 public:
  explicit FileNotFoundError(const std::string& m) : OSError(ErrorKind::file_not_found, m) {}
};
class PermissionError : public OSError {
 public:
  explicit PermissionError(const std::string& m) : OSError(ErrorKind::permission, m) {}
};
class IsADirectoryError : public OSError {
 public:
  explicit IsADirectoryError(const std::string& m) : OSError(ErrorKind::is_a_directory, m) {}
};
class TimeoutError : public OSError {
 public:
  explicit TimeoutError(const std::string& m) : OSError(ErrorKind::timeout, m) {}
};
class UnidentifiedImageError : public OSError {
 public:
  explicit UnidentifiedImageError(const std::string& m)
      : OSError(ErrorKind::unidentified_image, m) {}
};

// The system ran out of file descriptors (EMFILE, ENFILE): nothing is wrong with the file, and the
// same call may succeed a moment later. Its kind and text are those of any other OSError.
class TooManyOpenFiles : public OSError {
 public:
  explicit TooManyOpenFiles(const std::string& message) : OSError(message) {}
};

// The file system is full, or the user's quota is (ENOSPC, EDQUOT).
class DiskFull : public OSError {
 public:
  explicit DiskFull(const std::string& message) : OSError(message) {}
};

// An OSError with the system's description of errno, in the form
// "[Errno 2] No such file or directory: 'photo.jpg'".
[[noreturn]] void throw_os_error(int err, const std::string& path);

}  // namespace support
