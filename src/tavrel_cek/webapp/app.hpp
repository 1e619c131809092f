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
#include "tavrel_cek/webapp/published.hpp"
#include "tavrel_cek/webapp/worker_pool.hpp"
#include "tavrel_common/localserver/serve.hpp"
#include "tavrel_common/localserver/served_app.hpp"

namespace tavrel_cek::webapp {

// A job record as it stands at one moment. Records are never changed: a change of status makes a
// new record, and a new job table holding it is published.
struct Job {
  std::string id;
  std::string name;  // the display name
  std::string src;   // the path the check reads
  bool uploaded = false;
  double added = 0;
  std::string status = "queued";
  std::shared_ptr<const report::CheckResult> result;
  std::string message;
};

// The job table in arrival order. Published whole and never changed afterwards, so that request
// threads read it without a lock and never wait for a worker that holds the app's lock.
struct JobTable {
  std::vector<std::shared_ptr<const Job>> jobs;
  const Job* find(std::string_view id) const;
};

// The fields of a job that never change, as a lookup without the lock gives them.
struct JobInfo {
  std::string id;
  std::string name;
  std::string src;
  bool uploaded = false;
};

// Job id to shown result, in arrival order. Published whole and never changed afterwards.
using View = std::vector<std::pair<std::string, report::CheckResult>>;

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
  // Forgets one finished job (or every finished job when id is empty), deleting inbox copies.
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

  // Job statuses and messages, for tests: id to (status, message), in arrival order.
  std::vector<std::pair<std::string, std::pair<std::string, std::string>>> statuses() const;

 private:
  void run(const std::string& id);
  void repair();
  // Publishes the table with the record of job.id replaced (under the lock); false when the job
  // is not in the table.
  bool replace_job(std::shared_ptr<const Job> job);
  double now() const;
  static void write_rows(std::string& out, const JobTable& table, const View& view);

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

// The 32 lower-case hex digits of a new random version-4 UUID.
std::string uuid4_hex();

// The memory that the check of the file will take, estimated without decoding it: the file's
// bytes, three times them for an SVG, and for a raster image its pixels times the bytes of a pixel
// on top, from its header; nothing for a file that is not read; UNKNOWN_MEMORY for a large raster
// file whose header its first and last megabytes do not show, so that its check runs alone.
inline constexpr std::uint64_t UNKNOWN_MEMORY = UINT64_MAX;
std::uint64_t check_memory(const std::string& path);

// The failure text of a check that found no file descriptor free, after its retries.
inline constexpr char NO_FILE_DESCRIPTOR[] =
    "Tidak bisa diperiksa: terlalu banyak file sedang terbuka di komputer ini, jadi file ini belum "
    "dibaca. Hapus dari daftar lalu tambahkan lagi.";

// The failure text of a job whose check raised an error with this kind and text.
std::string failure_message(const std::string& kind, const std::string& text);

// The one-line summary of a facts record.
std::string summary(const Facts& f);

// The agency choice a settings record names: list entries (or object member names) that are
// agency keys, in their stored order; every agency when there is none.
std::vector<std::string> agencies_from_settings(const std::string& settings_text);

// Deletes a file; any error is ignored; never removes a folder.
void unlink_quietly(const std::string& path);

// Deletes every entry of the inbox last modified before now - 86400 seconds. A failed listing or
// a failed read of a modification time ends the sweep quietly.
void clean_inbox(const std::string& inbox, double now);

}  // namespace tavrel_cek::webapp
