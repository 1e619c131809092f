/*
 * Waits on sockets with poll against a fixed steady-clock deadline, so a wait that a signal
 * interrupts resumes with only the time left: 300 of 500 ms after 200.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <vector>

#include "tavrel_common/platform/net.hpp"

namespace tavrel_common::platform {

bool wait_socket(SocketHandle s, SocketWait what, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // A negative time would make poll wait without end; 0 makes it check once and return.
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

void wait_sockets(const std::vector<SocketHandle>& sockets, SocketWait what,
                  std::chrono::milliseconds timeout, std::vector<bool>& ready) {
  std::vector<pollfd> p(sockets.size());
  const short events = what == SocketWait::read ? POLLIN : POLLOUT;
  for (std::size_t i = 0; i < sockets.size(); ++i) p[i] = {static_cast<int>(sockets[i]), events, 0};
  // Sized and cleared before polling, so the time-out return leaves every entry false whatever the
  // caller passed in.
  ready.assign(sockets.size(), false);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) left = std::chrono::milliseconds(0);
    int n = ::poll(p.data(), p.size(), static_cast<int>(left.count()));
    if (n == 0) return;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ready.assign(sockets.size(), true);  // the next call on each socket tells
      return;
    }
    // Poll sets POLLERR, POLLHUP and POLLNVAL unasked, so testing for any bit catches failed
    // sockets too.
    for (std::size_t i = 0; i < p.size(); ++i) ready[i] = p[i].revents != 0;
    return;
  }
}

void shutdown_socket(SocketHandle s) {
  ::shutdown(static_cast<int>(s), SHUT_RDWR);
}

void set_no_inherit(SocketHandle s) {
  int fd = static_cast<int>(s);
  int flags = ::fcntl(fd, F_GETFD);
  // F_SETFD replaces the whole set of flags, so the new one is added to those just read.
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace tavrel_common::platform
