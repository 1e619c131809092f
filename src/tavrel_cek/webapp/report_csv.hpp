// The CSV report that the page downloads.
#pragma once

#include <string>

#include "tavrel_cek/webapp/job_table.hpp"

namespace tavrel_cek::webapp {

// A header row, then one row per finding of every shown agency of every job with a shown result,
// in arrival order; fields quoted only where they must be, rows ended by CR LF.
std::string report_csv(const JobTable& table, const View& view);

}  // namespace tavrel_cek::webapp
