#include "tavrel_cek/cli.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>

#include "support/processors.hpp"
#include "tavrel_cek/report/report.hpp"
#include "tavrel_cek/webapp/check_memory.hpp"
#include "tavrel_cek/webapp/main.hpp"
#include "tavrel_cek/webapp/worker_pool.hpp"
#include "tavrel_common/platform/system.hpp"

namespace tavrel_cek::cli {

namespace {

// The exit status of a verdict: ok 0, warn 1, fix 2.
int severity(Verdict v) {
  switch (v) {
    case Verdict::fix:
      return 2;
    case Verdict::warn:
      return 1;
    case Verdict::ok:
      break;
  }
  return 0;
}

// One file's report as it is printed, and the worst exit status of its verdicts.
struct Report {
  std::string text;
  int worst = 0;
};

Report report_of(const std::string& arg) {
  report::CheckResult result = report::check(arg);
  Report r;
  r.text = "\n" + arg + "\n";
  for (const auto& [key, ar] : result.agencies) {
    r.text += "  " + ar.name + ": " + std::string(words(ar.verdict).display) + "\n";
    for (const auto& f : ar.items) {
      if (f.status != Status::fix && f.status != Status::warn) continue;
      r.text += "    - [" + std::string(words(verdict_of(f.status)).display) + "] " + f.title +
                ". " + f.why + "\n";
    }
    r.worst = std::max(r.worst, severity(ar.verdict));
  }
  return r;
}

// The checks that run at once: one per processor, and no more than four, since each raster check
// runs its window analyses on threads of its own.
constexpr int MAX_AT_ONCE = 4;

int checks_at_once(std::size_t files) {
  const auto processors = static_cast<int>(support::usable_processors());
  const int n = std::min(MAX_AT_ONCE, std::max(1, processors));
  return static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(n), files));
}

// Each report is written whole and only after its check, in the order of the arguments. An error
// ends the run after the reports of the files before it, with nothing of the files after it.
int check_one_by_one(const std::vector<std::string>& files, std::ostream& out) {
  int worst = 0;
  for (const auto& arg : files) {
    Report r = report_of(arg);
    out << r.text << std::flush;
    worst = std::max(worst, r.worst);
  }
  return worst;
}

// The same output as check_one_by_one, with several checks running at once. Checks start in the
// order of the arguments, admitted by their memory estimates as in browser mode, so that several
// huge images do not run side by side.
int check_at_once(const std::vector<std::string>& files, int at_once, std::ostream& out) {
  struct Slot {
    bool done = false;
    Report report;
    std::exception_ptr error;
  };
  std::vector<Slot> slots(files.size());
  std::mutex mu;
  std::mutex trim_mu;
  std::condition_variable finished;
  // The first argument whose check failed: nothing after it is printed, so nothing after it
  // needs to be checked.
  std::size_t failed_at = files.size();
  auto wanted = [&](std::size_t i) {
    std::lock_guard<std::mutex> lk(mu);
    return i < failed_at;
  };
  // Declared after what its tasks use, so that it is joined before those go away.
  webapp::WorkerPool pool(at_once, webapp::default_memory_budget());
  for (std::size_t i = 0; i < files.size(); ++i) {
    pool.submit(
        [&, i] {
          Slot s;
          if (wanted(i)) {
            try {
              s.report = report_of(files[i]);
            } catch (...) {
              s.error = std::current_exception();
            }
            // The allocator keeps much of what a check freed in its per-thread arenas: handed
            // back after each check, the peak stays near that of the checks running at once
            // instead of growing with the number of big files. One thread at a time: under a
            // sanitizer's allocator the first call sets up glibc's own, which is not safe twice
            // at once.
            std::lock_guard<std::mutex> trim(trim_mu);
            tavrel_common::platform::release_free_memory();
          }
          std::lock_guard<std::mutex> lk(mu);
          if (s.error) failed_at = std::min(failed_at, i);
          slots[i] = std::move(s);
          slots[i].done = true;
          finished.notify_all();
        },
        [&, i]() -> std::uint64_t { return wanted(i) ? webapp::check_memory(files[i]) : 0; });
  }
  int worst = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    Slot s;
    {
      std::unique_lock<std::mutex> lk(mu);
      finished.wait(lk, [&] { return slots[i].done; });
      s = std::move(slots[i]);
    }
    if (s.error) {
      // The checks still running finish before the error is told; the queued ones never start.
      pool.shutdown();
      pool.join();
      std::rethrow_exception(s.error);
    }
    out << s.report.text << std::flush;
    worst = std::max(worst, s.report.worst);
  }
  return worst;
}

}  // namespace

int main(const std::vector<std::string>& argv, std::ostream& out) {
  if (argv.empty() || argv[0] == "web") {
    bool no_browser = std::find(argv.begin(), argv.end(), "--no-browser") != argv.end();
    return webapp::main(!no_browser);
  }
  const int at_once = checks_at_once(argv.size());
  if (at_once <= 1) return check_one_by_one(argv, out);
  return check_at_once(argv, at_once, out);
}

}  // namespace tavrel_cek::cli
