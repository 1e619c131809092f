// The job rows that the page polls, and the one-line summary of a facts record.
#pragma once

#include <string>

#include "tavrel_cek/facts.hpp"
#include "tavrel_cek/webapp/job_table.hpp"

namespace tavrel_cek::webapp {

// Appends the rows of the table as one-line JSON: one object per job, in arrival order, with its
// shown result's kind, summary and verdicts when the view holds one.
void write_rows(std::string& out, const JobTable& table, const View& view);

// The one-line summary of a facts record.
std::string summary(const Facts& f);

}  // namespace tavrel_cek::webapp
