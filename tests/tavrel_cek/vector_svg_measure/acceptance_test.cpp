#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "measure_util.hpp"
#include "support/files.hpp"

namespace fs = std::filesystem;
using svg_measure_test::json_of;
using tavrel_cek::vector_svg::measure;

namespace {

std::string without_line_end(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace

// Every SVG sample: its facts JSON exactly, or its error's kind and text.
TEST(SvgMeasureAcceptance, FactsAndErrorsOfEverySample) {
  std::string root = TAVREL_ACCEPTANCE_DIR;
  if (root.empty() || !fs::exists(fs::path(root) / "files")) GTEST_SKIP() << "no acceptance cases";
  int seen = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(root) / "files")) {
    std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".svg") continue;
    fs::path facts = fs::path(root) / "expected" / (name + ".facts.json");
    fs::path error = fs::path(root) / "expected" / (name + ".error");
    std::string got;
    try {
      got = json_of(measure(entry.path().string()));
    } catch (const support::Error& e) {
      got = e.kind() + ": " + e.what();
    }
    if (fs::exists(facts)) {
      EXPECT_EQ(got, without_line_end(support::read_file(facts.string()))) << name;
      ++seen;
    } else if (fs::exists(error)) {
      EXPECT_EQ(got, without_line_end(support::read_file(error.string()))) << name;
      ++seen;
    }
  }
  EXPECT_GE(seen, 29);
}
