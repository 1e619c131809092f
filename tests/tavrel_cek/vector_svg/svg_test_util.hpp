// Small builders and matchers shared by the SVG reading tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <iomanip>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/errors.hpp"
#include "tavrel_cek/vector_svg/element.hpp"
#include "tavrel_cek/vector_svg/svg_read.hpp"

namespace tavrel_cek::vector_svg {

inline void PrintTo(const Point& p, std::ostream* os) {
  *os << std::setprecision(17) << "(" << p.x << ", " << p.y << ")";
}

}  // namespace tavrel_cek::vector_svg

namespace tavrel_cek::vector_svg::testing {

inline Element element(std::string tag,
                       std::vector<std::pair<std::string, std::string>> attrs = {}) {
  Element el;
  el.tag = std::move(tag);
  el.attrs = std::move(attrs);
  return el;
}

// The error kind and message that `f` throws, or "" when it returns.
inline std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const support::Error& e) {
    return e.kind() + ": " + e.message();
  }
  return "";
}

}  // namespace tavrel_cek::vector_svg::testing
