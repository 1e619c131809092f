// The words of a judgement: a finding's status and an agency's verdict, each with the one table
// of the words it is written with (in JSON, in the terminal report and in the CSV report).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tavrel_cek {

// A finding's status, in the order every sorted list of findings follows.
enum class Status : std::uint8_t { fix, warn, info, ok };

// An agency's verdict: fix when any finding is fix, else warn when any is warn, else ok.
enum class Verdict : std::uint8_t { fix, warn, ok };

struct StatusWords {
  std::string_view json;
  std::string_view csv;
};
inline constexpr std::array<StatusWords, 4> STATUS_WORDS{{
    {"fix", "perbaiki"},
    {"warn", "cek lagi"},
    {"info", "catatan"},
    {"ok", "aman"},
}};

struct VerdictWords {
  std::string_view json;
  std::string_view display;  // the terminal report's word
  std::string_view csv;
};
inline constexpr std::array<VerdictWords, 3> VERDICT_WORDS{{
    {"fix", "PERBAIKI", "perbaiki"},
    {"warn", "CEK LAGI", "cek lagi"},
    {"ok", "AMAN", "aman"},
}};

inline constexpr const StatusWords& words(Status s) {
  return STATUS_WORDS[static_cast<int>(s)];
}
inline constexpr const VerdictWords& words(Verdict v) {
  return VERDICT_WORDS[static_cast<int>(v)];
}

// The position of a status in every sorted list: fix 0, warn 1, info 2, ok 3.
inline constexpr int order(Status s) {
  return static_cast<int>(s);
}

// The verdict a single finding of this status would give: info counts as ok.
inline constexpr Verdict verdict_of(Status s) {
  switch (s) {
    case Status::fix:
      return Verdict::fix;
    case Status::warn:
      return Verdict::warn;
    case Status::info:
    case Status::ok:
      break;
  }
  return Verdict::ok;
}

}  // namespace tavrel_cek
