// The state of a job, with the one table of the words the job rows write it with.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tavrel_cek::webapp {

// A job is queued when added, running while its check runs, and then done or failed for good.
enum class JobState : std::uint8_t { queued, running, done, failed };

inline constexpr std::array<std::string_view, 4> JOB_STATE_WORDS{
    "queued",
    "running",
    "done",
    "failed",
};

inline constexpr std::string_view word(JobState s) {
  return JOB_STATE_WORDS[static_cast<int>(s)];
}

// Queued or running: the job's check has not ended yet.
inline constexpr bool pending(JobState s) {
  return s == JobState::queued || s == JobState::running;
}

}  // namespace tavrel_cek::webapp
