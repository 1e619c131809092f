// The job table: the job records in arrival order, and the shown results made from them.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavrel_cek/report/report.hpp"
#include "tavrel_cek/webapp/job_state.hpp"

namespace tavrel_cek::webapp {

// A job record as it stands at one moment. Records are never changed: a change of state makes a
// new record, and a new job table holding it is published.
struct Job {
  std::string id;
  std::string name;  // the display name
  std::string src;   // the path the check reads
  bool uploaded = false;
  double added = 0;
  JobState state = JobState::queued;
  std::shared_ptr<const report::CheckResult> result;
  std::string message;
};

// The job table in arrival order. Published whole and never changed afterwards, so that request
// threads read it without a lock and never wait for a worker that holds the app's lock.
struct JobTable {
  std::vector<std::shared_ptr<const Job>> jobs;
  const Job* find(std::string_view id) const;
};

// Job id to shown result, in arrival order. Published whole and never changed afterwards.
using View = std::vector<std::pair<std::string, report::CheckResult>>;

}  // namespace tavrel_cek::webapp
