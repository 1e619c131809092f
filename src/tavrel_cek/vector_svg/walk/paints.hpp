// The paint texts of one walk, lower-cased and each kept once: a drawing has few distinct fills
// and strokes but one of each for every shape, and the duplicate keys compare them by address.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "support/flat_index.hpp"

namespace tavrel_cek::vector_svg::detail {

class Paints {
 public:
  // The lower-cased text of v, or of otherwise when v is nullptr; the same text gives the same
  // string for the whole walk.
  const std::string* lowered(const std::string_view* v, std::string_view otherwise);

 private:
  const std::string* lower_and_intern(std::string_view s);
  const std::string* intern(std::string_view text);

  std::deque<std::string> texts_;  // never moves a text once it is in
  std::vector<std::size_t> hashes_;
  support::FlatIndex<std::uint32_t> index_;
  // The last answers by the place of the text: most shapes take their paint from the same few
  // rules or attribute texts, which do not change during the walk.
  struct Recent {
    const char* data = nullptr;
    std::size_t size = 0;
    const std::string* lowered = nullptr;
  };
  std::array<Recent, 64> recent_{};
};

}  // namespace tavrel_cek::vector_svg::detail
