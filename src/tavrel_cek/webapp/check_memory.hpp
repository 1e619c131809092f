// How much memory the check of a file will take, told before it starts, so that the worker pool
// keeps several big files from running at once.
#pragma once

#include <cstdint>
#include <string>

namespace tavrel_cek::webapp {

// The estimate of a file whose header does not show: its check runs alone.
inline constexpr std::uint64_t UNKNOWN_MEMORY = UINT64_MAX;

// The memory that the check of the file will take, estimated without decoding it: the file's
// bytes, three times them for an SVG, and for a raster image what its decoder and the analysis
// hold on top, from its header; nothing for a file that is not read; UNKNOWN_MEMORY for a large
// raster file whose header its first and last megabytes do not show.
std::uint64_t check_memory(const std::string& path);

// What the checks running at once may take together: a quarter of physical memory, so that a
// few hostile files cannot exhaust the machine.
std::uint64_t default_memory_budget();

}  // namespace tavrel_cek::webapp
