#include "tavrel_common/localserver/server.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "support/errors.hpp"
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
  Clock::time_point since;  // when it was accepted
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

  std::list<Live>::iterator add(platform::SocketHandle s, Clock::time_point since) {
    std::lock_guard lock(mutex);
    ++holding;
    return live.insert(live.end(), Live{s, since});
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
  std::size_t held() {
    std::lock_guard lock(mutex);
    return holding;
  }
  bool has_head_waiting() {
    std::lock_guard lock(mutex);
    return std::any_of(live.begin(), live.end(),
                       [](const Live& c) { return c.in_head && !c.shut_early; });
  }
  // Shuts down the oldest connection whose head is still coming in, when it came before `than`;
  // it gives up its place. False when there is none.
  bool shut_oldest_in_head(std::optional<Clock::time_point> than) {
    std::lock_guard lock(mutex);
    for (auto& c : live) {
      if (!c.in_head || c.shut_early) continue;
      if (than && c.since >= *than) return false;
      c.shut_early = true;
      --holding;
      platform::shutdown_socket(c.socket);
      return true;
    }
    return false;
  }
  // Waits until fewer than `bound` connections hold a place (one has ended), the time is up or a
  // stop is asked.
  void wait_for_room(std::size_t bound, std::chrono::milliseconds limit,
                     const std::atomic<bool>& stop) {
    std::unique_lock lock(mutex);
    left.wait_for(lock, limit, [&] { return holding < bound || stop; });
  }
};

// An accepted connection that has sent nothing yet.
struct Waiting {
  tcp::socket socket;
  Clock::time_point since;  // when it was accepted
};

// A request's socket, non-blocking underneath, with a time limit on every wait.
class SocketConnection : public Connection {
 public:
  SocketConnection(tcp::socket socket, const Server::Timeouts& timeouts, Clock::time_point since,
                   LiveList& list, std::list<Live>::iterator entry)
      : socket_(std::move(socket)),
        timeouts_(timeouts),
        head_deadline_(since + timeouts.head),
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
        throw support::TimeoutError("timed out reading the request");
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
        throw support::TimeoutError("timed out writing the reply");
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

  // Answers the connection on a thread of its own.
  static void start_request(Server& server, Waiting waiting);
};

Server::Server(std::shared_ptr<const BaseHandler> handler, int port, Timeouts timeouts)
    : state_(std::make_unique<State>()), handler_(std::move(handler)), timeouts_(timeouts) {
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

std::shared_ptr<Server> Server::create(std::shared_ptr<const BaseHandler> handler, int port,
                                       Timeouts timeouts) {
  return std::shared_ptr<Server>(new Server(std::move(handler), port, timeouts));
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

  // Connections that have sent nothing yet, oldest first. They are watched here and get a thread
  // of their own only once their first bytes come, so that idle connections cost no thread, and
  // the oldest of them is closed first when the bound is reached.
  std::deque<Waiting> waiting;
  const auto acceptor = static_cast<platform::SocketHandle>(st.acceptor.native_handle());
  std::vector<platform::SocketHandle> watched;
  std::vector<bool> ready;

  while (!st.stop_request) {
    if (!st.acceptor.is_open()) break;
    const bool full = waiting.size() + st.connections.held() >= max_connections_;
    if (full && waiting.empty() && !st.connections.has_head_waiting()) {
      // Every connection has sent its head: a new one waits in the backlog until one ends.
      st.connections.wait_for_room(max_connections_, poll_interval, st.stop_request);
      continue;
    }
    auto wait = poll_interval;
    auto now = Clock::now();
    if (!waiting.empty())
      wait = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(
                            waiting.front().since + timeouts_.head - now),
                        std::chrono::milliseconds(0), poll_interval);
    watched.assign(1, acceptor);
    for (auto& w : waiting) watched.push_back(handle_of(w.socket));
    platform::wait_sockets(watched, platform::SocketWait::read, wait, ready);
    if (st.stop_request) break;

    // Whatever has come on a waiting connection (its first bytes, or its end) goes to a thread;
    // one that stays silent past the head time-out is closed unanswered.
    now = Clock::now();
    std::deque<Waiting> still;
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      if (ready[i + 1])
        State::start_request(*this, std::move(waiting[i]));
      else if (now - waiting[i].since < timeouts_.head)
        still.push_back(std::move(waiting[i]));
    }
    waiting.swap(still);

    // New connections, while there are any to take. Room is made only for a connection that is
    // there: the oldest connection whose head has not come in full goes, silent or not.
    for (bool pending = ready[0]; pending && !st.stop_request;
         pending = platform::wait_socket(acceptor, platform::SocketWait::read,
                                         std::chrono::milliseconds(0))) {
      if (waiting.size() + st.connections.held() >= max_connections_) {
        auto oldest_silent = waiting.empty()
                                 ? std::nullopt
                                 : std::optional<Clock::time_point>(waiting.front().since);
        if (!st.connections.shut_oldest_in_head(oldest_silent)) {
          if (waiting.empty()) break;
          waiting.pop_front();
        }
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
      platform::set_no_inherit(handle_of(socket));
      socket.non_blocking(true, ec);
      waiting.push_back({std::move(socket), Clock::now()});
    }
  }
}

void Server::State::start_request(Server& server, Waiting waiting) {
  tcp::socket socket = std::move(waiting.socket);
  boost::system::error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  tcp::endpoint peer = socket.remote_endpoint(ec);
  auto self = server.shared_from_this();
  auto entry = server.state_->connections.add(handle_of(socket), waiting.since);
  try {
    std::thread([self, peer, entry, since = waiting.since, s = std::move(socket)]() mutable {
      SocketConnection conn(std::move(s), self->timeouts_, since, self->state_->connections, entry);
      try {
        if (handle_request(conn, *self->handler_, self->port_)) {
          // The stop waits for the accept loop, so it runs on a thread of its own.
          std::thread([self] { self->shutdown(); }).detach();
        }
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
