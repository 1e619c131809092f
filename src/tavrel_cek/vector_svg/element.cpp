/*
 * Finds an attribute's value by linear scan.
 */
#include "tavrel_cek/vector_svg/element.hpp"

namespace tavrel_cek::vector_svg {

const std::string* Element::get(std::string_view name) const {
  // The result points into attrs, so changing attrs may invalidate it.
  for (const auto& [k, v] : attrs)
    if (k == name) return &v;
  return nullptr;
}

}  // namespace tavrel_cek::vector_svg
