#include "tavrel_cek/cli.hpp"

#include <algorithm>

#include "tavrel_cek/report/report.hpp"
#include "tavrel_cek/webapp/main.hpp"

namespace tavrel_cek::cli {

namespace {

const char* word(const std::string& status) {
  if (status == "fix") return "PERBAIKI";
  if (status == "warn") return "CEK LAGI";
  return "AMAN";
}

int severity(const std::string& verdict) {
  if (verdict == "fix") return 2;
  if (verdict == "warn") return 1;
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
      text += "  " + ar.name + ": " + word(ar.verdict) + "\n";
      for (const auto& f : ar.items) {
        if (f.status != "fix" && f.status != "warn") continue;
        text += "    - [" + std::string(word(f.status)) + "] " + f.title + ". " + f.why + "\n";
      }
      worst = std::max(worst, severity(ar.verdict));
    }
    out << text << std::flush;
  }
  return worst;
}

}  // namespace tavrel_cek::cli
