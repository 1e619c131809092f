// A lean client for bench/webapp_load.sh: polls GET /api/jobs of a running browser mode until no
// job is queued or running, and reports the latencies of the polls made while three checks ran.
//   jobs_poll_bench PORT TOKEN
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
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
  std::vector<double> kept;
  for (;;) {
    auto start = std::chrono::steady_clock::now();
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 1;
    ::send(fd, request.data(), request.size(), 0);
    std::string reply;
    char buf[65536];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
      reply.append(buf, static_cast<size_t>(n));
    ::close(fd);
    double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    size_t running = count(reply, "\"status\": \"running\"");
    size_t queued = count(reply, "\"status\": \"queued\"");
    if (running == 3) kept.push_back(ms);
    if (!running && !queued) break;
    ::usleep(10000);
  }
  std::sort(kept.begin(), kept.end());
  if (kept.empty()) {
    std::printf("no poll saw three checks running\n");
    return 0;
  }
  std::printf("%zu samples, p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", kept.size(),
              kept[kept.size() / 2], kept[std::min(kept.size() - 1, kept.size() * 99 / 100)],
              kept.back());
  return 0;
}
