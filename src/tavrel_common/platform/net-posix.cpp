#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "tavrel_common/platform/net.hpp"

namespace tavrel_common::platform {

bool wait_socket(SocketHandle s, SocketWait what, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) left = std::chrono::milliseconds(0);
    struct pollfd p {};
    p.fd = static_cast<int>(s);
    p.events = what == SocketWait::read ? POLLIN : POLLOUT;
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return true;
  }
}

void shutdown_socket(SocketHandle s) {
  ::shutdown(static_cast<int>(s), SHUT_RDWR);
}

void set_no_inherit(SocketHandle s) {
  int fd = static_cast<int>(s);
  int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace tavrel_common::platform
