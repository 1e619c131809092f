// The browser application's app object: the job table, the worker pool that runs the checks, the
// agency choice, the shown results and the activity times of the lifetime rule. It is the only
// shared mutable state of browser mode.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/json.hpp"
#include "tavrel_cek/report/report.hpp"
#include "tavrel_cek/webapp/job_state.hpp"
#include "tavrel_cek/webapp/job_table.hpp"
#include "tavrel_cek/webapp/published.hpp"
#include "tavrel_cek/webapp/worker_pool.hpp"
#include "tavrel_common/localserver/serve.hpp"
#include "tavrel_common/localserver/served_app.hpp"

namespace tavrel_cek::webapp {

// The fields of a job that never change, as a lookup without the lock gives them.
struct JobInfo {
  std::string id;
  std::string name;
  std::string src;
  bool uploaded = false;
};

class App : public tavrel_common::localserver::ServedApp {
 public:
  struct Options {
    int workers = 3;
    double idle_exit = tavrel_common::localserver::IDLE_EXIT;
    std::string token;            // the session token
    std::string settings_file;    // "settings.json" in the product folder
    std::function<double()> now;  // wall-clock seconds; the system clock when empty
    // The check of one file; report::check when empty.
    std::function<report::CheckResult(const std::string&)> check;
    // The folder picker: the chosen folder, or the empty text; the system's picker when empty.
    std::function<std::string()> pick_folder;
    // The memory that the checks running at once may take, by their estimates, in bytes; a
    // quarter of the physical memory when 0.
    std::uint64_t memory_budget = 0;
    // The estimate of a check's memory, made before it starts; check_memory when empty.
    std::function<std::uint64_t(const std::string&)> estimate;
    // The pauses before a check that found no file descriptor free is tried again.
    std::vector<std::chrono::milliseconds> retry_delays = {
        std::chrono::milliseconds(100), std::chrono::milliseconds(200),
        std::chrono::milliseconds(400), std::chrono::milliseconds(800),
        std::chrono::milliseconds(1600)};
  };

  explicit App(Options options);
  ~App() override;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const std::string& token() const override { return token_; }

  // Adds a job for the file at src and queues its check; gives the new job's id.
  std::string add(const std::string& src, const std::string& name, bool uploaded);
  // Forgets one finished job (or every finished job when id is empty), deleting its inbox copy.
  void forget(const std::string& id = "");
  // Sets the agency choice to the known keys among keys, in display order; an empty result
  // changes nothing.
  void set_agencies(const std::vector<std::string>& keys);
  // True while a job is queued or running.
  bool busy() const;
  // The memory that the checks running at once may take, by their estimates.
  std::uint64_t memory_budget() const { return pool_.budget(); }

  // A job's fixed fields, or nothing.
  std::optional<JobInfo> job(const std::string& id) const;
  // The shown result of a job, or nothing when it has none.
  std::optional<report::CheckResult> shown(const std::string& id) const;
  std::shared_ptr<const View> view() const { return view_.load(); }
  std::shared_ptr<const std::vector<std::string>> agencies() const { return agencies_.load(); }

  // The job rows, in arrival order, as one-line JSON.
  std::string snapshot() const;
  // The reply of GET /api/jobs: the rows as {"jobs": [...]} in one-line JSON.
  std::shared_ptr<const std::string> jobs_reply() const;
  // What the page shows about the product and offers for the agency choice.
  support::json::Value state() const;
  // One row per finding of every shown agency of every shown result, with a header row.
  std::string report_csv() const;
  // Writes the agency choice to the settings file; a failure is ignored.
  void save_settings() const;

  // The lifetime rule.
  void seen() override;
  void bye();
  bool should_exit() const override;
  // Shuts the pool down without waiting and deletes the inbox copies of every job.
  void close() override;
  // Waits for a check that is still running (after close).
  void join();

  // Shows the folder picker (one at a time) and gives the chosen folder, or the empty text.
  std::string ask_folder();

  // Job states and messages, for tests: id to (state, message), in arrival order.
  std::vector<std::pair<std::string, std::pair<JobState, std::string>>> statuses() const;

 private:
  void run(const std::string& id);
  void repair();
  // Publishes the table with the record of job.id replaced (under the lock); false when the job
  // is not in the table.
  bool replace_job(std::shared_ptr<const Job> job);
  double now() const;

  const std::string token_;
  const double idle_exit_;
  const std::string settings_file_;
  std::function<double()> now_;
  std::function<report::CheckResult(const std::string&)> check_;
  std::function<std::string()> pick_folder_;
  std::function<std::uint64_t(const std::string&)> estimate_;
  const std::vector<std::chrono::milliseconds> retry_delays_;

  // Serialises the changes of the job table and the reading of it for a rebuild.
  mutable std::recursive_mutex lock_;
  Published<JobTable> table_;
  Published<std::vector<std::string>> agencies_;
  Published<View> view_;
  struct JobsReply {
    std::shared_ptr<const JobTable> table;
    std::shared_ptr<const View> view;
    std::string body;
  };
  mutable Published<JobsReply> jobs_reply_;
  // Rebuilds are numbered when they read the job table; only a newer one replaces the view.
  std::uint64_t repair_ticket_ = 0;
  std::uint64_t published_ticket_ = 0;
  std::atomic<double> last_seen_;
  std::atomic<double> bye_at_{0.0};
  mutable std::mutex save_lock_;
  WorkerPool pool_;
  // Lets only one folder picker be open at a time.
  std::mutex dialog_lock_;
};

// The failure text of a check that found no file descriptor free, after its retries.
inline constexpr char NO_FILE_DESCRIPTOR[] =
    "Tidak bisa diperiksa: terlalu banyak file sedang terbuka di komputer ini, jadi file ini belum "
    "dibaca. Hapus dari daftar lalu tambahkan lagi.";

// The failure text of a job whose check raised an error with this kind and text.
std::string failure_message(const std::string& kind, const std::string& text);

}  // namespace tavrel_cek::webapp
