/*
 * Wraps POSIX file calls so that a failure leaves as an exception carrying the errno text and the
 * path. The read and write functions hold their descriptor in an Fd, so it is closed on every way
 * out, a throw included. Writing goes to a temporary name first and reaches the target only
 * through the final rename.
 */
#include "support/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "support/errors.hpp"

namespace support {

void throw_os_error(int err, const std::string& path) {
  std::string text = "[Errno " + std::to_string(err) + "] " + std::strerror(err);
  if (!path.empty()) text += ": '" + path + "'";
  switch (err) {
    case ENOENT:
      throw FileNotFoundError(text);
    case EACCES:
    case EPERM:
      throw PermissionError(text);
    case EISDIR:
      throw IsADirectoryError(text);
    default:
      throw OSError(text);
  }
}

namespace {

class Fd {
 public:
  // Takes ownership of fd; a negative value from a failed open is accepted and never closed.
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Hands the descriptor to the caller and leaves -1 behind, so the destructor does not close it a
  // second time.
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};

}  // namespace

std::string read_file(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw_os_error(errno, path);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw_os_error(errno, path);
  if (S_ISDIR(st.st_mode)) throw_os_error(EISDIR, path);
  std::string data;
  // The size only saves reallocations; the loop below decides the length by reading until 0 comes
  // back, so a file that grows is still read to its end.
  if (st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_os_error(errno, path);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

std::int64_t file_size(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw_os_error(errno, path);
  return static_cast<std::int64_t>(st.st_size);
}

void write_file_atomic(const std::string& path, const std::string& bytes) {
  std::random_device rd;
  std::string tmp = path + ".tmp" + std::to_string(rd()) + std::to_string(::getpid());
  {
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd.get() < 0) throw_os_error(errno, tmp);
    size_t off = 0;
    while (off < bytes.size()) {
      // A write may take fewer bytes than asked, so off advances by what was taken and the rest is
      // offered again.
      ssize_t n = ::write(fd.get(), bytes.data() + off, bytes.size() - off);
      if (n < 0) {
        if (errno == EINTR) continue;
        // Kept before unlink, which may overwrite errno.
        int e = errno;
        ::unlink(tmp.c_str());
        throw_os_error(e, tmp);
      }
      off += static_cast<size_t>(n);
    }
    // Closed by hand because a destructor could not report a close that fails, and a late write
    // error may show only here.
    if (::close(fd.release()) != 0) {
      int e = errno;
      ::unlink(tmp.c_str());
      throw_os_error(e, tmp);
    }
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    throw_os_error(e, path);
  }
}

}  // namespace support
