// Socket waits that differ by operating system. Asio's blocking calls have no time limit, so the
// server puts its sockets in non-blocking mode and waits here with one.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace tavrel_common::platform {

// A native socket handle (a descriptor on POSIX, a SOCKET on Windows).
using SocketHandle = std::intptr_t;

enum class SocketWait { read, write };

// Waits until the socket can be read (or accepted on) or written, or the time is up. True when it
// is ready; an error of the wait itself counts as ready, so the next call on the socket reports it.
bool wait_socket(SocketHandle s, SocketWait what, std::chrono::milliseconds timeout);

// Waits until at least one of the sockets can be read (or accepted on) or written, or the time is
// up; ready[i] tells whether sockets[i] is ready (an error or the peer's end counts as ready).
void wait_sockets(const std::vector<SocketHandle>& sockets, SocketWait what,
                  std::chrono::milliseconds timeout, std::vector<bool>& ready);

// Ends both directions of the connection without closing the socket: a thread waiting on it
// wakes up and finds it ended.
void shutdown_socket(SocketHandle s);

// Keeps the socket out of programs that the process starts (the browser must not hold the port).
void set_no_inherit(SocketHandle s);

}  // namespace tavrel_common::platform
