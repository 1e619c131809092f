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
  bool error = false;    // expected is an error
};

// The names listed in the project's skip file for the acceptance cases.
inline std::vector<std::string> skipped_cases() {
  std::vector<std::string> out;
  std::istringstream in(support::read_file(
      (std::filesystem::path(TAVREL_SOURCE_DIR) / "tests/acceptance/skip.txt").string()));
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
      out.push_back({name, entry.path(), without_line_end(support::read_file(want.string())),
                     std::string_view(kind) == ".error"});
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

// Whether an expected "Kind: text" error is one whose text the program must give exactly: the
// measurers' refusals, the decoding layer's texts, the use-reference bound and the XML parser's
// descriptions with their place. Every other error text is the program's own wording.
inline bool fixed_error_text(std::string_view kind_and_text) {
  const size_t colon = kind_and_text.find(": ");
  if (colon == std::string_view::npos) return false;
  const std::string_view kind = kind_and_text.substr(0, colon);
  const std::string_view text = kind_and_text.substr(colon + 2);
  if (kind == "ParseError") return true;
  for (std::string_view exact : {"bukan file SVG", "bukan file EPS", "format tidak didukung",
                                 "ukuran artboard tidak terbaca (tidak ada viewBox, width atau "
                                 "height)"})
    if (text == exact) return true;
  for (std::string_view prefix : {"cannot identify image file", "image file is truncated",
                                  "Image size (", "SVG terlalu rumit: "})
    if (text.starts_with(prefix)) return true;
  return false;
}

// Whether a measurement's outcome (as outcome gives it) is the case's expected one: a facts
// record and an error with a fixed text identical to the last byte, an error whose wording is
// free only as an error.
inline bool same_outcome(const AcceptanceCase& c, const std::string& got) {
  if (!c.error || fixed_error_text(c.expected)) return got == c.expected;
  return !got.empty() && got.front() != '{';
}

}  // namespace testing_support
