/*
 * Runs checks of files on a worker pool and turns their results into the rows, CSV and replies
 * that a page asks for. A job enters through add, which publishes its record and queues run; run
 * checks the file, publishes the finished record and calls repair, which rebuilds the view from
 * the done jobs and the chosen agencies. Published tables and views are never edited: a writer
 * copies, changes the copy and stores it, so readers load a consistent snapshot without taking
 * lock_. Forgetting jobs or changing the agency choice ends in the same rebuild. At the end, close
 * comes before join.
 */
#include "tavrel_cek/webapp/app.hpp"

#include <algorithm>
#include <chrono>
#include <new>
#include <thread>

#include "support/errors.hpp"
#include "support/text.hpp"
#include "tavrel_cek/rules.hpp"
#include "tavrel_cek/webapp/check_memory.hpp"
#include "tavrel_cek/webapp/inbox.hpp"
#include "tavrel_cek/webapp/report_csv.hpp"
#include "tavrel_cek/webapp/rows.hpp"
#include "tavrel_cek/webapp/settings.hpp"
#include "tavrel_cek/webapp/state.hpp"
#include "tavrel_cek/webapp/uuid.hpp"
#include "tavrel_common/localserver/pickers.hpp"
#include "tavrel_common/platform/system.hpp"

namespace tavrel_cek::webapp {

namespace {

double wall_clock() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

// An empty text falls back to the kind, as for a bad_alloc, which run passes with no text. Known
// error texts are matched by substring and replaced whole; another text is kept. The limit of 200
// applies to the text alone, so the prefix comes on top of it.
std::string failure_message(const std::string& kind, const std::string& text) {
  std::string t = text.empty() ? kind : text;
  if (t.find("cannot identify image") != std::string::npos)
    t = "File ini bukan gambar yang bisa dibaca.";
  else if (t.find("syntax error") != std::string::npos ||
           t.find("not well-formed") != std::string::npos)
    t = "File SVG ini rusak atau tidak lengkap.";
  return "Tidak bisa diperiksa: " + support::first_chars(t, 200);
}

// Members are initialised in the order the class declares them, not in the order of this list.
// settings_file_ must stay declared before agencies_, whose loading reads the member because the
// option has already been moved from.
App::App(Options o)
    : token_(std::move(o.token)),
      idle_exit_(o.idle_exit),
      settings_file_(std::move(o.settings_file)),
      now_(o.now ? std::move(o.now) : std::function<double()>(wall_clock)),
      check_(o.check ? std::move(o.check)
                     : std::function<report::CheckResult(const std::string&)>(
                           [](const std::string& path) { return report::check(path); })),
      pick_folder_(std::move(o.pick_folder)),
      estimate_(o.estimate ? std::move(o.estimate)
                           : std::function<std::uint64_t(const std::string&)>(check_memory)),
      retry_delays_(std::move(o.retry_delays)),
      table_(std::make_shared<const JobTable>()),
      agencies_(std::make_shared<const std::vector<std::string>>(load_agencies(settings_file_))),
      view_(std::make_shared<const View>()),
      last_seen_(0.0),
      pool_(o.workers,
            o.memory_budget ? o.memory_budget : default_memory_budget()) {
  // Idle time counts from construction. Left at 0.0, the wall clock would make the app look idle
  // for decades and should_exit could be true before the first request.
  last_seen_.store(now());
}

// Queued tasks capture this, so the workers must have ended before any member is destroyed.
App::~App() {
  pool_.shutdown();
  pool_.join();
}

double App::now() const {
  return now_();
}

// The job table.

std::string App::add(const std::string& src, const std::string& name, bool uploaded) {
  auto job = std::make_shared<Job>();
  job->name = name;
  job->src = src;
  job->uploaded = uploaded;
  job->added = now();
  {
    // Drawing the id, testing it and publishing the job happen under one lock, so two concurrent
    // adds cannot take the same id or overwrite each other's table.
    std::lock_guard<std::recursive_mutex> lk(lock_);
    auto table = table_.load();
    do {
      job->id = uuid4_hex().substr(0, 12);
    } while (table->find(job->id));
    auto next = std::make_shared<JobTable>(*table);
    next->jobs.push_back(job);
    table_.store(std::move(next));
  }
  std::string id = job->id;
  // Submitted only after the table is stored, since run returns at once when it does not find the
  // id.
  pool_.submit([this, id] { run(id); }, [this, src] { return estimate_(src); });
  return id;
}

// The lock is recursive because run calls this while already holding it. Only the table's pointer
// to the one record changes; the other records are shared between the old and the new table.
bool App::replace_job(std::shared_ptr<const Job> job) {
  std::lock_guard<std::recursive_mutex> lk(lock_);
  auto table = table_.load();
  auto next = std::make_shared<JobTable>(*table);
  for (auto& j : next->jobs)
    if (j->id == job->id) {
      j = std::move(job);
      table_.store(std::move(next));
      return true;
    }
  return false;
}

void App::run(const std::string& id) {
  std::shared_ptr<Job> job;
  {
    std::lock_guard<std::recursive_mutex> lk(lock_);
    auto table = table_.load();
    const Job* current = table->find(id);
    if (!current) return;
    job = std::make_shared<Job>(*current);
    job->state = JobState::running;
    replace_job(job);
  }
  std::optional<report::CheckResult> result;
  std::string message;
  // With the default five delays a file is checked at most six times, after pauses of 100, 200,
  // 400, 800 and 1600 ms, 3.1 seconds in all. The worker is held during the pauses.
  for (std::size_t attempt = 0;; ++attempt) {
    try {
      result = check_(job->src);
    } catch (const support::TooManyOpenFiles&) {
      // Nothing is known of the file yet: the machine had no descriptor to spare. Try again in
      // a moment, and never report the file as broken for it.
      if (attempt < retry_delays_.size()) {
        std::this_thread::sleep_for(retry_delays_[attempt]);
        continue;
      }
      // This text already carries its prefix, so it does not go through failure_message.
      message = NO_FILE_DESCRIPTOR;
    } catch (const support::Error& e) {
      message = failure_message(e.kind(), e.what());
    } catch (const std::bad_alloc&) {
      message = failure_message(std::string(support::name_of(support::ErrorKind::memory)), "");
    } catch (const std::exception& e) {
      message = failure_message("Exception", e.what());
    }
    break;
  }
  // The running record is already published and may be read without the lock, so the outcome goes
  // into a fresh copy.
  auto finished = std::make_shared<Job>(*job);
  if (result) {
    finished->state = JobState::done;
    finished->result = std::make_shared<const report::CheckResult>(std::move(*result));
  } else {
    finished->state = JobState::failed;
    finished->message = std::move(message);
  }
  replace_job(std::move(finished));
  repair();
}

void App::repair() {
  // The job table is read under the lock; the copies and the pairing are made after it is
  // released, so that a request never waits for a rebuild, and the view is replaced only by a
  // rebuild that read the table later than the one in place.
  struct Done {
    std::string id, name;
    std::shared_ptr<const report::CheckResult> result;
  };
  std::vector<Done> done;
  std::shared_ptr<const std::vector<std::string>> chosen;
  std::uint64_t ticket = 0;
  {
    std::lock_guard<std::recursive_mutex> lk(lock_);
    // If rebuild 5 reads the table, then rebuild 6 reads it and publishes first, 5 fails the later
    // test against 6 and its view is dropped.
    ticket = ++repair_ticket_;
    chosen = agencies_.load();
    auto table = table_.load();
    for (const auto& job : table->jobs)
      if (job->state == JobState::done && job->result)
        done.push_back({job->id, job->name, job->result});
  }
  auto view = std::make_shared<View>();
  std::vector<std::pair<std::string, std::string>> names;
  view->reserve(done.size());
  names.reserve(done.size());
  for (const auto& d : done) {
    report::CheckResult copy;
    copy.facts = d.result->facts;  // never changed, so shared
    // Only the copy is narrowed to the chosen agencies. The job keeps its full result, so choosing
    // an agency again later needs no new check.
    for (const auto& [key, ar] : d.result->agencies)
      if (std::find(chosen->begin(), chosen->end(), key) != chosen->end())
        copy.agencies.emplace_back(key, ar);
    view->emplace_back(d.id, std::move(copy));
    names.emplace_back(d.id, d.name);
  }
  // Runs on the complete view, and before the store, because the view is read-only once published.
  report::pair_previews(*view, names);
  std::lock_guard<std::recursive_mutex> lk(lock_);
  if (ticket > published_ticket_) {
    published_ticket_ = ticket;
    view_.store(std::move(view));
  }
}

void App::forget(const std::string& id) {
  {
    std::lock_guard<std::recursive_mutex> lk(lock_);
    auto table = table_.load();
    auto next = std::make_shared<JobTable>();
    for (const auto& job : table->jobs) {
      bool named = id.empty() || job->id == id;
      // Queued and running jobs stay even in a clear, so run still finds their records.
      if (named && !pending(job->state)) {
        if (job->uploaded) inbox::remove(job->src);
        continue;
      }
      next->jobs.push_back(job);
    }
    table_.store(std::move(next));
  }
  repair();
  // After a clear, the memory of the results it freed goes back to the system.
  if (id.empty()) tavrel_common::platform::release_free_memory();
}

bool App::busy() const {
  auto table = table_.load();
  for (const auto& job : table->jobs)
    if (pending(job->state)) return true;
  return false;
}

std::optional<JobInfo> App::job(const std::string& id) const {
  auto table = table_.load();
  const Job* j = table->find(id);
  // The raw pointer is valid only while the table loaded above is held; the fields are copied out
  // before that ends.
  if (!j) return std::nullopt;
  return JobInfo{j->id, j->name, j->src, j->uploaded};
}

// Reads the view, not the job, so the result has only the chosen agencies, and a queued, running
// or failed job gives nothing.
std::optional<report::CheckResult> App::shown(const std::string& id) const {
  auto v = view_.load();
  for (const auto& [k, r] : *v)
    if (k == id) return r;
  return std::nullopt;
}

std::vector<std::pair<std::string, std::pair<JobState, std::string>>> App::statuses() const {
  std::vector<std::pair<std::string, std::pair<JobState, std::string>>> out;
  auto table = table_.load();
  for (const auto& job : table->jobs) out.push_back({job->id, {job->state, job->message}});
  return out;
}

// The rows, the state and the CSV report.

std::string App::snapshot() const {
  // The table first: a job in the view but no longer in the table has been forgotten.
  auto table = table_.load();
  auto view = view_.load();
  std::string out;
  write_rows(out, *table, *view);
  return out;
}

std::shared_ptr<const std::string> App::jobs_reply() const {
  auto table = table_.load();
  auto view = view_.load();
  // The reply is a function of the two published values alone, and pages poll it far more often
  // than either changes; the cache holds its keys, so a key's address cannot be reused meanwhile.
  if (auto cached = jobs_reply_.load(); cached && cached->table == table && cached->view == view)
    return {cached, &cached->body};
  auto made = std::make_shared<JobsReply>();
  made->table = table;
  made->view = view;
  made->body = "{\"jobs\": ";
  write_rows(made->body, *table, *view);
  made->body += '}';
  jobs_reply_.store(made);
  return {made, &made->body};
}

support::json::Value App::state() const {
  auto chosen = agencies_.load();
  return state_reply(*chosen);
}

std::string App::report_csv() const {
  auto table = table_.load();
  auto view = view_.load();
  // The qualifier is needed: the member function of the same name hides the free one here.
  return webapp::report_csv(*table, *view);
}

// The agency choice.

void App::set_agencies(const std::vector<std::string>& keys) {
  auto choice = std::make_shared<std::vector<std::string>>();
  // The outer loop sets the order and the break drops duplicates: with known keys a, b in that
  // order, the input b, x, a, b gives a, b.
  for (const auto& a : rules::AGENCIES())
    for (const auto& k : keys)
      if (k == a.key) {
        choice->push_back(a.key);
        break;
      }
  if (choice->empty()) return;
  // Stored first, because both save_settings and repair load the choice from agencies_.
  agencies_.store(std::move(choice));
  save_settings();
  repair();
}

void App::save_settings() const {
  auto chosen = agencies_.load();
  std::lock_guard<std::mutex> lk(save_lock_);
  save_agencies(settings_file_, *chosen);
}

// The lifetime rule.

void App::seen() {
  last_seen_.store(now());
  // Any sign of life cancels an earlier bye, as when a page is reloaded; 0.0 stands for no bye.
  bye_at_.store(0.0);
}

void App::bye() {
  bye_at_.store(now());
}

bool App::should_exit() const {
  // Unfinished work keeps the app alive whatever the times say. After that, either an uncancelled
  // bye older than the grace period or plain idleness is enough.
  if (busy()) return false;
  double t = now();
  double bye_at = bye_at_.load();
  if (bye_at != 0.0 && t - bye_at > tavrel_common::localserver::BYE_GRACE) return true;
  return t - last_seen_.load() > idle_exit_;
}

void App::close() {
  pool_.shutdown();
  auto table = table_.load();
  // Unlike forget, this does not look at the state: copies of queued and running jobs go too.
  // Files that were not uploaded are left alone.
  for (const auto& job : table->jobs)
    if (job->uploaded) inbox::remove(job->src);
}

void App::join() {
  pool_.join();
}

std::string App::ask_folder() {
  // Held until the picker closes, so a second caller waits and then gets a picker of its own.
  std::lock_guard<std::mutex> lk(dialog_lock_);
  if (pick_folder_) return pick_folder_();
  return tavrel_common::localserver::ask_directory("Pilih folder yang akan diperiksa", "");
}

}  // namespace tavrel_cek::webapp
