#include "tavrel_cek/cli.hpp"

#include <algorithm>

#include "tavrel_cek/report/report.hpp"
#include "tavrel_cek/webapp/main.hpp"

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

}  // namespace

int main(const std::vector<std::string>& argv, std::ostream& out) {
  if (argv.empty() || argv[0] == "web") {
    bool no_browser = std::find(argv.begin(), argv.end(), "--no-browser") != argv.end();
    return webapp::main(!no_browser);
  }
  int worst = 0;
  for (const auto& arg : argv) {
    // The whole report of a file is written only after its check has finished.
    report::CheckResult result = report::check(arg);
    std::string text = "\n" + arg + "\n";
    for (const auto& [key, ar] : result.agencies) {
      text += "  " + ar.name + ": " + std::string(words(ar.verdict).display) + "\n";
      for (const auto& f : ar.items) {
        if (f.status != Status::fix && f.status != Status::warn) continue;
        text += "    - [" + std::string(words(verdict_of(f.status)).display) + "] " + f.title +
                ". " + f.why + "\n";
      }
      worst = std::max(worst, severity(ar.verdict));
    }
    out << text << std::flush;
  }
  return worst;
}

}  // namespace tavrel_cek::cli
