#include "support/flat_index.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Strings kept in a vector, found through the index; the hash is chosen by the test so that
// collisions and wrap-around at the end of the slots can be made at will.
struct Table {
  std::vector<std::string> entries;
  std::vector<std::size_t> hashes;
  support::FlatIndex<std::uint32_t> index{4};

  auto is(const std::string& s) {
    return [this, &s](std::size_t k) { return entries[k] == s; };
  }
  // The place of s, added under hash when it is not there yet.
  std::size_t add(const std::string& s, std::size_t hash) {
    index.grow_for_one_more(entries.size(), [this](std::size_t k) { return hashes[k]; });
    std::uint32_t& slot = index.find(hash, is(s));
    if (!slot) {
      entries.push_back(s);
      hashes.push_back(hash);
      slot = static_cast<std::uint32_t>(entries.size());
    }
    return slot - 1;
  }
  std::uint32_t place(const std::string& s, std::size_t hash) const {
    return index.place(hash, [this, &s](std::size_t k) { return entries[k] == s; });
  }
};

TEST(FlatIndex, FindsWhatWasAddedThroughGrowthCollisionsAndWrapAround) {
  Table t;
  EXPECT_EQ(t.index.slots(), 0u);
  EXPECT_EQ(t.place("a", 0), static_cast<std::uint32_t>(-1));  // nothing yet, no slots
  // Many entries share the low bits of their hash, and some start their probe at the last slot.
  for (int i = 0; i < 1000; ++i) {
    const std::size_t hash = i % 3 == 0 ? 7 : i % 3 == 1 ? static_cast<std::size_t>(-1) : 977 * i;
    ASSERT_EQ(t.add("s" + std::to_string(i), hash), static_cast<std::size_t>(i));
    // The slots stay a power of two and at least twice the entries.
    const std::size_t slots = t.index.slots();
    ASSERT_EQ(slots & (slots - 1), 0u);
    ASSERT_GE(slots, 2 * t.entries.size());
  }
  for (int i = 0; i < 1000; ++i) {
    const std::size_t hash = i % 3 == 0 ? 7 : i % 3 == 1 ? static_cast<std::size_t>(-1) : 977 * i;
    EXPECT_EQ(t.add("s" + std::to_string(i), hash), static_cast<std::size_t>(i));  // not again
    EXPECT_EQ(t.place("s" + std::to_string(i), hash), static_cast<std::uint32_t>(i));
  }
  EXPECT_EQ(t.entries.size(), 1000u);
  EXPECT_EQ(t.place("absent", 7), static_cast<std::uint32_t>(-1));
}

TEST(FlatIndex, ReserveSizesOnceAndKeepsTheEntries) {
  Table t;
  t.add("x", 1);
  t.add("y", 1);
  t.index.reserve(100, [&t](std::size_t k) { return t.hashes[k]; });
  EXPECT_EQ(t.index.slots(), 256u);
  t.index.reserve(10, [&t](std::size_t k) { return t.hashes[k]; });  // never shrinks
  EXPECT_EQ(t.index.slots(), 256u);
  EXPECT_EQ(t.place("x", 1), 0u);
  EXPECT_EQ(t.place("y", 1), 1u);
  for (int i = 0; i < 98; ++i) t.add(std::to_string(i), static_cast<std::size_t>(i));
  EXPECT_EQ(t.index.slots(), 256u);  // room was made for these
  // The fewest slots it starts with.
  support::FlatIndex<std::size_t> big(64);
  big.grow_for_one_more(0, [](std::size_t) { return std::size_t{0}; });
  EXPECT_EQ(big.slots(), 64u);
}

}  // namespace
