#include "tavrel_cek/vector_svg/reading/element.hpp"

#include <algorithm>
#include <cstring>

namespace tavrel_cek::vector_svg {

namespace {

// Blocks start small for small documents and double up to this size.
constexpr std::size_t kFirstBlock = 16 * 1024;
constexpr std::size_t kLargestBlock = 4 * 1024 * 1024;

}  // namespace

void* ElementStore::allocate_block(std::size_t bytes, std::size_t align) {
  block_size_ = block_size_ ? std::min(2 * block_size_, kLargestBlock) : kFirstBlock;
  // A request too large for a block gets a block of its own; the current one stays in use.
  const std::size_t need = bytes + align;
  if (need > block_size_ / 2) {
    blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(need));
    std::byte* b = blocks_.back().get();
    return b + (align - reinterpret_cast<std::uintptr_t>(b) % align) % align;
  }
  blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(block_size_));
  next_ = blocks_.back().get();
  left_ = block_size_;
  return allocate(bytes, align);
}

std::string_view ElementStore::copy(std::string_view s) {
  if (s.empty()) return {};
  char* p = static_cast<char*>(allocate(s.size(), 1));
  std::memcpy(p, s.data(), s.size());
  return {p, s.size()};
}

std::string_view ElementStore::copy(char prefix, std::string_view s) {
  char* p = static_cast<char*>(allocate(s.size() + 1, 1));
  p[0] = prefix;
  std::memcpy(p + 1, s.data(), s.size());
  return {p, s.size() + 1};
}

}  // namespace tavrel_cek::vector_svg
