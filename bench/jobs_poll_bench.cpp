// A lean client for bench/webapp_load.sh: polls GET /api/jobs of a running browser mode until no
// job is queued or running, and reports the latencies of the polls made while three checks ran.
// Beside each of those polls it makes the same request of a bare server of its own (a thread per
// connection, nothing else: the least any server of that design can take on this machine), which
// answers with the reply the browser mode has just given; the two figures are taken under the same
// load, so their difference is what the browser mode itself adds.
//   jobs_poll_bench PORT TOKEN
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// One request and its whole reply; the time in milliseconds, or a negative one on failure.
double fetch(int port, const std::string& request, std::string& reply) {
  reply.clear();
  auto start = std::chrono::steady_clock::now();
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = loopback(port);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  char buf[65536];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
    reply.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

class BareServer {
 public:
  BareServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = loopback(0);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 128) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      std::perror("bare server");
      std::exit(1);
    }
    port_ = ntohs(addr.sin_port);
    std::thread([this] { accept_loop(); }).detach();
  }
  int port() const { return port_; }
  void set_reply(const std::string& reply) {
    auto made = std::make_shared<const std::string>(reply);
    std::lock_guard lock(mutex_);
    reply_ = std::move(made);
  }

 private:
  void accept_loop() {
    for (;;) {
      pollfd p{listener_, POLLIN, 0};
      ::poll(&p, 1, 500);
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      std::shared_ptr<const std::string> reply;
      {
        std::lock_guard lock(mutex_);
        reply = reply_;
      }
      std::thread([fd, reply] {
        std::string head;
        char buf[16384];
        for (ssize_t n; head.find("\r\n\r\n") == std::string::npos &&
                        (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
          head.append(buf, static_cast<size_t>(n));
        ::send(fd, reply->data(), reply->size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        while (::recv(fd, buf, sizeof buf, 0) > 0) {
        }
        ::close(fd);
      }).detach();
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::shared_ptr<const std::string> reply_ = std::make_shared<const std::string>();
};

std::string figures(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  char buf[160];
  std::snprintf(buf, sizeof buf, "p50 %.2f ms, p99 %.2f ms, max %.2f ms", ms[ms.size() / 2],
                ms[std::min(ms.size() - 1, ms.size() * 99 / 100)], ms.back());
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PORT TOKEN\n", argv[0]);
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const std::string request = "GET /api/jobs HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nX-Tavrel-Token: " + argv[2] + "\r\n\r\n";
  BareServer bare;
  std::vector<double> kept, bare_kept;
  std::string reply, bare_reply;
  for (;;) {
    double ms = fetch(port, request, reply);
    if (ms < 0) return 1;
    size_t running = count(reply, "\"status\": \"running\"");
    size_t queued = count(reply, "\"status\": \"queued\"");
    if (running == 3) {
      bare.set_reply(reply);
      double bare_ms = fetch(bare.port(), request, bare_reply);
      if (bare_ms < 0 || bare_reply != reply) return 1;
      kept.push_back(ms);
      bare_kept.push_back(bare_ms);
    }
    if (!running && !queued) break;
    ::usleep(10000);
  }
  if (kept.empty()) {
    std::printf("no poll saw three checks running\n");
    return 0;
  }
  std::printf("%zu samples, %s; a bare server beside it: %s\n", kept.size(), figures(kept).c_str(),
              figures(bare_kept).c_str());
  return 0;
}
