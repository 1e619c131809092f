// Error types. Failures travel upward as exceptions and become text at the edge (the terminal
// report, a failed job, an HTTP error reply). Each error has a kind name, printed beside its
// message, and the message texts that users see are exactly the ones the program fixes.
#pragma once

#include <stdexcept>
#include <string>

namespace support {

class Error : public std::runtime_error {
 public:
  Error(std::string kind, const std::string& message)
      : std::runtime_error(message), kind_(std::move(kind)) {}
  // The kind name, such as "ValueError" or "OSError".
  const std::string& kind() const noexcept { return kind_; }
  std::string message() const { return what(); }

 private:
  std::string kind_;
};

#define SUPPORT_ERROR_KIND(Name, Base, KindText)                                           \
  class Name : public Base {                                                               \
   public:                                                                                 \
    explicit Name(const std::string& message) : Base(KindText, message) {}                 \
                                                                                           \
   protected:                                                                              \
    Name(std::string kind, const std::string& message) : Base(std::move(kind), message) {} \
  };

// A value of the right type but the wrong content ("format tidak didukung", a malformed number).
SUPPORT_ERROR_KIND(ValueError, Error, "ValueError")
// A key that a table lacks.
SUPPORT_ERROR_KIND(LookupError, Error, "KeyError")
// An index past the end of a sequence.
SUPPORT_ERROR_KIND(IndexError, Error, "IndexError")
// Arithmetic that leaves the range of the numbers involved.
SUPPORT_ERROR_KIND(OverflowError, Error, "OverflowError")
SUPPORT_ERROR_KIND(ZeroDivisionError, Error, "ZeroDivisionError")
// The file system or a decoder reading bytes ("image file is truncated").
SUPPORT_ERROR_KIND(OSError, Error, "OSError")
SUPPORT_ERROR_KIND(FileNotFoundError, OSError, "FileNotFoundError")
SUPPORT_ERROR_KIND(PermissionError, OSError, "PermissionError")
SUPPORT_ERROR_KIND(IsADirectoryError, OSError, "IsADirectoryError")
// Content that no image decoder recognises ("cannot identify image file").
SUPPORT_ERROR_KIND(UnidentifiedImageError, OSError, "UnidentifiedImageError")
// An image whose pixel count is above the safety limit.
SUPPORT_ERROR_KIND(DecompressionBombError, Error, "DecompressionBombError")
// A document the XML parser rejects; the message is the parser's description with line and column.
SUPPORT_ERROR_KIND(ParseError, Error, "ParseError")

#undef SUPPORT_ERROR_KIND

// An OSError with the system's description of errno, in the form
// "[Errno 2] No such file or directory: 'photo.jpg'".
[[noreturn]] void throw_os_error(int err, const std::string& path);

}  // namespace support
