#include "tavrel_cek/webapp/app.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "support/errors.hpp"
#include "support/files.hpp"
#include "support/text.hpp"
#include "tavrel_cek/product.hpp"
#include "tavrel_cek/rules.hpp"
#include "tavrel_common/localserver/pickers.hpp"
#include "tavrel_common/localserver/serve.hpp"
#include "tavrel_common/platform/system.hpp"

namespace tavrel_cek::webapp {

using support::json::Value;

namespace {

double wall_clock() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string uuid4_hex() {
  unsigned char b[16];
  tavrel_common::platform::random_bytes(b, sizeof b);
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 0x0F]);
  }
  return out;
}

std::string failure_message(const std::string& kind, const std::string& text) {
  std::string t = text.empty() ? kind : text;
  if (t.find("cannot identify image") != std::string::npos)
    t = "File ini bukan gambar yang bisa dibaca.";
  else if (t.find("syntax error") != std::string::npos ||
           t.find("not well-formed") != std::string::npos)
    t = "File SVG ini rusak atau tidak lengkap.";
  return "Tidak bisa diperiksa: " + support::first_chars(t, 200);
}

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
      view_(std::make_shared<const View>()),
      last_seen_(0.0),
      pool_(o.workers,
            o.memory_budget ? o.memory_budget : tavrel_common::platform::physical_memory() / 4) {
  std::string text;
  try {
    text = support::read_file(settings_file_);
  } catch (const std::exception&) {
    text.clear();
  }
  agencies_.store(std::make_shared<const std::vector<std::string>>(agencies_from_settings(text)));
  last_seen_.store(now());
}

App::~App() {
  pool_.shutdown();
  pool_.join();
}

double App::now() const {
  return now_();
}

std::string App::add(const std::string& src, const std::string& name, bool uploaded) {
  auto job = std::make_shared<Job>();
  job->name = name;
  job->src = src;
  job->uploaded = uploaded;
  job->added = now();
  {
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
  pool_.submit([this, id] { run(id); }, [this, src] { return estimate_(src); });
  return id;
}

const Job* JobTable::find(std::string_view id) const {
  for (const auto& j : jobs)
    if (j->id == id) return j.get();
  return nullptr;
}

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
    job->status = "running";
    replace_job(job);
  }
  std::optional<report::CheckResult> result;
  std::string message;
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
      message = NO_FILE_DESCRIPTOR;
    } catch (const support::Error& e) {
      message = failure_message(e.kind(), e.what());
    } catch (const std::bad_alloc&) {
      message = failure_message("MemoryError", "");
    } catch (const std::exception& e) {
      message = failure_message("Exception", e.what());
    }
    break;
  }
  auto finished = std::make_shared<Job>(*job);
  if (result) {
    finished->status = "done";
    finished->result = std::make_shared<const report::CheckResult>(std::move(*result));
  } else {
    finished->status = "failed";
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
    ticket = ++repair_ticket_;
    chosen = agencies_.load();
    auto table = table_.load();
    for (const auto& job : table->jobs)
      if (job->status == "done" && job->result) done.push_back({job->id, job->name, job->result});
  }
  auto view = std::make_shared<View>();
  std::vector<std::pair<std::string, std::string>> names;
  view->reserve(done.size());
  names.reserve(done.size());
  for (const auto& d : done) {
    report::CheckResult copy;
    copy.facts = d.result->facts;  // never changed, so shared
    for (const auto& [key, ar] : d.result->agencies)
      if (std::find(chosen->begin(), chosen->end(), key) != chosen->end())
        copy.agencies.emplace_back(key, ar);
    view->emplace_back(d.id, std::move(copy));
    names.emplace_back(d.id, d.name);
  }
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
      if (named && job->status != "queued" && job->status != "running") {
        if (job->uploaded) unlink_quietly(job->src);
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

void App::set_agencies(const std::vector<std::string>& keys) {
  auto choice = std::make_shared<std::vector<std::string>>();
  for (const auto& a : rules::AGENCIES())
    for (const auto& k : keys)
      if (k == a.key) {
        choice->push_back(a.key);
        break;
      }
  if (choice->empty()) return;
  agencies_.store(std::move(choice));
  save_settings();
  repair();
}

bool App::busy() const {
  auto table = table_.load();
  for (const auto& job : table->jobs)
    if (job->status == "queued" || job->status == "running") return true;
  return false;
}

std::optional<JobInfo> App::job(const std::string& id) const {
  auto table = table_.load();
  const Job* j = table->find(id);
  if (!j) return std::nullopt;
  return JobInfo{j->id, j->name, j->src, j->uploaded};
}

std::optional<report::CheckResult> App::shown(const std::string& id) const {
  auto v = view_.load();
  for (const auto& [k, r] : *v)
    if (k == id) return r;
  return std::nullopt;
}

std::vector<std::pair<std::string, std::pair<std::string, std::string>>> App::statuses() const {
  std::vector<std::pair<std::string, std::pair<std::string, std::string>>> out;
  auto table = table_.load();
  for (const auto& job : table->jobs) out.push_back({job->id, {job->status, job->message}});
  return out;
}

void App::seen() {
  last_seen_.store(now());
  bye_at_.store(0.0);
}

void App::bye() {
  bye_at_.store(now());
}

bool App::should_exit() const {
  if (busy()) return false;
  double t = now();
  double bye_at = bye_at_.load();
  if (bye_at != 0.0 && t - bye_at > tavrel_common::localserver::BYE_GRACE) return true;
  return t - last_seen_.load() > idle_exit_;
}

void App::close() {
  pool_.shutdown();
  auto table = table_.load();
  for (const auto& job : table->jobs)
    if (job->uploaded) unlink_quietly(job->src);
}

void App::join() {
  pool_.join();
}

std::string App::ask_folder() {
  std::lock_guard<std::mutex> lk(dialog_lock_);
  if (pick_folder_) return pick_folder_();
  return tavrel_common::localserver::ask_directory("Pilih folder yang akan diperiksa", "");
}

}  // namespace tavrel_cek::webapp
