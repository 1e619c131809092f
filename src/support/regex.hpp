// A small wrapper over PCRE2 (8-bit), in place of the standard library's regular expressions,
// which are slow and recurse per character, so long inputs overflow the stack.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace support {

class Regex {
 public:
  enum Flags : unsigned {
    kNone = 0,
    kUtf = 1,        // pattern and subject are UTF-8; \d, \s and \w in the Unicode sense
    kMultiline = 2,  // ^ and $ at every "\n"
    kCaseless = 4,
    kDotAll = 8,
  };

  // Compiles the pattern; a bad pattern is a programming error and throws std::logic_error.
  explicit Regex(std::string_view pattern, unsigned flags = kNone);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  struct Match {
    // Byte offsets of each group; a group that took no part is (npos, npos).
    std::vector<std::pair<size_t, size_t>> groups;
    size_t begin() const { return groups[0].first; }
    size_t end() const { return groups[0].second; }
    bool has(size_t g) const {
      return g < groups.size() && groups[g].first != std::string_view::npos;
    }
    std::string_view str(std::string_view subject, size_t g = 0) const {
      if (!has(g)) return {};
      return subject.substr(groups[g].first, groups[g].second - groups[g].first);
    }
  };

  // The first match at or after byte offset start.
  std::optional<Match> search(std::string_view subject, size_t start = 0) const;
  // A match that starts exactly at start.
  std::optional<Match> match_at(std::string_view subject, size_t start = 0) const;
  // A match of the whole subject.
  bool full_match(std::string_view subject) const;
  // Every non-overlapping match, left to right.
  std::vector<Match> find_all(std::string_view subject) const;
  size_t count(std::string_view subject) const;

 private:
  std::optional<Match> run(std::string_view subject, size_t start, unsigned options) const;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace support
