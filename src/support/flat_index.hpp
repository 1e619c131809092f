// A small hash index over entries that its user keeps in an array of its own: open addressing
// with linear probing, each slot holding 1 + an entry's place in that array (0 for a free slot).
// The slots stay a power of two and at least twice the entries, so that a probe ends soon; entries
// are only added. For the lookup tables consulted once per element or shape, where a node for
// every entry (std::unordered_map) would cost more than the lookup itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace support {

template <class Index = std::uint32_t>
class FlatIndex {
 public:
  // The fewest slots the index starts with (a power of two).
  explicit FlatIndex(std::size_t min_slots = 16) : min_slots_(min_slots) {}

  // The number of slots, free or not: 0 until the first reserve.
  std::size_t slots() const { return slots_.size(); }

  // Room for n entries in all: the slots grow to the smallest power of two that is at least 2n
  // (and min_slots), and the entries already in are placed again, hash_of(place) giving the hash
  // of the entry at that place.
  template <class HashOf>
  void reserve(std::size_t n, HashOf hash_of) {
    std::size_t size = min_slots_;
    while (size < 2 * n) size *= 2;
    if (size <= slots_.size()) return;
    std::vector<Index> old = std::move(slots_);
    slots_.assign(size, 0);
    for (const Index o : old)
      if (o)
        slots_[probe(hash_of(static_cast<std::size_t>(o - 1)), [](std::size_t) { return false; })] =
            o;
  }

  // Room for one entry more than `entries`; call before each add.
  template <class HashOf>
  void grow_for_one_more(std::size_t entries, HashOf hash_of) {
    if (2 * (entries + 1) > slots_.size()) reserve(entries + 1, hash_of);
  }

  // The slot where the probe for hash stops: the first that holds an entry whose place p has
  // is(p), or the first free one. Needs slots() > 0. The slot is written with 1 + the place of an
  // entry added there.
  template <class Is>
  Index& find(std::size_t hash, Is is) {
    return slots_[probe(hash, is)];
  }
  // The place of the entry found as above, or nothing (-1 as an Index) when the probe ends at a
  // free slot or the index is empty.
  template <class Is>
  Index place(std::size_t hash, Is is) const {
    if (slots_.empty()) return static_cast<Index>(-1);
    return slots_[probe(hash, is)] - 1;
  }

  // Asks for the first slot of a probe ahead of it: a large table does not fit in a cache.
  void prefetch(std::size_t hash) const {
#if defined(__GNUC__)
    if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
#endif
  }

 private:
  template <class Is>
  std::size_t probe(std::size_t hash, Is is) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    for (; slots_[i]; i = (i + 1) & mask)
      if (is(static_cast<std::size_t>(slots_[i] - 1))) break;
    return i;
  }

  std::size_t min_slots_;
  std::vector<Index> slots_;
};

}  // namespace support
