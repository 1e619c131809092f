// The shared acceptance cases (sample files with their expected facts or error), for tests that
// compare a measurer's output with them.
#pragma once

#include <algorithm>
#include <exception>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/errors.hpp"
#include "support/files.hpp"
#include "support/text.hpp"

namespace testing_support {

struct AcceptanceCase {
  std::string name;
  std::filesystem::path file;
  std::string expected;  // the facts JSON, or "Kind: text" of the expected error
};

// The names listed in the project's skip file for the acceptance cases.
inline std::vector<std::string> skipped_cases() {
  std::vector<std::string> out;
  std::istringstream in(
      support::read_file((std::filesystem::path(TAVREL_SOURCE_DIR) / "tests/acceptance/skip.txt").string()));
  for (std::string line; std::getline(in, line);) {
    auto words = support::split_ws(line);
    if (!words.empty() && words[0][0] != '#') out.emplace_back(words[0]);
  }
  return out;
}

// The cases whose file has the suffix ext (".svg"), with an expected facts record or error, less
// those in the skip file; empty when the acceptance folder is not there.
inline std::vector<AcceptanceCase> acceptance_cases(const std::string& ext) {
  namespace fs = std::filesystem;
  std::vector<AcceptanceCase> out;
  const auto skip = skipped_cases();
  fs::path root = TAVREL_ACCEPTANCE_DIR;
  if (root.empty() || !fs::exists(root / "files")) return out;
  auto without_line_end = [](std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  };
  for (const auto& entry : fs::directory_iterator(root / "files")) {
    if (entry.path().extension() != ext) continue;
    std::string name = entry.path().filename().string();
    if (std::find(skip.begin(), skip.end(), name) != skip.end()) continue;
    for (const char* kind : {".facts.json", ".error"}) {
      fs::path want = root / "expected" / (name + kind);
      if (!fs::exists(want)) continue;
      out.push_back({name, entry.path(), without_line_end(support::read_file(want.string()))});
      break;
    }
  }
  return out;
}

// What a measurement gives, in the form of the expected files: its text, or "Kind: text".
template <class F>
std::string outcome(F&& measure) {
  try {
    return measure();
  } catch (const support::Error& e) {
    return e.kind() + ": " + e.what();
  }
}

}  // namespace testing_support
