#include "support/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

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
    case EMFILE:
    case ENFILE:
      throw TooManyOpenFiles(text);
    case ENOSPC:
    case EDQUOT:
      throw DiskFull(text);
    default:
      throw OSError(text);
  }
}

namespace {

// Up to n bytes into buf, call(to, left, got) reading the next ones as read or pread do; fewer
// only at the end. An interrupted call is made again.
template <class Call>
std::size_t fill(char* buf, std::size_t n, const std::string& path, Call call) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = call(buf + got, n - got, got);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw_os_error(errno, path);
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

// Up to n bytes of the file at fd from offset on; fewer only at its end.
std::size_t read_at(int fd, const std::string& path, std::uint64_t offset, char* buf,
                    std::size_t n) {
  return fill(buf, n, path, [fd, offset](char* to, std::size_t left, std::size_t got) {
    return ::pread(fd, to, left, static_cast<off_t>(offset + got));
  });
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};

// Refuses what is not a regular file: a pipe would wait for a writer, a device may never end.
void require_regular(const struct stat& st, const std::string& path) {
  if (S_ISDIR(st.st_mode)) throw_os_error(EISDIR, path);
  if (!S_ISREG(st.st_mode))
    throw OSError("bukan file biasa (pipa, soket atau perangkat): '" + path + "'");
}

// Opens a regular file for reading. It is looked at before it is opened, as opening a device can
// act on it; opened without waiting, in case a pipe took its place meanwhile, and looked at once
// more.
int open_regular(const std::string& path, struct stat& st) {
  if (::stat(path.c_str(), &st) != 0) throw_os_error(errno, path);
  require_regular(st, path);
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) throw_os_error(errno, path);
  if (::fstat(fd.get(), &st) != 0) throw_os_error(errno, path);
  require_regular(st, path);
  return fd.release();
}

}  // namespace

FileReader::FileReader(const std::string& path) : path_(path) {
  struct stat st {};
  fd_ = open_regular(path, st);
  size_hint_ = static_cast<std::int64_t>(st.st_size);
}

FileReader::~FileReader() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t FileReader::read(char* buf, std::size_t n) {
  return fill(buf, n, path_,
              [this](char* to, std::size_t left, std::size_t) { return ::read(fd_, to, left); });
}

std::unique_ptr<char[]> FileReader::read_all(unsigned threads, std::size_t& size) {
  constexpr std::size_t kStep = std::size_t{2} << 20;
  // One byte more than the size given at opening, to see the end where it was expected.
  std::size_t cap = static_cast<std::size_t>(std::max<std::int64_t>(size_hint_, 0)) + 1;
  auto buf = std::make_unique_for_overwrite<char[]>(cap);
  const std::size_t steps = (cap + kStep - 1) / kStep;
  std::vector<std::size_t> got(steps, 0);
  std::atomic<std::size_t> next{0};
  std::mutex lock;
  std::exception_ptr error;
  auto work = [&] {
    for (std::size_t k; (k = next++) < steps;) {
      const std::size_t at = k * kStep;
      try {
        got[k] = read_at(fd_, path_, at, buf.get() + at, std::min(kStep, cap - at));
      } catch (...) {
        std::lock_guard<std::mutex> hold(lock);
        if (!error) error = std::current_exception();
        return;
      }
    }
  };
  {
    std::vector<std::jthread> helpers;
    const std::size_t wanted = std::min<std::size_t>(std::max(threads, 1u), steps);
    try {
      while (helpers.size() + 1 < wanted) helpers.emplace_back(work);
    } catch (const std::system_error&) {
      // Fewer helpers: the steps are shared by those there are.
    }
    work();
  }
  if (error) std::rethrow_exception(error);
  // The file ends at the first step that came short (one that changed while it was read gives
  // what its steps found up to there).
  size = 0;
  for (std::size_t k = 0; k < steps; ++k) {
    size += got[k];
    if (got[k] < std::min(kStep, cap - k * kStep)) return buf;
  }
  // It grew: the rest as it comes.
  for (;;) {
    if (size == cap) {
      auto grown = std::make_unique_for_overwrite<char[]>(2 * cap);
      std::memcpy(grown.get(), buf.get(), size);
      buf = std::move(grown);
      cap *= 2;
    }
    const std::size_t more = read_at(fd_, path_, size, buf.get() + size, cap - size);
    if (more == 0) return buf;
    size += more;
  }
}

std::string read_file_range(const std::string& path, std::int64_t offset, std::size_t max_bytes) {
  struct stat st {};
  Fd fd(open_regular(path, st));
  std::string data;
  data.resize(max_bytes);
  data.resize(read_at(fd.get(), path, static_cast<std::uint64_t>(offset), data.data(), max_bytes));
  return data;
}

std::string read_file(const std::string& path) {
  struct stat st {};
  Fd fd(open_regular(path, st));
  std::string data;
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

double modified_time(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw_os_error(errno, path);
  return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

void remove_file(const std::string& path) {
  // unlink(2) never removes a folder.
  if (::unlink(path.c_str()) != 0) throw_os_error(errno, path);
}

void write_file_atomic(const std::string& path, std::string_view bytes) {
  // The temporary name is this process's and this call's own, made without opening anything (the
  // write may be the last thing the process has a descriptor for); one left by a crash is skipped.
  static std::atomic<unsigned long> serial{0};
  std::string tmp;
  int raw = -1;
  do {
    tmp = path + ".tmp" + std::to_string(::getpid()) + "." + std::to_string(serial++);
    raw = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  } while (raw < 0 && errno == EEXIST);
  {
    Fd fd(raw);
    if (fd.get() < 0) throw_os_error(errno, tmp);
    size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = ::write(fd.get(), bytes.data() + off, bytes.size() - off);
      if (n < 0) {
        if (errno == EINTR) continue;
        int e = errno;
        ::unlink(tmp.c_str());
        throw_os_error(e, tmp);
      }
      off += static_cast<size_t>(n);
    }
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

void create_private_directories(const std::string& path) {
  if (path.empty()) return;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) throw_os_error(ENOTDIR, path);
    return;
  }
  std::string parent = path;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  auto slash = parent.rfind('/');
  if (slash != std::string::npos)
    create_private_directories(parent.substr(0, slash == 0 ? 1 : slash));
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) throw_os_error(errno, path);
}

}  // namespace support
