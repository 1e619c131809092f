#include "tavrel_cek/vector_svg/reading/element.hpp"

#include <algorithm>
#include <cstring>

namespace tavrel_cek::vector_svg {

namespace {

// Blocks start small for small documents and double up to this size.
constexpr std::size_t kFirstBlock = 16 * 1024;
constexpr std::size_t kLargestBlock = 4 * 1024 * 1024;

}  // namespace

char* ElementStore::allocate_block(std::size_t n) {
  block_size_ = block_size_ ? std::min(2 * block_size_, kLargestBlock) : kFirstBlock;
  // A request too large for a block gets a block of its own; the current one stays in use.
  if (n > block_size_ / 2) {
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(n));
    return blocks_.back().get();
  }
  blocks_.push_back(std::make_unique_for_overwrite<char[]>(block_size_));
  next_ = blocks_.back().get();
  left_ = block_size_;
  return allocate(n);
}

std::string_view ElementStore::copy(std::string_view s) {
  if (s.empty()) return {};
  char* p = allocate(s.size());
  std::memcpy(p, s.data(), s.size());
  return {p, s.size()};
}

std::string_view ElementStore::copy(char prefix, std::string_view s) {
  char* p = allocate(s.size() + 1);
  p[0] = prefix;
  std::memcpy(p + 1, s.data(), s.size());
  return {p, s.size() + 1};
}

}  // namespace tavrel_cek::vector_svg
