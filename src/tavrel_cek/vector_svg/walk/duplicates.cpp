/*
 * Decides whether a shape repeats an earlier one: same geometry text, same paints, equal matrix. A
 * caller first builds a key, which already prefetches for the lookup, and then passes it to seen,
 * which adds it when new. Paint pairs and matrices become small numbers, and an earlier geometry
 * text is read again from the tree only when everything else agrees. Fill and stroke must be
 * interned, as they are compared by address.
 */
#include "tavrel_cek/vector_svg/walk/duplicates.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>

#include "support/text.hpp"

namespace tavrel_cek::vector_svg::detail {

std::size_t shape_key_hash_of(std::size_t geometry_hash, const std::string* fill,
                              const std::string* stroke, const Matrix& m) {
  std::size_t h = geometry_hash;
  auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  // Interned: the same text is the same string.
  mix(reinterpret_cast<std::uintptr_t>(fill));
  mix(reinterpret_cast<std::uintptr_t>(stroke));
  for (double v : m) {
    // 0.0 and -0.0 are equal keys; NaN equals nothing, so its hash does not matter.
    std::uint64_t bits = 0;
    if (v != 0.0) std::memcpy(&bits, &v, sizeof bits);
    mix(static_cast<std::size_t>(bits));
  }
  return h;
}

std::string_view geometry_text(const Element& el, std::string& scratch) {
  const std::string_view* raw = el.get("d");
  if (!raw || raw->empty()) raw = el.get("points");
  if (raw && !raw->empty()) {
    if (!needs_collapse(*raw)) return *raw;
    scratch = collapse_space(*raw);
    return scratch;
  }
  // Every attribute with its value in order of name, NUL (which XML text cannot hold) between
  // them.
  std::vector<const Element::Attribute*> attrs;
  attrs.reserve(el.attrs.size());
  for (const auto& a : el.attrs) attrs.push_back(&a);
  std::sort(attrs.begin(), attrs.end(), [](auto* a, auto* b) { return a->first < b->first; });
  std::string all;
  for (const auto* a : attrs) {
    all += a->first;
    // Without separators, a="bc" and ab="c" would both read abc.
    all += '\0';
    all += a->second;
    all += '\0';
  }
  if (needs_collapse(all))
    scratch = collapse_space(all);
  else
    scratch = std::move(all);
  return scratch;
}

void Duplicates::reserve(std::size_t n) {
  keys_.reserve(n);
  index_.reserve(n, [this](std::size_t k) { return keys_[k].hash; });
}

Duplicates::Key Duplicates::key(const Element& el, const std::string* fill,
                                const std::string* stroke, const Matrix& m) {
  // The text may lie in geometry_, which the next call overwrites, so seen has to be called before
  // that.
  const std::string_view geometry = geometry_text(el, geometry_);
  return key_of_path(geometry, std::hash<std::string_view>()(geometry), fill, stroke, m);
}

// d must be collapsed as geometry_text leaves it, and geometry_hash must be the std::hash of that
// text; otherwise an equal shape keyed through key would not be matched.
Duplicates::Key Duplicates::key_of_path(std::string_view d, std::size_t geometry_hash,
                                        const std::string* fill, const std::string* stroke,
                                        const Matrix& m) {
  const std::size_t hash = shape_key_hash_of(geometry_hash, fill, stroke, m);
  index_.prefetch(hash);
  return {d, hash};
}

bool Duplicates::seen(const Key& key, XmlTree::Node element, const std::string* fill,
                      const std::string* stroke, const Matrix& m) {
  const Entry e{key.hash, element, paints_number(fill, stroke), matrix_number(m)};
  // Growing comes before find, since the slot reference found must stay valid until it is written
  // below.
  index_.grow_for_one_more(keys_.size(), [this](std::size_t k) { return keys_[k].hash; });
  std::uint32_t& slot = index_.find(key.hash, [&](std::size_t k) {
    const Entry& o = keys_[k];
    if (o.hash != e.hash || o.paints != e.paints || o.matrix != e.matrix) return false;
    // Reached only when hash, paints and matrix agree. The separate buffers leave the text behind
    // key intact.
    const Element other = tree_.read(o.element, other_attrs_);
    return geometry_text(other, other_geometry_) == key.geometry;
  });
  if (slot) return true;
  keys_.push_back(e);
  // Stores the place plus one, as 0 marks a free slot: the first shape gets 1.
  slot = static_cast<std::uint32_t>(keys_.size());
  return false;
}

std::size_t Duplicates::PaintsHash::operator()(
    const std::pair<const std::string*, const std::string*>& p) const {
  return std::hash<const void*>()(p.first) * 31 + std::hash<const void*>()(p.second);
}

// A new pair gets the next number, starting at 0. The two shifts differ so that pairs with equal
// fill and stroke do not all cancel to entry 0.
std::uint32_t Duplicates::paints_number(const std::string* fill, const std::string* stroke) {
  // Interned texts are never null, so an unused entry matches nothing.
  RecentPaints& r = recent_paints_[((reinterpret_cast<std::uintptr_t>(fill) >> 4) ^
                                    (reinterpret_cast<std::uintptr_t>(stroke) >> 6)) %
                                   recent_paints_.size()];
  if (r.fill == fill && r.stroke == stroke) return r.number;
  const auto [it, added] =
      paints_.try_emplace({fill, stroke}, static_cast<std::uint32_t>(paints_.size()));
  r = {fill, stroke, it->second};
  return it->second;
}

std::size_t Duplicates::matrix_hash(const Matrix& m) {
  std::size_t h = 0;
  for (double v : m) {
    std::uint64_t bits = 0;
    if (v != 0.0) std::memcpy(&bits, &v, sizeof bits);  // 0.0 and -0.0 alike
    h = h * 0x9e3779b97f4a7c15ULL + bits;
  }
  return h ^ (h >> 31);
}

std::uint32_t Duplicates::matrix_number(const Matrix& m) {
  if (has_last_matrix_ && m == last_m_) return last_matrix_;
  const auto number = static_cast<std::uint32_t>(matrices_.size());
  // Remembered before the lookup with a provisional number, which a match corrects: for matrices
  // A, B, A the third call starts with 2 and ends with 0.
  last_m_ = m;
  last_matrix_ = number;
  has_last_matrix_ = true;
  if (std::any_of(m.begin(), m.end(), [](double v) { return std::isnan(v); })) {
    matrices_.push_back(m);  // equal to no other
    return number;
  }
  // matrix_count_ falls behind matrices_.size() once a NaN matrix is stored, since that takes a
  // number but no slot.
  matrix_index_.grow_for_one_more(matrix_count_,
                                  [this](std::size_t k) { return matrix_hash(matrices_[k]); });
  std::uint32_t& slot =
      matrix_index_.find(matrix_hash(m), [&](std::size_t k) { return matrices_[k] == m; });
  if (slot) {
    last_matrix_ = slot - 1;
    return last_matrix_;
  }
  matrices_.push_back(m);
  slot = number + 1;
  ++matrix_count_;
  return number;
}

namespace {

// needs_collapse over s[i, end), after_blank carried in and out.
bool needs_collapse_bytes(std::string_view s, size_t i, size_t end, bool& after_blank) {
  for (; i < end; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == ' ') {
      if (after_blank) return true;
      after_blank = true;
    } else if (c < 0x20 || c >= 0x80) {
      // A tab or line break needs replacing even when single. A non-ASCII byte may begin a Unicode
      // space and is not decoded here, so the answer is a cautious true.
      if (c >= 0x80 || support::is_space(c)) return true;
      after_blank = false;
    } else {
      after_blank = false;
    }
  }
  return false;
}

}  // namespace

bool needs_collapse(std::string_view s) {
  bool after_blank = false;
  size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Eight bytes at a time: a word without control or non-ASCII bytes needs only the test for
    // two blanks in a row, within it or across the start of it.
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    for (; i + 8 <= s.size(); i += 8) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, sizeof w);
      // Some byte is below 0x20, or at 0x80 or above.
      if ((((w - kOnes * 0x20) & ~w) | w) & kHigh) {
        if (needs_collapse_bytes(s, i, i + 8, after_blank)) return true;
        continue;
      }
      const std::uint64_t t = w ^ (kOnes * ' ');
      // Adding 0x7F to the low seven bits sets a byte's top bit unless they were zero, and the sum
      // stays within 0xFE, so nothing carries over. A blank leaves 0x80; the letter A, 0x61 after
      // the xor, leaves 0.
      const std::uint64_t blanks = ~(((t & kLow7) + kLow7) | t) & kHigh;  // exact, per byte
      // The lowest byte is the first character, so 0x80 tests the start of the word and the top
      // bit its end.
      if ((blanks & (blanks >> 8)) || (after_blank && (blanks & 0x80))) return true;
      after_blank = (blanks >> 63) != 0;
    }
  }
  return needs_collapse_bytes(s, i, s.size(), after_blank);
}

// Only the first space of a run writes a blank: "M0 0", two line breaks and "L5" become "M0 0 L5".
std::string collapse_space(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool in_run = false;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // A character of several bytes is decoded from its first byte on.
    size_t next = c < 0x80 ? i + 1 : i;
    const bool space =
        c < 0x80 ? support::is_space(c) : support::is_space(support::next_code_point(s, next));
    if (space) {
      if (!in_run) out.push_back(' ');
    } else {
      out.append(s, i, next - i);
    }
    in_run = space;
    i = next;
  }
  return out;
}

}  // namespace tavrel_cek::vector_svg::detail
