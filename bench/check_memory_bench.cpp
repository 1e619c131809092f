// The memory of checks run at once by browser mode's worker pool: copies of one file are added as
// jobs together, and the process's peak resident memory and the time until every check has ended
// are reported, with the memory estimate of one check and the budget the pool admits them by.
// bench/webapp_memory.sh runs it with the default budget and with a small one.
//
//   check_memory_bench FILE COPIES BUDGET_MIB    (BUDGET_MIB 0: a quarter of the physical memory)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tavrel_cek/webapp/app.hpp"
#include "tavrel_cek/webapp/check_memory.hpp"

namespace {

// A line of /proc/self/status in MiB ("VmHWM", "VmRSS").
double status_mib(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0)
      return std::atof(line.c_str() + std::string(key).size() + 1) / 1024.0;
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s FILE COPIES BUDGET_MIB\n", argv[0]);
    return 2;
  }
  namespace fs = std::filesystem;
  namespace webapp = tavrel_cek::webapp;
  const fs::path file = argv[1];
  const int copies = std::atoi(argv[2]);
  const std::uint64_t budget = std::strtoull(argv[3], nullptr, 10) << 20;
  fs::path dir = fs::temp_directory_path() / ("tavrel_memory_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::vector<std::string> paths;
  for (int i = 0; i < copies; ++i) {
    paths.push_back((dir / (std::to_string(i) + file.filename().string())).string());
    fs::copy_file(file, paths.back());
  }

  webapp::App::Options o;
  o.settings_file = (dir / "settings.json").string();
  o.memory_budget = budget;
  webapp::App app(std::move(o));
  const double before = status_mib("VmRSS");
  auto start = std::chrono::steady_clock::now();
  for (const auto& p : paths) app.add(p, fs::path(p).filename().string(), false);
  while (app.busy()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  int failed = 0;
  for (const auto& [id, st] : app.statuses()) failed += st.first != webapp::JobState::done;
  std::printf(
      "%d x %s: %.2f s, %d failed; peak resident memory %.0f MiB (%.0f MiB before the checks); "
      "estimate of one check %.0f MiB, budget %.0f MiB\n",
      copies, file.filename().c_str(), seconds, failed, status_mib("VmHWM"), before,
      static_cast<double>(webapp::check_memory(file.string())) / 1048576.0,
      static_cast<double>(app.memory_budget()) / 1048576.0);
  const double after = status_mib("VmRSS");
  app.forget();  // "Hapus yang sudah selesai"
  std::printf("resident memory after the checks %.0f MiB, after the clear %.0f MiB\n", after,
              status_mib("VmRSS"));
  app.close();
  app.join();
  fs::remove_all(dir);
  return 0;
}
