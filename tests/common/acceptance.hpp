// The shared acceptance cases (sample files with their expected facts or error), for tests that
// compare a measurer's output with them.
#pragma once

#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "support/errors.hpp"
#include "support/files.hpp"

namespace testing_support {

struct AcceptanceCase {
  std::string name;
  std::filesystem::path file;
  std::string expected;  // the facts JSON, or "Kind: text" of the expected error
};

// The cases whose file has the suffix ext (".svg"), with an expected facts record or error; empty
// when the acceptance folder is not there.
inline std::vector<AcceptanceCase> acceptance_cases(const std::string& ext) {
  namespace fs = std::filesystem;
  std::vector<AcceptanceCase> out;
  fs::path root = TAVREL_ACCEPTANCE_DIR;
  if (root.empty() || !fs::exists(root / "files")) return out;
  auto without_line_end = [](std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  };
  for (const auto& entry : fs::directory_iterator(root / "files")) {
    if (entry.path().extension() != ext) continue;
    std::string name = entry.path().filename().string();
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
