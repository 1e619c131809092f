/*
 * Pins down the shared pieces of the report: size and megapixel labels, the refusal of unsupported
 * names, the result for .ai files, finding order, verdicts and the rule tables. Expected texts are
 * compared exactly, so a reworded message or a changed decimal comma fails here. The .ai tests go
 * through check() on a small file on disk, while the finding tests build items in memory and pass
 * them to sort_items() or verdict().
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "support/errors.hpp"
#include "tavrel_cek/report/report.hpp"

namespace tavrel_cek::report {
namespace {

namespace fs = std::filesystem;

// Keeps the order of the findings, so comparing its result checks both which items exist and how
// they were sorted.
std::vector<std::string> ids(const std::vector<Finding>& items) {
  std::vector<std::string> out;
  for (const auto& f : items) out.push_back(f.id);
  return out;
}

TEST(Labels, SizeLabel) {
  const std::int64_t MB = rules::MB;
  struct Case {
    std::int64_t n;
    const char* want;
  } cases[] = {{0, "1 KB"},          {1535, "1 KB"},          {1536, "2 KB"},
               {2560, "2 KB"},       {512 * 1024, "512 KB"},  {MB - 1, "1024 KB"},
               {MB, "1,0 MB"},       {MB + MB / 4, "1,2 MB"}, {MB + 3 * MB / 4, "1,8 MB"},
               {45 * MB, "45,0 MB"}, {500000, "488 KB"},      {1572864, "1,5 MB"}};
  for (const auto& c : cases) EXPECT_EQ(mb_label(c.n), c.want) << c.n;
}

// Labels carry six significant digits with trailing zeros dropped. The switch to an exponent is
// made after rounding, so 999999.9 becomes 1e+06, while 0.0001234 is still written out.
TEST(Labels, MegapixelLabel) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {{4, "4 MP"},
               {4.5, "4,5 MP"},
               {12.345678, "12,3457 MP"},
               {24.999999, "25 MP"},
               {0.0001234, "0,0001234 MP"},
               {0.00001, "1e-05 MP"},
               {1234567, "1,23457e+06 MP"},
               {999999.9, "1e+06 MP"},
               {0.0, "0 MP"}};
  for (const auto& c : cases) EXPECT_EQ(mp_label(c.v), c.want) << c.v;
}

// None of these names needs to exist on disk: getting the format error instead of a missing-file
// error shows that the extension is judged first. A bare ".svg" counts as having no extension.
TEST(Check, UnsupportedNamesFailBeforeTheFileIsTouched) {
  for (const char* name :
       {"missing.svg.bak", "missing.", ".svg", "--no-browser", "-h", "Web", "a.gif"}) {
    try {
      check(name);
      FAIL() << name;
    } catch (const support::ValueError& e) {
      EXPECT_STREQ(e.what(), "format tidak didukung") << name;
    }
  }
}

class AiFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // One folder per process: the tests of this fixture run side by side under ctest.
    dir_ = fs::temp_directory_path() / ("tavrel_ai_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    path_ = (dir_ / "Logo.AI").string();
    // The length 3 is needed because the second byte is zero and would otherwise end the string.
    // The temporary stream closes at the end of the statement, so the bytes are on disk before a
    // test reads them.
    std::ofstream(path_, std::ios::binary) << std::string("\xff\x00x", 3);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
  std::string path_;
};

TEST_F(AiFile, GetsTheFixedNoteAndAFormatFixWhereAiIsNotTaken) {
  CheckResult r = check(path_);
  const auto& f = std::get<AiFacts>(*r.facts);
  EXPECT_EQ(f.bytes, 3);
  ASSERT_EQ(r.agencies.size(), 3u);
  EXPECT_EQ(r.agencies[0].first, "adobe");
  EXPECT_EQ(r.agencies[0].second.verdict, Verdict::ok);
  EXPECT_EQ(ids(r.agencies[0].second.items), std::vector<std::string>{"ai"});
  // The format finding is a fix and the ai note is only info, so sorting puts format first.
  for (size_t i : {1u, 2u}) {
    const AgencyResult& a = r.agencies[i].second;
    EXPECT_EQ(a.verdict, Verdict::fix);
    EXPECT_EQ(ids(a.items), (std::vector<std::string>{"format", "ai"}));
    EXPECT_EQ(a.items[0].title, a.name + " tidak menerima .ai");
    EXPECT_EQ(a.items[0].why, "Agensi ini meminta EPS.");
  }
  EXPECT_EQ(r.agencies[1].second.items[0].source, rules::source_link("ss_eps"));
  EXPECT_EQ(r.agencies[2].second.items[0].source, rules::source_link("fp_vector"));
  EXPECT_EQ(
      support::json::dump(to_json(r.agencies[0].second)),
      R"({"name": "Adobe Stock", "verdict": "ok", "items": [{"status": "info", "id": "ai", )"
      R"("title": "File .ai belum bisa diperiksa", "why": "Isi file .ai tidak dibaca oleh tavrelCek versi ini.", )"
      R"("how": "Ekspor salinan SVG lalu periksa salinan itu.", "marks": null, "source": null}]})");
}

TEST_F(AiFile, MissingAiFileAndUnknownAgencyFail) {
  EXPECT_THROW(check((dir_ / "gone.ai").string()), support::FileNotFoundError);
  // The file exists here, so the unknown agency is the only possible cause of the failure.
  EXPECT_THROW(check(path_, {"adobe", "istock"}), support::LookupError);
}

// The order is fix, warn, info, ok, and b stays ahead of e because equal statuses keep their input
// order. The verdict is the worst status present, with info counting as ok and an empty list
// giving ok.
TEST(Core, SortIsStableByStatusAndVerdictFolds) {
  std::vector<Finding> items = {item(Status::ok, "a", "", ""), item(Status::warn, "b", "", ""),
                                item(Status::fix, "c", "", ""), item(Status::info, "d", "", ""),
                                item(Status::warn, "e", "", "")};
  sort_items(items);
  EXPECT_EQ(ids(items), (std::vector<std::string>{"c", "b", "e", "d", "a"}));
  EXPECT_EQ(verdict(items), Verdict::fix);
  EXPECT_EQ(verdict({item(Status::info, "x", "", ""), item(Status::ok, "y", "", "")}), Verdict::ok);
  EXPECT_EQ(verdict({}), Verdict::ok);
  EXPECT_EQ(verdict({item(Status::ok, "x", "", ""), item(Status::warn, "y", "", "")}),
            Verdict::warn);
}

TEST(Core, ItemTurnsSourceKeysIntoLinks) {
  EXPECT_FALSE(item(Status::ok, "x", "", "", "", std::nullopt, "").source);
  EXPECT_FALSE(item(Status::ok, "x", "", "", "", std::nullopt, std::nullopt).source);
  EXPECT_FALSE(item(Status::ok, "x", "", "", "", std::nullopt, "nope").source);
  EXPECT_EQ(item(Status::ok, "x", "", "", "", std::nullopt, "ss_eps").source,
            "https://submit.shutterstock.com/help/en/articles/"
            "10617498-eps-uploading-frequently-asked-questions");
}

TEST(Rules, TablesInDisplayOrder) {
  EXPECT_EQ(rules::agency_keys(), (std::vector<std::string>{"adobe", "shutterstock", "freepik"}));
  EXPECT_EQ(rules::agency("freepik").raster.min_bytes, 1572864);
  EXPECT_EQ(rules::agency("freepik").vector.min_bytes, 524288);
  EXPECT_EQ(mb_label(*rules::agency("freepik").vector.min_bytes), "512 KB");
  EXPECT_EQ(rules::SOURCES().size(), 10u);
  EXPECT_EQ(rules::SOURCES().front().first, "adobe_vector");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  for (const auto& [k, link] : rules::SOURCES()) EXPECT_EQ(link.rfind("https://", 0), 0u) << k;
  EXPECT_FALSE(rules::agency("adobe").vector.eps_versions);
}

}  // namespace
}  // namespace tavrel_cek::report
