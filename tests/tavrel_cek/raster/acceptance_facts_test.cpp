// The facts of every raster sample file of the shared acceptance cases, against the expected
// facts (or the expected error).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "common/acceptance.hpp"
#include "support/errors.hpp"
#include "support/json.hpp"
#include "support/text.hpp"
#include "tavrel_cek/facts.hpp"
#include "tavrel_cek/raster/measure.hpp"

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// Binary mode keeps the bytes unchanged. A file that cannot be opened gives an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The extension is lowered first, so "A.JPG" counts as ".jpg".
bool is_raster(const fs::path& p) {
  const std::string ext = support::lower(p.extension().string());
  return ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".tif" || ext == ".tiff" ||
         ext == ".webp";
}

// detail and noise may differ by one unit in their last decimal; all else must be identical.
void expect_same_facts(const std::string& name, const ordered_json& want, const ordered_json& got) {
  // Equal sizes let the loop below advance both iterators while testing only one. A failed ASSERT
  // leaves just this function, so the caller goes on to the next sample.
  ASSERT_EQ(want.size(), got.size()) << name;
  auto w = want.begin();
  auto g = got.begin();
  for (; w != want.end(); ++w, ++g) {
    // ordered_json keeps the order of insertion, so keys in a different order fail as well.
    ASSERT_EQ(w.key(), g.key()) << name;
    const bool loose = w.key() == "detail" || w.key() == "noise";
    if (loose && w.value().is_number() && g.value().is_number()) {
      const double unit = w.key() == "detail" ? 0.001 : 0.01;
      // The factor absorbs binary rounding: 0.124 - 0.123 may come out a hair above 0.001, while a
      // difference of 0.002 still fails.
      EXPECT_LE(std::fabs(w.value().get<double>() - g.value().get<double>()), unit * 1.0001)
          << name << " " << w.key() << ": want " << w.value() << ", got " << g.value();
    } else {
      // Compared as written, so that 300 and 300.0 differ.
      EXPECT_EQ(w.value().dump(), g.value().dump()) << name << " " << w.key();
    }
  }
}

}  // namespace

TEST(AcceptanceFacts, RasterSamplesMatchTheirExpectedFacts) {
  const std::string dir = TAVREL_ACCEPTANCE_DIR;
  if (dir.empty()) GTEST_SKIP() << "no acceptance cases: TAVREL_ACCEPTANCE_DIR is empty";
  const auto skip = testing_support::skipped_cases();
  int checked = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(dir) / "files")) {
    if (!is_raster(entry.path())) continue;
    const std::string name = entry.path().filename().string();
    if (std::find(skip.begin(), skip.end(), name) != skip.end()) continue;
    const fs::path facts = fs::path(dir) / "expected" / (name + ".facts.json");
    const fs::path error = fs::path(dir) / "expected" / (name + ".error");
    SCOPED_TRACE(name);
    // For "a.png" the expectation is "a.png.facts.json" or else "a.png.error". A sample with
    // neither is passed over and not counted.
    if (fs::exists(facts)) {
      const auto got = tavrel_cek::raster::measure(entry.path().string());
      // The facts go through the project's own JSON writer and are parsed back, so the way it
      // writes numbers is compared too.
      expect_same_facts(name, ordered_json::parse(slurp(facts)),
                        ordered_json::parse(support::json::dump(tavrel_cek::to_json(got))));
      ++checked;
    } else if (fs::exists(error)) {
      std::string want(support::trim(slurp(error)));
      try {
        tavrel_cek::raster::measure(entry.path().string());
        ADD_FAILURE() << name << ": measured, but " << want << " was expected";
      } catch (const support::Error& e) {
        // The expected text has the form "kind: message", trimmed of the file's final newline.
        EXPECT_EQ(want, e.kind() + ": " + e.what()) << name;
      }
      ++checked;
    }
  }
  // Fails a run in which no sample was compared, which would otherwise pass.
  EXPECT_GT(checked, 0);
}
