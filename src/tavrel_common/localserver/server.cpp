#include "tavrel_common/localserver/server.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <condition_variable>
#include <iostream>
#include <list>
#include <mutex>
#include <thread>

#include "support/errors.hpp"
#include "tavrel_common/localserver/errors.hpp"
#include "tavrel_common/platform/net.hpp"
#include "tavrel_common/platform/system.hpp"

namespace tavrel_common::localserver {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void throw_socket_error(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category()) support::throw_os_error(ec.value(), "");
  throw support::OSError(ec.message());
}

platform::SocketHandle handle_of(tcp::socket& s) {
  return static_cast<platform::SocketHandle>(s.native_handle());
}

// A connection being served, in the list of them all in the order of their arrival.
struct Live {
  platform::SocketHandle socket;
  bool in_head = true;      // its request head has not come in full yet
  bool shut_early = false;  // shut down to make room; it no longer holds a place
};

// The connections being served. The accept loop may shut one down from its own thread; a
// connection leaves the list before its socket is closed, so the descriptor that the list names
// is always still its own.
struct LiveList {
  std::mutex mutex;
  std::condition_variable left;
  std::list<Live> live;
  std::size_t holding = 0;  // the connections that hold a place

  std::list<Live>::iterator add(platform::SocketHandle s) {
    std::lock_guard lock(mutex);
    ++holding;
    return live.insert(live.end(), Live{s});
  }
  void head_done(std::list<Live>::iterator it) {
    std::lock_guard lock(mutex);
    it->in_head = false;
  }
  void remove(std::list<Live>::iterator it) {
    std::lock_guard lock(mutex);
    if (!it->shut_early) --holding;
    live.erase(it);
    left.notify_all();
  }
  // Room for one more connection within the bound: a free place, or the place of the oldest
  // connection still waiting for its head, which is shut down. False when every connection has
  // sent its head.
  bool make_room(std::size_t bound) {
    std::lock_guard lock(mutex);
    if (holding < bound) return true;
    for (auto& c : live) {
      if (!c.in_head || c.shut_early) continue;
      c.shut_early = true;
      --holding;
      platform::shutdown_socket(c.socket);
      return true;
    }
    return false;
  }
};

// A request's socket, non-blocking underneath, with a time limit on every wait.
class SocketConnection : public Connection {
 public:
  SocketConnection(tcp::socket socket, const Server::Timeouts& timeouts, LiveList& list,
                   std::list<Live>::iterator entry)
      : socket_(std::move(socket)),
        timeouts_(timeouts),
        head_deadline_(Clock::now() + timeouts.head),
        list_(list),
        entry_(entry) {}

  std::size_t read_some(char* buf, std::size_t n) override {
    for (;;) {
      boost::system::error_code ec;
      std::size_t got = socket_.read_some(asio::buffer(buf, n), ec);
      if (!ec) return got;
      if (ec == asio::error::eof) return 0;
      if (ec != asio::error::would_block && ec != asio::error::try_again) throw_socket_error(ec);
      auto wait = timeouts_.idle;
      if (in_head_) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(head_deadline_ - Clock::now());
        wait = std::max(std::chrono::milliseconds(0), std::min(wait, left));
      }
      if (!platform::wait_socket(handle_of(socket_), platform::SocketWait::read, wait))
        throw RequestTimeout("timed out reading the request");
    }
  }

  void write(std::string_view data) override {
    while (!data.empty()) {
      boost::system::error_code ec;
      std::size_t put = socket_.write_some(asio::buffer(data.data(), data.size()), ec);
      if (!ec) {
        data.remove_prefix(put);
        continue;
      }
      if (ec != asio::error::would_block && ec != asio::error::try_again) throw_socket_error(ec);
      if (!platform::wait_socket(handle_of(socket_), platform::SocketWait::write, timeouts_.idle))
        throw RequestTimeout("timed out writing the reply");
    }
  }

  void head_done() override {
    in_head_ = false;
    list_.head_done(entry_);
  }

  // Ends our side, reads away what the peer still sends until it closes (or the linger time is
  // over), then closes the socket.
  void close() {
    boost::system::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    if (!ec) {
      auto deadline = Clock::now() + timeouts_.linger;
      char scratch[16384];
      for (;;) {
        socket_.read_some(asio::buffer(scratch), ec);
        if (!ec) continue;
        if (ec != asio::error::would_block && ec != asio::error::try_again) break;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 ||
            !platform::wait_socket(handle_of(socket_), platform::SocketWait::read, left))
          break;
      }
    }
    list_.remove(entry_);
    socket_.close(ec);
  }

 private:
  tcp::socket socket_;
  Server::Timeouts timeouts_;
  Clock::time_point head_deadline_;
  bool in_head_ = true;
  LiveList& list_;
  std::list<Live>::iterator entry_;
};

void report_request_error(const tcp::endpoint& peer, const std::string& what) {
  std::string text = "Exception occurred during processing of request from " +
                     peer.address().to_string() + ":" + std::to_string(peer.port()) + ": " + what +
                     "\n";
  std::cerr << text << std::flush;
}

std::string describe(const std::exception& e) {
  if (auto* s = dynamic_cast<const support::Error*>(&e)) return s->kind() + ": " + s->what();
  return e.what();
}

}  // namespace

struct Server::State {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::atomic<bool> stop_request{false};
  std::mutex mutex;
  std::condition_variable changed;
  bool serving = false;
  LiveList connections;

  // Answers the accepted connection on a thread of its own.
  static void start_request(Server& server, tcp::socket socket);
};

Server::Server(HandlerFactory factory, std::shared_ptr<ServedApp> app, int port, Timeouts timeouts)
    : state_(std::make_unique<State>()),
      factory_(std::move(factory)),
      app_(std::move(app)),
      timeouts_(timeouts) {
  if (port < 0 || port > 65535) throw support::OverflowError("port must be 0-65535.");
  boost::system::error_code ec;
  auto& acc = state_->acceptor;
  tcp::endpoint want(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
  acc.open(want.protocol(), ec);
  if (ec) throw_socket_error(ec);
  platform::set_no_inherit(static_cast<platform::SocketHandle>(acc.native_handle()));
  acc.set_option(tcp::acceptor::reuse_address(true), ec);
  acc.bind(want, ec);
  if (ec) throw_socket_error(ec);
  acc.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) throw_socket_error(ec);
  acc.non_blocking(true, ec);
  if (ec) throw_socket_error(ec);
  port_ = acc.local_endpoint().port();
  max_connections_ = timeouts.max_connections ? timeouts.max_connections
                                              : connection_bound(platform::open_file_limit());
}

std::size_t connection_bound(std::uint64_t descriptor_limit) {
  constexpr std::uint64_t reserve = 64, least = 8, most = 384;
  if (descriptor_limit == 0) return most;  // no limit to tell
  std::uint64_t bound = descriptor_limit > reserve ? (descriptor_limit - reserve) / 2 : 0;
  return static_cast<std::size_t>(std::clamp(bound, least, most));
}

Server::~Server() = default;

std::shared_ptr<Server> Server::create(HandlerFactory factory, std::shared_ptr<ServedApp> app,
                                       int port, Timeouts timeouts) {
  return std::shared_ptr<Server>(new Server(std::move(factory), std::move(app), port, timeouts));
}

void Server::serve_forever(std::chrono::milliseconds poll_interval) {
  State& st = *state_;
  {
    std::lock_guard lock(st.mutex);
    st.serving = true;
  }
  struct Done {
    State& st;
    ~Done() {
      std::lock_guard lock(st.mutex);
      st.stop_request = false;
      st.serving = false;
      st.changed.notify_all();
    }
  } done{st};

  while (!st.stop_request) {
    if (!st.acceptor.is_open()) break;
    bool ready =
        platform::wait_socket(static_cast<platform::SocketHandle>(st.acceptor.native_handle()),
                              platform::SocketWait::read, poll_interval);
    if (st.stop_request) break;
    // Room is made only for a connection that is there to be taken.
    for (bool pending = ready; pending && !st.stop_request;
         pending =
             platform::wait_socket(static_cast<platform::SocketHandle>(st.acceptor.native_handle()),
                                   platform::SocketWait::read, std::chrono::milliseconds(0))) {
      if (!st.connections.make_room(max_connections_)) {
        // Every connection has sent its head: the new one waits in the backlog until one ends.
        std::unique_lock lock(st.connections.mutex);
        st.connections.left.wait_for(lock, poll_interval, [&] {
          return st.connections.holding < max_connections_ || st.stop_request;
        });
        break;
      }
      tcp::socket socket(st.io);
      boost::system::error_code ec;
      st.acceptor.accept(socket, ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) break;
      if (ec) {
        // A failed accept (out of descriptors, a connection that went before we took it) loses
        // that one connection; pause so that a lasting failure does not spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        break;
      }
      State::start_request(*this, std::move(socket));
    }
  }
}

void Server::State::start_request(Server& server, tcp::socket socket) {
  boost::system::error_code ec;
  platform::set_no_inherit(handle_of(socket));
  socket.non_blocking(true, ec);
  socket.set_option(tcp::no_delay(true), ec);
  tcp::endpoint peer = socket.remote_endpoint(ec);
  auto self = server.shared_from_this();
  auto entry = server.state_->connections.add(handle_of(socket));
  try {
    std::thread([self, peer, entry, s = std::move(socket)]() mutable {
      SocketConnection conn(std::move(s), self->timeouts_, self->state_->connections, entry);
      try {
        auto handler = self->factory_(HandlerContext{conn, self->app_, self->port_, self});
        handler->handle();
      } catch (const std::exception& e) {
        report_request_error(peer, describe(e));
      } catch (...) {
        report_request_error(peer, "unknown error");
      }
      conn.close();
    }).detach();
  } catch (const std::exception& e) {
    // No thread for it: the connection is dropped unanswered and the server goes on.
    server.state_->connections.remove(entry);
    report_request_error(peer, describe(e));
  }
}

void Server::shutdown() {
  State& st = *state_;
  std::unique_lock lock(st.mutex);
  if (!st.serving) return;
  st.stop_request = true;
  st.changed.wait(lock, [&] { return !st.serving; });
}

void Server::server_close() {
  boost::system::error_code ec;
  state_->acceptor.close(ec);
}

}  // namespace tavrel_common::localserver
