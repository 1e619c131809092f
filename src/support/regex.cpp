// Compiles a PCRE2 pattern once and matches it against many subjects. The search, anchored and
// whole-subject calls differ only in the options they give to run, which turns PCRE2's offset
// vector into a Match of byte offsets. The code unit width must be defined before pcre2.h is
// included, since the header derives its function names from it.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "support/regex.hpp"

#include <pcre2.h>

#include <stdexcept>

namespace support {

struct Regex::Impl {
  pcre2_code* code = nullptr;
  bool utf = false;
  ~Impl() {
    if (code) pcre2_code_free(code);
  }
};

Regex::Regex(std::string_view pattern, unsigned flags) : impl_(std::make_unique<Impl>()) {
  uint32_t opts = 0;
  // Invalid UTF-8 in the subject does not make the match fail with this option; invalid parts
  // simply never match.
  if (flags & kUtf) opts |= PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (flags & kMultiline) opts |= PCRE2_MULTILINE;
  if (flags & kCaseless) opts |= PCRE2_CASELESS;
  if (flags & kDotAll) opts |= PCRE2_DOTALL;
  impl_->utf = flags & kUtf;
  int err = 0;
  PCRE2_SIZE off = 0;
  impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), opts,
                              &err, &off, nullptr);
  // Throwing here leaks nothing, as impl_ is already built and its destructor accepts a null code.
  if (!impl_->code) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(err, buf, sizeof buf);
    throw std::logic_error("bad pattern " + std::string(pattern) + ": " +
                           reinterpret_cast<const char*>(buf));
  }
  pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE);  // falls back to the interpreter on failure
}

// Defaulted here, where Impl is a complete type, as unique_ptr needs to delete it. A moved-from
// Regex holds no Impl and may only be destroyed or assigned to.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::optional<Regex::Match> Regex::run(std::string_view subject, size_t start,
                                       unsigned options) const {
  // Match data per call: a Regex is shared read-only between threads.
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> md(
      pcre2_match_data_create_from_pattern(impl_->code, nullptr), &pcre2_match_data_free);
  // The whole subject is passed with an offset, not a cut-off tail, so lookbehinds and ^ still see
  // what stands before start.
  int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                       start, options, md.get(), nullptr);
  if (rc < 0) {
    if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
    throw std::runtime_error("regular expression match failed");
  }
  // One pair for the whole match plus one for each group in the pattern, so groups[0] exists in
  // every Match.
  uint32_t n = pcre2_get_ovector_count(md.get());
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
  Match m;
  m.groups.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    if (ov[2 * i] == PCRE2_UNSET)
      m.groups.emplace_back(std::string_view::npos, std::string_view::npos);
    else
      m.groups.emplace_back(ov[2 * i], ov[2 * i + 1]);
  }
  return m;
}

std::optional<Regex::Match> Regex::search(std::string_view subject, size_t start) const {
  return run(subject, start, 0);
}

std::optional<Regex::Match> Regex::match_at(std::string_view subject, size_t start) const {
  return run(subject, start, PCRE2_ANCHORED);
}

bool Regex::full_match(std::string_view subject) const {
  // Anchoring the end inside the matcher makes it try other alternatives: a|ab matches all of
  // "ab", though a plain search would stop at "a".
  auto m = run(subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
  return m.has_value();
}

std::vector<Regex::Match> Regex::find_all(std::string_view subject) const {
  std::vector<Match> out;
  size_t pos = 0;
  while (pos <= subject.size()) {
    auto m = run(subject, pos, 0);
    if (!m) break;
    // Read before the move below empties the match's groups.
    size_t b = m->begin(), e = m->end();
    out.push_back(std::move(*m));
    // Searching again from the same place would find the same empty match forever. With x* on
    // "axb" the matches are (0,0), (1,2), (2,2) and (3,3).
    if (e == b) {
      // An empty match: step over one character.
      if (e >= subject.size()) break;
      pos = e + 1;
      // Skips continuation bytes, so the next search does not start inside a character.
      if (impl_->utf)
        while (pos < subject.size() && (static_cast<unsigned char>(subject[pos]) & 0xC0) == 0x80)
          ++pos;
    } else {
      pos = e;
    }
  }
  return out;
}

size_t Regex::count(std::string_view subject) const {
  return find_all(subject).size();
}

}  // namespace support
