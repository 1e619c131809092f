// Browser mode against idle connections: the latency of GET /api/ping on a fresh connection, first
// with nothing else going on, then while 5,000 connections (by default) that never send a byte are
// held open against the program, each one the server closes opened again at once. Reports the
// percentiles of both, their ratio, and how many pings went unanswered (goal: every ping answered
// within a second).
//
//   idle_connections_bench PATH/tavrelCek [idle-connections] [pings]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Gives a loopback socket that the caller must close, or -1. A non-blocking connect usually
// reports EINPROGRESS, which counts as success here, so the handshake may still be under way on
// return.
int connect_to(int port, bool blocking) {
  int fd = ::socket(AF_INET, SOCK_STREAM | (blocking ? 0 : SOCK_NONBLOCK), 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One ping on a fresh connection; its time in milliseconds, or -1 when it got no 200 within 30 s.
double ping(int port, const std::string& token) {
  // Started before the connect, so the time includes waiting for the connection as well as the
  // reply.
  auto start = Clock::now();
  int fd = connect_to(port, true);
  if (fd < 0) return -1;
  // The limit applies to each recv: when no byte comes for 30 s, recv fails and the read loop
  // ends.
  timeval limit{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string req = "GET /api/ping HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nX-Tavrel-Token: " + token + "\r\n\r\n";
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string reply;
  char buf[4096];
  // An HTTP/1.0 reply without keep-alive ends when the server closes, so reading goes on until
  // recv gives 0, or a negative value on an error or timeout.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
    reply.append(buf, static_cast<size_t>(n));
  ::close(fd);
  if (reply.rfind("HTTP/1.0 200", 0) != 0) return -1;
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Failed pings (-1) are left out of the percentiles but stay in the total. With 200 answered, p50
// is the sorted entry at index 100 and p99 the one at 198.
std::string figures(std::vector<double> ms) {
  std::vector<double> ok;
  for (double m : ms)
    if (m >= 0) ok.push_back(m);
  std::sort(ok.begin(), ok.end());
  char buf[200];
  if (ok.empty()) return "no ping answered";
  std::snprintf(buf, sizeof buf, "p50 %.2f ms, p99 %.2f ms, max %.2f ms, %zu of %zu answered",
                ok[ok.size() / 2], ok[std::min(ok.size() - 1, ok.size() * 99 / 100)], ok.back(),
                ok.size(), ms.size());
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PATH/tavrelCek [idle-connections] [pings]\n", argv[0]);
    return 2;
  }
  const std::size_t idle_count = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 5000;
  const int pings = argc > 3 ? std::atoi(argv[3]) : 100;
  ::signal(SIGPIPE, SIG_IGN);
  rlimit r{};
  ::getrlimit(RLIMIT_NOFILE, &r);
  // Each idle connection takes a descriptor here and one in the server, so the soft limit is
  // raised to the hard one before the spawn; the child inherits it.
  r.rlim_cur = r.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &r);
  // The 100 to spare cover the standard streams, the pipe and the pings: the default crowd needs a
  // limit of at least 5100.
  if (r.rlim_cur != RLIM_INFINITY && r.rlim_cur < idle_count + 100) {
    std::fprintf(stderr, "this process may open only %lu descriptors\n",
                 static_cast<unsigned long>(r.rlim_cur));
    return 2;
  }

  // The program in a home folder of its own, its session address read from its output.
  namespace fs = std::filesystem;
  fs::path home = fs::temp_directory_path() / ("tavrel_idle_bench_" + std::to_string(::getpid()));
  fs::create_directories(home);
  int out[2];
  if (::pipe(out) != 0) return 1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child's standard output becomes the write end of the pipe.
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::vector<std::string> env_s = {
      "HOME=" + home.string(), "XDG_CACHE_HOME=" + (home / "cache").string(), "PATH=/usr/bin:/bin"};
  // These pointers lead into env_s, which must stay unchanged until the spawn; the null ends the
  // list.
  std::vector<char*> env;
  for (auto& e : env_s) env.push_back(e.data());
  env.push_back(nullptr);
  char a1[] = "web", a2[] = "--no-browser";
  char* args[] = {argv[1], a1, a2, nullptr};
  pid_t pid = 0;
  // The parent closes its own write end right after this, or the read loop below would never see
  // the end of input if the child stopped early.
  if (::posix_spawn(&pid, argv[1], &fa, nullptr, args, env.data()) != 0) return 1;
  ::close(out[1]);
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  auto colon = line.rfind(':');
  // A line ending in ":8123/?k=ab12" gives port 8123, as atoi stops at the slash, and the token
  // "ab12".
  const int port = std::atoi(line.c_str() + colon + 1);
  const std::string token = line.substr(line.find("k=") + 2);

  std::vector<double> quiet;
  for (int i = 0; i < pings; ++i) quiet.push_back(ping(port, token));

  // The idle crowd: opened at once, and every connection the server ends opened again.
  std::vector<pollfd> idle(idle_count);
  // poll passes over an entry whose descriptor is -1.
  for (auto& p : idle) p = {connect_to(port, false), POLLIN, 0};
  std::atomic<bool> stop{false};
  std::atomic<long> reopened{0};
  // From here until the join only this thread touches the list; the main thread shares just the
  // two atomics with it.
  std::thread crowd([&] {
    while (!stop) {
      // The 50 ms timeout lets the loop notice stop even when no connection changes.
      if (::poll(idle.data(), idle.size(), 50) <= 0) continue;
      for (auto& p : idle) {
        // A close by the server shows up as readable, so POLLIN counts as an end too.
        if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ::close(p.fd);
        p.fd = connect_to(port, false);
        p.revents = 0;
        ++reopened;
      }
    }
  });
  // Gives the server time to take in the crowd before the pings are timed.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::vector<double> crowded;
  for (int i = 0; i < pings; ++i) {
    crowded.push_back(ping(port, token));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  stop = true;
  // Joined before the descriptors are closed, as the thread could otherwise still be replacing
  // them.
  crowd.join();
  // Failures are -1, so they need their own test beside the limit of 1000 ms.
  long late =
      std::count_if(crowded.begin(), crowded.end(), [](double m) { return m < 0 || m > 1000; });
  for (auto& p : idle) ::close(p.fd);

  // The result is not used; the call waits for an answer, or for its failure, before the quit
  // request goes out.
  ping(port, token);
  std::string quit = "POST /api/quit HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) +
                     "\r\nX-Tavrel-Token: " + token + "\r\n\r\n";
  int q = connect_to(port, true);
  ::send(q, quit.data(), quit.size(), MSG_NOSIGNAL);
  ::close(q);
  // The home folder is removed only after the child has ended, since it may use it until then.
  int status = 0;
  ::waitpid(pid, &status, 0);
  fs::remove_all(home);

  auto median = [](std::vector<double> ms) {
    std::vector<double> ok;
    for (double m : ms)
      if (m >= 0) ok.push_back(m);
    std::sort(ok.begin(), ok.end());
    return ok.empty() ? -1.0 : ok[ok.size() / 2];
  };
  std::printf("GET /api/ping, nothing else: %s\n", figures(quiet).c_str());
  std::printf(
      "GET /api/ping beside %zu idle connections (%ld closed by the server and opened again): "
      "%s\n",
      idle_count, reopened.load(), figures(crowded).c_str());
  // Skipped when either run has no answered ping, which also keeps the divisor above zero.
  if (median(crowded) >= 0 && median(quiet) > 0)
    std::printf("ratio of the medians: %.2f\n", median(crowded) / median(quiet));
  std::printf("pings unanswered or slower than 1 s: %ld (goal 0)\n", late);
  // The exit status lets a script test the goal directly.
  return late == 0 ? 0 : 1;
}
