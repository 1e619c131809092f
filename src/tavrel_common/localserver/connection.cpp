/*
 * Serves reads from the stored pieces in turn: "ab" and "cde" read with n = 10 give 2, 3, then 0.
 */
#include "tavrel_common/localserver/connection.hpp"

#include <algorithm>
#include <cstring>

namespace tavrel_common::localserver {

std::size_t MemoryConnection::read_some(char* buf, std::size_t n) {
  // Skips empty pieces too, which would otherwise look like the end of input.
  while (piece_ < pieces_.size() && offset_ == pieces_[piece_].size()) {
    ++piece_;
    offset_ = 0;
  }
  if (piece_ == pieces_.size() || n == 0) return 0;
  std::size_t k = std::min(n, pieces_[piece_].size() - offset_);
  std::memcpy(buf, pieces_[piece_].data() + offset_, k);
  offset_ += k;
  consumed_ += k;
  return k;
}

}  // namespace tavrel_common::localserver
