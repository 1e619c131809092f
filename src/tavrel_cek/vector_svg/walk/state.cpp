/*
 * Charges the walk's work against its remaining budget.
 */
#include "tavrel_cek/vector_svg/walk/state.hpp"

#include "support/errors.hpp"

namespace tavrel_cek::vector_svg::detail {

void WalkState::spend(std::uint64_t n) {
  // Checked before subtracting, because the unsigned difference would wrap; n equal to work_left
  // still passes.
  if (n > work_left)
    throw support::ValueError("SVG terlalu rumit: referensi use berulang terlalu banyak");
  work_left -= n;
}

}  // namespace tavrel_cek::vector_svg::detail
