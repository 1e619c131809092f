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
#include "tavrel_cek/vector_svg/reading/element.hpp"
#include "tavrel_cek/vector_svg/reading/point.hpp"

namespace tavrel_cek::vector_svg {

inline void PrintTo(const Point& p, std::ostream* os) {
  *os << std::setprecision(17) << "(" << p.x << ", " << p.y << ")";
}

}  // namespace tavrel_cek::vector_svg

namespace tavrel_cek::vector_svg::testing {

// An element built by hand, with what holds its texts.
struct OwnedElement {
  ElementStore store;
  std::vector<Element::Attribute> attrs;
  Element el;
  operator const Element&() const { return el; }
};

inline OwnedElement element(std::string_view tag,
                            const std::vector<std::pair<std::string, std::string>>& attrs = {}) {
  OwnedElement o;
  o.el.tag = o.store.copy(tag);
  for (const auto& [name, value] : attrs)
    o.attrs.emplace_back(o.store.copy(name), o.store.copy(value));
  o.el.attrs = o.attrs;
  return o;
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
