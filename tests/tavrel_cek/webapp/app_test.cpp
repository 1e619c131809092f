/*
 * Tests the web app's job handling together with the plain functions it builds on: reading the
 * agency choice, wording failures and summaries, writing rows and sweeping the inbox. The App
 * tests replace the real check with a fake whose result follows from the file name and which
 * blocks at a gate, so a test can look at queued and running jobs before letting them finish. A
 * typical test adds files, waits for checks to start, opens the gate, waits until results are
 * shown and then reads statuses, rows or CSV. Written rows are compared with rows built
 * independently through the JSON library.
 */
#include "tavrel_cek/webapp/app.hpp"
#include "tavrel_cek/webapp/rows.hpp"
#include "tavrel_cek/webapp/settings.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>
#include <tuple>

#include "support/errors.hpp"
#include "support/files.hpp"
#include "tavrel_cek/webapp/inbox.hpp"

namespace tavrel_cek::webapp {
namespace {

namespace fs = std::filesystem;
using support::json::dump;
using ordered_json = nlohmann::ordered_json;

// The same value in the program's JSON form, to compare bytes with the program's one-line writer.
support::json::Value program_value(const ordered_json& j) {
  // Containers are rebuilt member by member through recursion, in the order the ordered JSON holds
  // them, because the result is dumped and compared byte for byte.
  if (j.is_object()) {
    support::json::Value out = support::json::Value(support::json::Object{});
    for (const auto& [k, v] : j.items()) out.add(k, program_value(v));
    return out;
  }
  if (j.is_array()) {
    support::json::Value out = support::json::Value(support::json::Array{});
    for (const auto& v : j) out.push(program_value(v));
    return out;
  }
  if (j.is_string()) return j.get<std::string>();
  if (j.is_boolean()) return j.get<bool>();
  // Only integers are converted as numbers. A floating point value would fall through to null
  // below, so expected rows must hold no fractions.
  if (j.is_number_integer()) return j.get<std::int64_t>();
  return nullptr;
}

// The rows of the jobs, built with the JSON library from each job's fields and shown result.
ordered_json expected_rows(
    const std::vector<std::tuple<std::string, std::string, JobState, std::string>>& jobs,
    const View& view) {
  // Members are inserted in the order the rows are expected to be written: the four job fields
  // first, then kind, summary and verdicts. Reordering them here breaks both comparisons in
  // expect_rows.
  ordered_json rows = ordered_json::array();
  for (const auto& [id, name, state, message] : jobs) {
    ordered_json row = {
        {"id", id}, {"name", name}, {"status", std::string(word(state))}, {"message", message}};
    // A job without an entry in the view keeps just its four basic members, and a view entry whose
    // id matches no job adds no row.
    for (const auto& [vid, shown] : view) {
      if (vid != id) continue;
      row["kind"] = kind_of(*shown.facts);
      row["summary"] = summary(*shown.facts);
      ordered_json cells = ordered_json::object();
      for (const auto& [key, ar] : shown.agencies) {
        int fix = 0, warn = 0;
        // Each comparison adds 0 or 1, so the row carries the number of items to fix and to warn
        // about; items of another status are counted in neither.
        for (const auto& f : ar.items) {
          fix += f.status == Status::fix;
          warn += f.status == Status::warn;
        }
        cells[key] = {{"verdict", std::string(words(ar.verdict).json)},
                      {"name", ar.name},
                      {"fix", fix},
                      {"warn", warn},
                      {"role", ar.role.value_or("")}};
      }
      row["verdicts"] = cells;
    }
    rows.push_back(row);
  }
  return rows;
}

// The rows of the app's jobs as they stand.
ordered_json expected_rows(const App& app) {
  // Statuses, names and view are read by separate calls, so the app must be idle: a job that
  // finishes or is forgotten in between would give rows of mixed moments, or a missing job to
  // dereference.
  std::vector<std::tuple<std::string, std::string, JobState, std::string>> jobs;
  for (const auto& [id, st] : app.statuses())
    jobs.emplace_back(id, app.job(id)->name, st.first, st.second);
  return expected_rows(jobs, *app.view());
}

// The hand-written rows say what the JSON library says of the same rows, member for member and
// in order, and have the bytes of the program's one-line writer.
void expect_rows(const std::string& written, const ordered_json& expected) {
  // Equality of ordered objects depends on member order, so this already fails on swapped keys,
  // with a more readable report than the byte comparison after it, which adds spacing and escapes.
  EXPECT_EQ(ordered_json::parse(written), expected);
  EXPECT_EQ(written, dump(program_value(expected)));
}

// Unusable settings fall back to all three agencies instead of failing: broken or cut off JSON, a
// byte order mark, invalid UTF-8, bytes after the document, or a choice with no known id. A usable
// list keeps its own order and its duplicates, as ["adobe", 7, "adobe"] gives adobe twice, and an
// object counts by its keys.
TEST(Settings, AgencyChoiceFromTheRecord) {
  const std::vector<std::string> all = {"adobe", "shutterstock", "freepik"};
  struct Case {
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"", all},
      {R"({"agencies": ["freepik", "adobe"]})", {"freepik", "adobe"}},
      {R"({"agencies": []})", all},
      {R"({"agencies": ["x", "Adobe"]})", all},
      {R"({"agencies": "adobe"})", all},
      {R"({"agencies": 3})", all},
      {R"({"agencies": true})", all},
      {R"({"agencies": null})", all},
      {R"({"agencies": [["adobe"], {"adobe": 1}]})", all},
      {R"({"agencies": ["adobe", 7, "adobe"]})", {"adobe", "adobe"}},
      {R"({"agencies": {"freepik": 1, "x": 2}})", {"freepik"}},
      {R"({"agencies": ["shutterstock"], "other": 1})", {"shutterstock"}},
      {R"(["adobe"])", all},
      {"null", all},
      {"12", all},
      {"\xEF\xBB\xBF{\"agencies\": [\"adobe\"]}", all},
      {"{\"agencies\": [\"adobe\"], \"x\": \"\xff\"}", all},
      {R"({"agencies": ["adobe")", all},
      {std::string(R"({"agencies": ["freepik"]})") + '\0' + "x", all},
  };
  for (const auto& c : cases) EXPECT_EQ(agencies_from_settings(c.text), c.want) << c.text;
}

// The known phrases are searched in the whole text, case sensitively and before the cut, so one
// that starts after 300 other characters is still replaced. When both phrases occur, the image
// sentence wins. Other text is cut to 200 characters, not bytes: 199 letters and two accented ones
// keep the first accented one, 201 bytes in UTF-8. An empty text gives the error's kind.
TEST(FailureMessage, ReplacementSentencesAndTheCut) {
  std::string long_text(300, 'a');
  struct Case {
    std::string kind, text, want;
  } cases[] = {
      {"UnidentifiedImageError", "cannot identify image file <_io.BytesIO>",
       "Tidak bisa diperiksa: File ini bukan gambar yang bisa dibaca."},
      {"ParseError", "not well-formed (invalid token): line 1, column 5",
       "Tidak bisa diperiksa: File SVG ini rusak atau tidak lengkap."},
      {"ParseError", "syntax error: line 1, column 0",
       "Tidak bisa diperiksa: File SVG ini rusak atau tidak lengkap."},
      {"X", "syntax error and cannot identify image",
       "Tidak bisa diperiksa: File ini bukan gambar yang bisa dibaca."},
      {"X", "SYNTAX ERROR", "Tidak bisa diperiksa: SYNTAX ERROR"},
      {"KeyError", "", "Tidak bisa diperiksa: KeyError"},
      {"X", long_text, "Tidak bisa diperiksa: " + std::string(200, 'a')},
      {"X", long_text + "cannot identify image",
       "Tidak bisa diperiksa: File ini bukan gambar yang bisa dibaca."},
      {"X", std::string(150, 'a') + std::string(100, 'e') + "\u00e9",
       "Tidak bisa diperiksa: " + std::string(150, 'a') + std::string(50, 'e')},
      {"X", std::string(199, 'a') + "\u00e9\u00e9",
       "Tidak bisa diperiksa: " + std::string(199, 'a') + "\u00e9"},
  };
  // Long cases are named by their first 40 bytes only, to keep a failure report short.
  for (const auto& c : cases)
    EXPECT_EQ(failure_message(c.kind, c.text), c.want) << c.text.substr(0, 40);
}

// Megapixels are written with a decimal comma and without decimals when whole, while the EPS size
// in points keeps its decimal point.
TEST(Summary, OneLinePerKind) {
  RasterFacts r;
  r.format = "JPEG";
  r.width = 5472;
  r.height = 3648;
  r.mp = 19.96;
  EXPECT_EQ(summary(r), "JPEG \u00b7 5472 x 3648 px \u00b7 19,96 MP");
  r.width = 6000;
  r.height = 4000;
  r.mp = 24.0;
  EXPECT_EQ(summary(r), "JPEG \u00b7 6000 x 4000 px \u00b7 24 MP");
  SvgFacts s;
  s.artboard.px_w = 1000;
  s.artboard.px_h = 1000;
  s.shapes = 12;
  s.anchors = 12500;
  EXPECT_EQ(summary(s), "SVG \u00b7 1000 x 1000 px \u00b7 12 objek \u00b7 12500 anchor");
  EpsFacts e;
  e.artwork = EpsArtwork{595.3, 841.9, 0.5};
  e.creator = "Adobe Illustrator(R) 24.0";
  EXPECT_EQ(summary(e), "EPS \u00b7 595.3 x 841.9 pt \u00b7 Adobe Illustrator(R) 24.0");
  // Without artwork the size part is left out altogether, but a missing creator is still spelled
  // out.
  EXPECT_EQ(summary(EpsFacts{}), "EPS \u00b7 pembuat tidak diketahui");
  EXPECT_EQ(summary(AiFacts{3}), "AI");
}

// Calls write_rows on a hand-built table and view, without an App or threads, so that all four
// states and awkward texts can appear side by side. The names and the message carry quotes, a
// backslash, a tab, a line break, accents and a character outside the 16-bit range, each of which
// has to be escaped.
TEST(Rows, EveryStateAndTextAsTheJsonLibraryWritesThem) {
  auto judged = [](Facts f) { return report::judge(std::make_shared<const Facts>(std::move(f))); };
  RasterFacts photo;
  photo.format = "JPEG";
  photo.mode = "RGB";
  photo.width = 800;
  photo.height = 600;
  photo.mp = 0.48;
  photo.bytes = 90000;
  EpsFacts eps;
  eps.creator = "Adobe Illustrator(R) 16.0";
  eps.illustrator = Version::from_digits("16");
  const std::tuple<const char*, const char*, JobState, const char*> jobs[] = {
      {"a00000000000", "antri.jpg", JobState::queued, ""},
      {"b00000000000", "jalan.svg", JobState::running, ""},
      {"c00000000000", "Foto \"\u00e9t\u00e9\" \\ \U0001F338\t.jpg", JobState::done, ""},
      {"d00000000000", "Bunga.eps", JobState::done, ""},
      {"e00000000000", "rusak.png", JobState::failed, "Tidak bisa diperiksa: \"x\"\n\u00a0y"},
  };
  JobTable table;
  for (const auto& [id, name, state, message] : jobs) {
    auto job = std::make_shared<Job>();
    job->id = id;
    job->name = name;
    job->state = state;
    job->message = message;
    table.jobs.push_back(job);
  }
  View view = {{"c00000000000", judged(photo)},
               {"d00000000000", judged(eps)},
               {"f00000000000", judged(AiFacts{1})}};  // forgotten meanwhile: no row
  // The role is set by hand because no pairing of files runs here; it has to reach the third
  // agency's verdict of the photo's row.
  view[0].second.agencies[2].second.role = "pratinjau untuk Bunga.eps";
  // With its first agency removed, the second result has two verdicts while the first has three,
  // so the writer has to follow each result's own agency list.
  view[1].second.agencies.erase(view[1].second.agencies.begin());
  // Text already in the string must survive, which shows that write_rows appends and does not
  // overwrite.
  std::string written = "prefix";
  write_rows(written, table, view);
  ASSERT_EQ(written.substr(0, 6), "prefix");
  std::vector<std::tuple<std::string, std::string, JobState, std::string>> fields(std::begin(jobs),
                                                                                  std::end(jobs));
  expect_rows(written.substr(6), expected_rows(fields, view));
  std::string none;
  // Rows follow the table and not the view: no jobs give an empty array although the view holds
  // three results.
  write_rows(none, JobTable{}, view);
  EXPECT_EQ(none, "[]");
}

// A check whose result depends on the file's name, held at a gate until the test opens it.
class FakeChecks {
 public:
  // Runs on the app's worker threads. A call records its path and scheduling policy, waits at the
  // gate, then judges made-up facts chosen by the file name: a name starting with "fail" throws,
  // one containing .eps or .EPS is an Illustrator file, and the rest are a 6 MP JPEG. The file
  // itself is not read.
  report::CheckResult operator()(const std::string& path) {
    {
      std::unique_lock<std::mutex> lk(mu_);
      started_.push_back(path);
      policies_.push_back(::sched_getscheduler(0));
      ++running_;
      max_running_ = std::max(max_running_, running_);
      cv_.notify_all();
      // Waiting gives up the mutex, so further checks can enter and be counted while earlier ones
      // are held here.
      cv_.wait(lk, [&] { return open_; });
      // Still under the mutex, since the wait takes it again before returning. The peak therefore
      // counts the checks held at the gate together, not the judging that follows outside the
      // lock.
      --running_;
    }
    std::string name = fs::path(path).filename().string();
    if (name.rfind("fail", 0) == 0) throw support::ValueError("gagal " + name);
    if (name.find(".eps") != std::string::npos || name.find(".EPS") != std::string::npos) {
      EpsFacts f;
      f.bytes = 2000000;
      f.creator = "Adobe Illustrator(R) 16.0";
      f.illustrator = Version::from_digits("16");
      return report::judge(std::make_shared<const Facts>(f));
    }
    RasterFacts f;
    f.format = "JPEG";
    f.mode = "RGB";
    f.width = 3000;
    f.height = 2000;
    f.mp = 6;
    f.bytes = 3000000;
    f.profile = "sRGB";
    return report::judge(std::make_shared<const Facts>(f));
  }
  // The gate is not closed again: checks that start later pass straight through.
  void open() {
    std::lock_guard<std::mutex> lk(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Gives up after ten seconds without reporting anything, so a test has to check afterwards how
  // many checks really started.
  void wait_started(size_t n) {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait_for(lk, std::chrono::seconds(10), [&] { return started_.size() >= n; });
  }
  std::vector<std::string> started() {
    std::lock_guard<std::mutex> lk(mu_);
    return started_;
  }
  std::vector<int> policies() {
    std::lock_guard<std::mutex> lk(mu_);
    return policies_;
  }
  int max_running() {
    std::lock_guard<std::mutex> lk(mu_);
    return max_running_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> started_;
  std::vector<int> policies_;  // the scheduling policy of the thread of each check
  int running_ = 0, max_running_ = 0;
  bool open_ = false;
};

// Gives each test its own folder, one set of fake checks and an app wired to them. Tests that add
// jobs open the gate themselves before they end, as the checks they started would otherwise stay
// blocked.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep test programs running at the same time out of each other's
    // folder; what an earlier run left under the same name is removed first.
    dir_ = fs::temp_directory_path() /
           ("tavrel_app_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "inbox");
  }
  void TearDown() override {
    // The app goes before the folder, so that it no longer exists when its settings and inbox
    // copies are deleted.
    app_.reset();
    fs::remove_all(dir_);
  }
  // The returned reference is valid until the next call or TearDown, as the fixture owns the app.
  // The "product" folder is not created here, so the test that reads the saved settings back also
  // relies on saving to create it.
  App& make(std::function<double()> now = {}) {
    App::Options o;
    o.token = "t";
    o.settings_file = (dir_ / "product" / "settings.json").string();
    o.now = std::move(now);
    o.check = [this](const std::string& p) { return checks_(p); };
    app_ = std::make_unique<App>(std::move(o));
    return *app_;
  }
  std::string file(const std::string& name) {
    fs::path p = dir_ / "inbox" / name;
    std::ofstream(p) << "x";
    return p.string();
  }
  // Waits until no check is pending and the shown results hold every finished job (they are
  // rebuilt a moment after a job is stored as done).
  void wait_idle() {
    // Failed jobs have no shown result, so the view is compared with the number of done jobs
    // alone. For two done and one failed, it has settled at two entries.
    auto settled = [&] {
      if (app_->busy()) return false;
      size_t done = 0;
      for (const auto& [id, st] : app_->statuses()) done += st.first == JobState::done;
      return app_->view()->size() == done;
    };
    // Polls for at least five seconds in all, 1000 turns of 5 ms, before giving up.
    for (int i = 0; i < 1000 && !settled(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // A fatal assertion here leaves only this helper; the calling test is marked as failed but
    // runs on.
    ASSERT_TRUE(settled());
  }
  fs::path dir_;
  FakeChecks checks_;
  std::unique_ptr<App> app_;
};

// With the gate shut, the three started checks occupy all workers, which makes the limit visible:
// a fourth start would show up in the record.
TEST_F(AppTest, AtMostThreeChecksRunInSubmissionOrder) {
  App& app = make();
  std::vector<std::string> paths;
  for (int i = 0; i < 10; ++i) paths.push_back(file("f" + std::to_string(i) + ".jpg"));
  for (const auto& p : paths) {
    std::string id = app.add(p, fs::path(p).filename().string(), true);
    EXPECT_EQ(id.size(), 12u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  checks_.wait_started(3);
  // Gives a fourth check time to start wrongly before the count is taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(checks_.started().size(), 3u);
  EXPECT_TRUE(app.busy());
  auto first = checks_.started();
  // Three threads may record their starts in any order, so only the set of the first three is
  // compared. Sorting restores submission order because the numbers in the names have a single
  // digit.
  std::sort(first.begin(), first.end());
  EXPECT_EQ(first, std::vector<std::string>(paths.begin(), paths.begin() + 3));
  checks_.open();
  wait_idle();
  EXPECT_EQ(checks_.started().size(), 10u);
  EXPECT_LE(checks_.max_running(), 3);
  EXPECT_EQ(app.view()->size(), 10u);
}

// A single thread runs and records the checks, so unlike with three workers the exact order can be
// compared, without sorting. The jobs share one display name; the recorded paths tell them apart.
TEST_F(AppTest, OneWorkerRunsTheChecksExactlyInSubmissionOrder) {
  App::Options o;
  o.workers = 1;
  o.settings_file = (dir_ / "settings.json").string();
  o.check = [this](const std::string& p) { return checks_(p); };
  app_ = std::make_unique<App>(std::move(o));
  std::vector<std::string> paths;
  for (int i = 0; i < 6; ++i) {
    paths.push_back(file("o" + std::to_string(i) + ".jpg"));
    app_->add(paths.back(), "o.jpg", false);
  }
  checks_.open();
  wait_idle();
  EXPECT_EQ(checks_.started(), paths);
}

#ifdef __linux__
// Each fake check records the policy of the thread it runs on, and the last line reads that of the
// test's own thread, which must not have been changed along with the workers.
TEST_F(AppTest, ChecksRunUnderTheBatchPolicyAndOtherThreadsKeepTheirs) {
  App& app = make();
  checks_.open();
  for (int i = 0; i < 4; ++i) app.add(file(std::to_string(i) + ".jpg"), "a.jpg", true);
  wait_idle();
  // Not the idle policy, under which busy programs stop the checks altogether.
  EXPECT_EQ(checks_.policies(), std::vector<int>(4, SCHED_BATCH));
  EXPECT_EQ(::sched_getscheduler(0), SCHED_OTHER);
}
#endif

// The error's own text appears after the fixed prefix both in the status and in the row, and the
// row stops after the message, with no kind, summary or verdicts.
TEST_F(AppTest, FailedJobsCarryTheirMessageAndNoShownResult) {
  App& app = make();
  checks_.open();
  std::string id = app.add(file("fail.jpg"), "fail.jpg", true);
  wait_idle();
  auto st = app.statuses();
  ASSERT_EQ(st.size(), 1u);
  EXPECT_EQ(st[0].second.first, JobState::failed);
  EXPECT_EQ(st[0].second.second, "Tidak bisa diperiksa: gagal fail.jpg");
  EXPECT_FALSE(app.shown(id));
  EXPECT_EQ(
      app.snapshot(),
      R"([{"id": ")" + id +
          R"(", "name": "fail.jpg", "status": "failed", "message": "Tidak bisa diperiksa: gagal fail.jpg"}])");
}

// The last argument of add tells an inbox copy (true) from a file the user picked (false).
// Forgetting removes both jobs, but only the copy disappears from the disk.
TEST_F(AppTest, ForgetRemovesOnlyFinishedJobsAndDeletesOnlyInboxCopies) {
  App& app = make();
  std::string up = file("a.jpg"), picked = file("b.jpg"), pending = file("c.jpg");
  checks_.open();
  std::string a = app.add(up, "a.jpg", true);
  std::string b = app.add(picked, "b.jpg", false);
  wait_idle();
  app.forget(a);
  app.forget(b);
  EXPECT_FALSE(fs::exists(up));
  EXPECT_TRUE(fs::exists(picked));
  EXPECT_FALSE(app.job(a));
  EXPECT_TRUE(app.view()->empty());
  EXPECT_TRUE(app.statuses().empty());
  (void)pending;
}

TEST_F(AppTest, ForgetLeavesQueuedAndRunningJobs) {
  App& app = make();
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i)
    ids.push_back(app.add(file("q" + std::to_string(i) + ".jpg"), "q.jpg", true));
  // Three of the five jobs are now held at the gate and two are queued, so both unfinished states
  // are present when forget is called, once for all jobs and once for a single id.
  checks_.wait_started(3);
  app.forget();
  app.forget(ids[0]);
  EXPECT_EQ(app.statuses().size(), 5u);
  EXPECT_TRUE(fs::exists(dir_ / "inbox" / "q0.jpg"));
  checks_.open();
  wait_idle();
  app.forget();
  EXPECT_TRUE(app.statuses().empty());
  EXPECT_TRUE(fs::is_empty(dir_ / "inbox"));
}

// The EPS and the JPG are paired although their names differ in case, and the pairing shows as a
// role on the JPG's Freepik result. The steps build on each other: every new choice is applied to
// the same two stored check results.
TEST_F(AppTest, AgencyChoiceCutsAndPairsTheShownResults) {
  App& app = make();
  checks_.open();
  std::string eps = app.add(file("Bunga.EPS"), "Bunga.EPS", true);
  std::string jpg = app.add(file("bunga.jpg"), "bunga.jpg", true);
  wait_idle();
  auto both = app.shown(eps);
  ASSERT_TRUE(both);
  ASSERT_EQ(both->agencies.size(), 3u);
  EXPECT_EQ(app.shown(jpg)->find("freepik")->role, "pratinjau untuk Bunga.EPS");

  // The unknown id is dropped and the rest put in the app's own order, so freepik before adobe
  // comes out, and is saved, as adobe before freepik.
  app.set_agencies({"freepik", "x", "adobe"});
  EXPECT_EQ(*app.agencies(), (std::vector<std::string>{"adobe", "freepik"}));
  auto cut = app.shown(jpg);
  ASSERT_EQ(cut->agencies.size(), 2u);
  EXPECT_EQ(cut->agencies[0].first, "adobe");
  EXPECT_EQ(cut->agencies[1].first, "freepik");
  EXPECT_EQ(support::read_file((dir_ / "product" / "settings.json").string()),
            R"({"agencies": ["adobe", "freepik"]})");

  // The pairing leaves no role on the Shutterstock results, so with that agency alone no shown
  // result has one.
  app.set_agencies({"shutterstock"});
  for (const auto& [id, r] : *app.view()) {
    ASSERT_EQ(r.agencies.size(), 1u);
    EXPECT_FALSE(r.agencies[0].second.role);
  }
  std::string rows = app.snapshot();
  EXPECT_EQ(rows.find("freepik"), std::string::npos);

  // Nothing known: no change, no save.
  app.set_agencies({});
  // A choice without a single known id leaves the former one in place, here shutterstock, so the
  // agency list cannot become empty this way.
  app.set_agencies({"x"});
  EXPECT_EQ(*app.agencies(), std::vector<std::string>{"shutterstock"});

  // All three again: the full results come back from the stored check results.
  app.set_agencies({"adobe", "shutterstock", "freepik"});
  EXPECT_EQ(app.shown(jpg)->find("freepik")->role, "pratinjau untuk Bunga.EPS");
  // Forgetting one file changes the result shown for another: without its JPG, the EPS gets the
  // missing preview as its first Freepik item.
  app.forget(jpg);
  EXPECT_EQ(app.shown(eps)->find("freepik")->items[0].title, "Pratinjau JPG belum ada");
}

TEST_F(AppTest, JobsReplyHoldsTheRowsAndIsKeptUntilSomethingChanges) {
  App& app = make();
  checks_.open();
  app.add(file("Bunga.EPS"), "Bunga.EPS", true);
  app.add(file("bunga.jpg"), "bunga.jpg", true);
  app.add(file("x.jpg"), "Foto \"\u00e9t\u00e9\" \U0001F338.jpg", false);
  app.add(file("fail.jpg"), "fail.jpg", true);
  wait_idle();

  auto reply = app.jobs_reply();
  // The nested braces make an object with the single member "jobs", not an array, which is the
  // shape of the whole reply.
  expect_rows(*reply, {{"jobs", expected_rows(app)}});
  expect_rows(app.snapshot(), expected_rows(app));
  auto parsed = nlohmann::ordered_json::parse(*reply);
  const auto& rows = parsed.at("jobs");
  ASSERT_EQ(rows.size(), 4u);
  std::vector<std::string> keys;
  for (const auto& [k, v] : rows[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "status", "message", "kind", "summary",
                                            "verdicts"}));
  EXPECT_EQ(rows[1]["verdicts"]["freepik"]["role"], "pratinjau untuk Bunga.EPS");
  EXPECT_EQ(rows[0]["verdicts"]["adobe"]["role"], "");
  // The counts must be JSON integers and not booleans, which a reader of the rows would take
  // differently.
  EXPECT_TRUE(rows[0]["verdicts"]["adobe"]["fix"].is_number_integer());
  EXPECT_EQ(rows[2]["name"], "Foto \"\u00e9t\u00e9\" \U0001F338.jpg");
  // The reply is written in plain ASCII: the flower U+1F338 lies beyond 16 bits and becomes the
  // surrogate pair d83c, df38.
  EXPECT_NE(reply->find(R"(\"\u00e9t\u00e9\" \ud83c\udf38.jpg")"), std::string::npos);
  EXPECT_EQ(rows[3].size(), 4u);  // a failed job has no shown result

  // Nothing changed: the same reply; a new agency choice or a forgotten job: a new one.
  EXPECT_EQ(app.jobs_reply().get(), reply.get());
  app.set_agencies({"adobe"});
  auto cut = app.jobs_reply();
  // Comparing addresses is sound because the old reply is still held here, so a new one cannot be
  // given the same address.
  EXPECT_NE(cut.get(), reply.get());
  EXPECT_EQ(cut->find("freepik"), std::string::npos);
  // The fourth job is the failed one. Forgetting it alters no shown result, yet the kept reply has
  // to be replaced because a row is gone.
  app.forget(nlohmann::ordered_json::parse(*cut)["jobs"][3]["id"].get<std::string>());
  EXPECT_EQ(nlohmann::ordered_json::parse(*app.jobs_reply())["jobs"].size(), 3u);
  expect_rows(*app.jobs_reply(), {{"jobs", expected_rows(app)}});
}

TEST_F(AppTest, RowsStateAndCsv) {
  { std::ofstream(dir_ / "settings.json"); }
  App& app = make();
  EXPECT_EQ(
      dump(app.state()),
      R"({"product": "tavrelCek", "version": "1.2.1", "agencies": ["adobe", "shutterstock", "freepik"], )"
      R"("all_agencies": {"adobe": "Adobe Stock", "shutterstock": "Shutterstock", "freepik": "Freepik"}, )"
      R"("rules_checked": "13 Oktober 2026"})");
  // Without jobs the report is still a valid table: the header line with its CRLF ending.
  EXPECT_EQ(app.report_csv(), "file,agensi,hasil,status,pemeriksaan,alasan,cara memperbaiki\r\n");
  checks_.open();
  std::string id = app.add(file("x.jpg"), "Foto, \"akhir\".jpg", false);
  wait_idle();
  std::string rows = app.snapshot();
  EXPECT_NE(
      rows.find(
          R"("kind": "raster", "summary": "JPEG \u00b7 3000 x 2000 px \u00b7 6 MP", "verdicts": {"adobe": {"verdict": "ok", "name": "Adobe Stock", "fix": 0, "warn": 0, "role": ""})"),
      std::string::npos)
      << rows;
  // The file name holds a comma and quotes, so the field is quoted and its inner quotes are
  // doubled, while fields without such characters stay bare.
  std::string csv = app.report_csv();
  EXPECT_NE(csv.find("\r\n\"Foto, \"\"akhir\"\".jpg\",Adobe Stock,aman,aman,Format JPEG,Format "
                     "yang diterima.,\r\n"),
            std::string::npos)
      << csv;
  EXPECT_NE(csv.find(",Shutterstock,aman,aman,Resolusi 6 MP,"), std::string::npos) << csv;
  EXPECT_EQ(csv.substr(csv.size() - 2), "\r\n");
}

// Time is moved by hand, so the limits are tested without waiting. The app starts at 1000, and at
// 1600 it has been idle for 600 seconds, which is still allowed; a millisecond more ends it.
TEST_F(AppTest, LifetimeRuleWithAnInjectedClock) {
  std::atomic<double> t{1000.0};
  App& app = make([&] { return t.load(); });
  t = 1600.0;
  EXPECT_FALSE(app.should_exit());  // exactly the idle limit
  t = 1600.001;
  EXPECT_TRUE(app.should_exit());
  app.seen();
  app.bye();
  t = 1620.001 - 0.001;
  EXPECT_FALSE(app.should_exit());  // exactly the grace
  // Only 20.499 seconds have passed since the last request, far below the idle limit, so it is the
  // goodbye that ends the app here.
  t = 1620.5;
  EXPECT_TRUE(app.should_exit());
  app.seen();  // a request after the goodbye forgets it
  EXPECT_FALSE(app.should_exit());
  app.add(file("held.jpg"), "held.jpg", true);
  t = 99999.0;
  EXPECT_FALSE(app.should_exit());  // never while a check is pending
  checks_.open();
  wait_idle();
  // The clock has not moved since the check was pending, so finishing a check does not count as a
  // request: the app may exit at once.
  EXPECT_TRUE(app.should_exit());
}

TEST_F(AppTest, CloseCancelsQueuedChecksAndDeletesEveryInboxCopy) {
  App& app = make();
  std::vector<std::string> paths;
  for (int i = 0; i < 5; ++i) {
    paths.push_back(file("c" + std::to_string(i) + ".jpg"));
    // The first four are inbox copies and the fifth is a picked file. With three workers, the
    // fourth and fifth are still queued when the app closes.
    app.add(paths.back(), "c.jpg", i != 4);
  }
  checks_.wait_started(3);
  // Closing has to come before the gate opens; otherwise freed workers could take the queued
  // checks first.
  app.close();
  checks_.open();
  app.join();
  EXPECT_EQ(checks_.started().size(), 3u);  // the two queued checks never ran
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(fs::exists(paths[static_cast<size_t>(i)])) << i;
  EXPECT_TRUE(fs::exists(paths[4]));  // a picked file is never touched
  auto st = app.statuses();
  // A cancelled check leaves its job as queued, neither failed nor removed, while adding a new job
  // after closing throws.
  EXPECT_EQ(st[3].second.first, JobState::queued);
  EXPECT_THROW(app.add(file("late.jpg"), "late.jpg", true), std::exception);
}

// No folder can be created under /proc, not even by root, so saving fails wherever the test runs.
// The choice must still hold in memory.
TEST_F(AppTest, SaveIntoAnUnwritableFolderIsIgnored) {
  App::Options o;
  o.settings_file = "/proc/tavrel/settings.json";
  o.check = [this](const std::string& p) { return checks_(p); };
  App app(std::move(o));
  app.set_agencies({"adobe"});
  EXPECT_EQ(*app.agencies(), std::vector<std::string>{"adobe"});
}

TEST(InboxSweep, DeletesEntriesOlderThanADay) {
  fs::path dir = fs::temp_directory_path() / ("tavrel_inbox_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "old_folder");
  // The sweep is handed this fixed time, so ages are exact and do not depend on how long the test
  // takes.
  const double now = 2000000000.0;
  auto make = [&](const std::string& name, double mtime) {
    fs::path p = dir / name;
    if (!fs::exists(p)) std::ofstream(p) << "x";
    // Access and modification time are both set, with the fraction as nanoseconds: an age of
    // 86400.5 seconds gives 1999913599 seconds and 500000000 nanoseconds. Whole seconds could not
    // place a file half a second past the limit.
    struct timespec ts[2] = {
        {static_cast<time_t>(mtime), static_cast<long>((mtime - static_cast<time_t>(mtime)) * 1e9)},
        {static_cast<time_t>(mtime),
         static_cast<long>((mtime - static_cast<time_t>(mtime)) * 1e9)}};
    utimensat(AT_FDCWD, p.c_str(), ts, 0);
  };
  // Exactly one day old is still kept; the file half a second older is the one that goes.
  make("edge.jpg", now - 86400.0);
  make("older.jpg", now - 86400.5);
  make("new.svg", now - 10);
  make("old_folder", now - 200000);
  std::ofstream(dir / "old_folder" / "inside.jpg") << "x";
  // Writing a file into the folder renewed the folder's own modification time, so it has to be
  // made old again after that.
  make("old_folder", now - 200000);
  inbox::sweep(dir.string(), now);
  EXPECT_TRUE(fs::exists(dir / "edge.jpg"));
  EXPECT_FALSE(fs::exists(dir / "older.jpg"));
  EXPECT_TRUE(fs::exists(dir / "new.svg"));
  // The folder is well past the age limit, but a folder with something in it outlives the sweep
  // together with its content.
  EXPECT_TRUE(fs::exists(dir / "old_folder" / "inside.jpg"));
  inbox::sweep((dir / "missing").string(), now);  // a missing inbox is no error
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tavrel_cek::webapp
