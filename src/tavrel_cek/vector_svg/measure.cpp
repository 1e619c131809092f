#include "tavrel_cek/vector_svg/measure.hpp"

#include "support/errors.hpp"

namespace tavrel_cek::vector_svg {

SvgFacts measure(const std::string&) {
  throw support::Error("NotImplementedError", "pengukur SVG belum dibuat");
}

}  // namespace tavrel_cek::vector_svg
