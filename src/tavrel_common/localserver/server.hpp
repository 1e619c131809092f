// The threaded HTTP server on the loopback address: one short-lived thread per connection, each
// answering one request with the product's handler.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "tavrel_common/localserver/base_handler.hpp"

namespace tavrel_common::localserver {

// Time limits on a request's connection.
struct ServerTimeouts {
  // The whole request head must arrive within this time of the connection's start.
  std::chrono::milliseconds head{30000};
  // Any later read or write that makes no progress for this long fails.
  std::chrono::milliseconds idle{30000};
  // After the reply, how long what the peer still sends is read away before the socket is
  // closed: closing over unread data resets the connection, and the peer could lose the reply.
  std::chrono::milliseconds linger{2000};
  // How many connections are served at once; 0 for a bound well below the process's descriptor
  // limit. When a new connection comes at the bound, the oldest one still waiting for its head is
  // closed to make room; when every one has sent its head, the new one waits until one ends.
  std::size_t max_connections = 0;
};

// The bound on connections served at once for a limit on open descriptors: two descriptors a
// connection (its socket, and a file that it reads or writes), room for the rest of the process,
// and at most 384, which keeps the descriptor numbers of a full server below 1024.
std::size_t connection_bound(std::uint64_t descriptor_limit);

class Server : public std::enable_shared_from_this<Server> {
 public:
  using Timeouts = ServerTimeouts;

  // Binds 127.0.0.1 and the port (0: a free one chosen by the system) and listens at once.
  // Fails with an OSError when the port cannot be bound.
  static std::shared_ptr<Server> create(std::shared_ptr<const BaseHandler> handler, int port = 0,
                                        Timeouts timeouts = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The address and port that the server is bound to.
  const char* address() const { return "127.0.0.1"; }
  std::uint16_t port() const { return port_; }

  // The accept loop: serves until shutdown, looking for a stop request every poll_interval.
  void serve_forever(std::chrono::milliseconds poll_interval = std::chrono::milliseconds(500));
  // Asks the accept loop to stop and waits until it has; callable from any other thread, and at
  // once done when the loop is not running.
  void shutdown();
  // Closes the listening socket. Requests already accepted go on on their own threads.
  void server_close();

  // The bound on connections served at once.
  std::size_t max_connections() const { return max_connections_; }

 private:
  struct State;
  Server(std::shared_ptr<const BaseHandler> handler, int port, Timeouts timeouts);

  std::unique_ptr<State> state_;
  std::shared_ptr<const BaseHandler> handler_;
  Timeouts timeouts_;
  std::size_t max_connections_ = 0;
  std::uint16_t port_ = 0;
};

// The server with a product's handler, bound and listening, not yet serving.
inline std::shared_ptr<Server> make_server(std::shared_ptr<const BaseHandler> handler,
                                           int port = 0) {
  return Server::create(std::move(handler), port);
}

}  // namespace tavrel_common::localserver
