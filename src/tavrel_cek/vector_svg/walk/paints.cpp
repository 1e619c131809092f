/*
 * Gives equal paint texts, whatever their case, one string: a small cache keyed by where the text
 * lies answers first, then a hashed table of the lower-cased texts.
 */
#include "tavrel_cek/vector_svg/walk/paints.hpp"

#include "support/hash.hpp"
#include "support/text.hpp"

namespace tavrel_cek::vector_svg::detail {

const std::string* Paints::lowered(const std::string_view* v, std::string_view otherwise) {
  const std::string_view s = v ? *v : otherwise;
  // Address 0x1008 gives 513, so place 1 of 64; a text landing on a taken place replaces it.
  Recent& r = recent_[(reinterpret_cast<std::uintptr_t>(s.data()) >> 3) % recent_.size()];
  // An empty view with null data equals an unused place, so lowered is tested first.
  if (r.lowered && r.data == s.data() && r.size == s.size()) return r.lowered;
  r = {s.data(), s.size(), lower_and_intern(s)};
  return r.lowered;
}

const std::string* Paints::lower_and_intern(std::string_view s) {
  // ASCII text lower-cases letter by letter; anything else goes by the Unicode rules.
  char buf[64];
  // Up to 64 bytes, a paint already kept is found without building a string.
  if (s.size() <= sizeof buf && support::is_ascii(s)) {
    for (size_t i = 0; i < s.size(); ++i) buf[i] = support::ascii_lower(s[i]);
    return intern(std::string_view(buf, s.size()));
  }
  return intern(support::is_ascii(s) ? support::ascii_lower(s) : support::lower(s));
}

const std::string* Paints::intern(std::string_view text) {
  index_.grow_for_one_more(texts_.size(), [this](std::size_t k) { return hashes_[k]; });
  const std::size_t hash = support::short_text_hash(text);
  std::uint32_t& slot =
      index_.find(hash, [&](std::size_t k) { return hashes_[k] == hash && texts_[k] == text; });
  if (!slot) {
    texts_.emplace_back(text);
    hashes_.push_back(hash);
    slot = static_cast<std::uint32_t>(texts_.size());
  }
  return &texts_[slot - 1];
}

}  // namespace tavrel_cek::vector_svg::detail
