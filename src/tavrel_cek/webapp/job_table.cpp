/*
 * Finds a job by a linear scan; the pointer it returns is borrowed from the table's record.
 */
#include "tavrel_cek/webapp/job_table.hpp"

namespace tavrel_cek::webapp {

const Job* JobTable::find(std::string_view id) const {
  for (const auto& j : jobs)
    if (j->id == id) return j.get();
  return nullptr;
}

}  // namespace tavrel_cek::webapp
