/*
 * Checks how pair_previews() joins an EPS with the JPEG that serves as its Freepik preview. Each
 * test judges made-up facts in memory, then passes the results together with a list of file names;
 * the two lists are linked by their keys, not by position. The call changes the results in place:
 * the EPS gains a "preview" finding and the matched JPEG has its Freepik checklist replaced.
 * Assertions therefore read the results after the call, mostly through the Freepik entry.
 */
#include <gtest/gtest.h>

#include "support/json.hpp"
#include "tavrel_cek/report/report.hpp"

namespace tavrel_cek::report {
namespace {

using Results = std::vector<std::pair<std::string, CheckResult>>;
using Names = std::vector<std::pair<std::string, std::string>>;

// Passing a shorter agency list gives a result without a Freepik entry, which the last part of the
// idempotence test relies on.
CheckResult eps_result(const std::vector<std::string>& agencies = rules::agency_keys()) {
  EpsFacts f;
  f.bytes = 2 * rules::MB;
  f.creator = "Adobe Illustrator(R) 16.0";
  f.illustrator = Version::from_digits("16");
  return judge(std::make_shared<const Facts>(f), agencies);
}

// The format comes from the facts and not from a file name, so a test can pair PNG content with a
// name ending in .jpg. Only the sides and the format vary; the megapixels and bytes stay fixed
// whatever size is asked for.
CheckResult jpeg_result(std::int64_t w, std::int64_t h, const char* format = "JPEG") {
  RasterFacts f;
  f.format = format;
  f.mode = "RGB";
  f.width = w;
  f.height = h;
  f.mp = 0.1;
  f.bytes = 1000;
  return judge(std::make_shared<const Facts>(f));
}

// The result must have been judged for Freepik, since the entry is used without a null check. The
// pointer refers into the items of r, so it must be fetched again after another pair_previews()
// call. Null means there is no preview finding.
const Finding* preview(const CheckResult& r) {
  for (const auto& f : r.find("freepik")->items)
    if (f.id == "preview") return &f;
  return nullptr;
}

Results copy(const Results& r) {
  return r;
}

TEST(PairPreviews, PairsStemsLetterCaseAside) {
  Results results = {{"e1", eps_result()}, {"j1", jpeg_result(3000, 2000)}};
  Names names = {{"e1", "Bunga.eps"}, {"j1", "bunga.JPG"}};
  pair_previews(results, names);
  const Finding* p = preview(results[0].second);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->status, Status::ok);
  EXPECT_EQ(p->title, "Ada pratinjau JPG dengan nama yang sama");
  EXPECT_EQ(p->why, "bunga.JPG");
  const AgencyResult* fpj = results[1].second.find("freepik");
  EXPECT_EQ(fpj->role, "pratinjau untuk Bunga.eps");
  // The preview role replaces the whole photo checklist for Freepik with the preview checks,
  // leaving one item here because the format is right.
  ASSERT_EQ(fpj->items.size(), 1u);
  EXPECT_EQ(fpj->items[0].id, "preview_size");
  EXPECT_EQ(fpj->verdict, Verdict::ok);
  // The other agencies keep the photo checklist.
  EXPECT_FALSE(results[1].second.find("adobe")->role);
  EXPECT_GT(results[1].second.find("adobe")->items.size(), 3u);
}

// An EPS without a partner gets a fix, and its verdict and item order must be worked out again
// afterwards: the new finding has to move to the front and turn the verdict to fix. The unrelated
// JPEG keeps its ordinary checklist and gets no role.
TEST(PairPreviews, MissingPreviewIsAFixNamingTheLowerCasedStem) {
  Results results = {{"e1", eps_result()}, {"j1", jpeg_result(3000, 2000)}};
  Names names = {{"e1", "Logo Final.EPS"}, {"j1", "other.jpg"}};
  pair_previews(results, names);
  const Finding* p = preview(results[0].second);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->status, Status::fix);
  EXPECT_EQ(p->why, "Freepik meminta file .jpg bernama logo final.jpg di samping file EPS.");
  EXPECT_EQ(p->source, rules::source_link("fp_vector"));
  EXPECT_EQ(results[0].second.find("freepik")->verdict, Verdict::fix);
  EXPECT_EQ(results[0].second.find("freepik")->items[0].id, "preview");
  EXPECT_FALSE(results[1].second.find("freepik")->role);
}

TEST(PairPreviews, JpgWinsOverJpegAndJpegServesAlone) {
  Results results = {
      {"e", eps_result()}, {"a", jpeg_result(3000, 2000)}, {"b", jpeg_result(3000, 2000)}};
  // The .jpeg is listed before the .jpg, so the choice rests on the extension and not on the order
  // of names. The losing file is left without a role.
  pair_previews(results, {{"e", "x.eps"}, {"a", "x.jpeg"}, {"b", "x.jpg"}});
  EXPECT_EQ(preview(results[0].second)->why, "x.jpg");
  EXPECT_TRUE(results[2].second.find("freepik")->role);
  EXPECT_FALSE(results[1].second.find("freepik")->role);

  Results only = {{"e", eps_result()}, {"a", jpeg_result(3000, 2000)}};
  // A backslash also separates folders, so the stem is x and the finding shows the name without
  // its folder.
  pair_previews(only, {{"e", "x.eps"}, {"a", "dir\\x.jpeg"}});
  EXPECT_EQ(preview(only[0].second)->why, "x.jpeg");
}

TEST(PairPreviews, LaterSameNameWinsAndUnfinishedJpegCountsAsMissing) {
  Results results = {{"e1", eps_result()}, {"e2", eps_result()}};
  // Both names reduce to the stem "a". The later EPS takes the place of the earlier one, which
  // then gets no preview finding at all, not even a fix.
  pair_previews(results, {{"e1", "A.eps"}, {"e2", "a.EPS"}});
  EXPECT_FALSE(preview(results[0].second));
  ASSERT_TRUE(preview(results[1].second));
  EXPECT_EQ(preview(results[1].second)->status, Status::fix);

  Results pending = {{"e", eps_result()}};
  pair_previews(pending, {{"e", "p.eps"}, {"j", "p.jpg"}});  // j is not among the results
  EXPECT_EQ(preview(pending[0].second)->status, Status::fix);
}

// The EPS only reports that a preview exists; faults of the preview itself land on the JPEG. With
// a longest side of 1500 px, below the minimum of 2000, the JPEG turns to fix while the EPS
// finding stays ok.
TEST(PairPreviews, PreviewChecksShowOnTheJpeg) {
  Results results = {{"e", eps_result()}, {"j", jpeg_result(1500, 1000)}};
  pair_previews(results, {{"e", "s.eps"}, {"j", "s.jpg"}});
  const AgencyResult* fpj = results[1].second.find("freepik");
  ASSERT_EQ(fpj->items.size(), 1u);
  EXPECT_EQ(fpj->items[0].why, "Sisi terpanjang 1500 px; Freepik meminta 2000-10000 px.");
  EXPECT_EQ(fpj->verdict, Verdict::fix);
  EXPECT_EQ(preview(results[0].second)->status, Status::ok);

  // A matching name is enough to pair the files even when the content is PNG. The format finding
  // is then added ahead of the size finding.
  Results png = {{"e", eps_result()}, {"j", jpeg_result(3000, 2000, "PNG")}};
  pair_previews(png, {{"e", "s.eps"}, {"j", "s.jpg"}});
  const AgencyResult* p = png[1].second.find("freepik");
  ASSERT_EQ(p->items.size(), 2u);
  EXPECT_EQ(p->items[0].id, "preview_format");
  EXPECT_EQ(p->items[1].id, "preview_size");
}

TEST(PairPreviews, IsIdempotentAndLeavesResultsWithoutFreepikAlone) {
  Results results = {{"e", eps_result()}, {"j", jpeg_result(3000, 2000)}};
  Names names = {{"e", "k.eps"}, {"j", "k.jpg"}};
  pair_previews(results, names);
  // The state after the first call is kept as a copy because the second call works on the same
  // results. Comparing the JSON covers roles, verdicts and item order at once.
  Results once = copy(results);
  pair_previews(results, names);
  for (size_t i = 0; i < results.size(); ++i)
    EXPECT_EQ(support::json::dump(to_json(results[i].second)),
              support::json::dump(to_json(once[i].second)));

  Results cut = {{"e", eps_result({"adobe", "shutterstock"})}};
  std::string before = support::json::dump(to_json(cut[0].second));
  pair_previews(cut, {{"e", "k.eps"}});
  EXPECT_EQ(support::json::dump(to_json(cut[0].second)), before);
}

TEST(PairPreviews, PreviewFindingComesLastAmongItsStatus) {
  Results results = {{"e", eps_result()}, {"j", jpeg_result(3000, 2000)}};
  pair_previews(results, {{"e", "k.eps"}, {"j", "k.jpg"}});
  const auto& items = results[0].second.find("freepik")->items;
  // Items are grouped by status, so the last index with status ok marks the end of that group, and
  // the added finding must sit there.
  size_t last_ok = 0;
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i].status == Status::ok) last_ok = i;
  EXPECT_EQ(items[last_ok].id, "preview");
}

}  // namespace
}  // namespace tavrel_cek::report
