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

// An element built by hand, with the store that holds its texts.
struct OwnedElement {
  ElementStore store;
  Element el;
  operator const Element&() const { return el; }
};

inline OwnedElement element(std::string_view tag,
                            const std::vector<std::pair<std::string, std::string>>& attrs = {}) {
  OwnedElement o;
  o.el.tag = o.store.copy(tag);
  if (!attrs.empty()) {
    Element::Attribute* a = o.store.make<Element::Attribute>(attrs.size());
    for (size_t i = 0; i < attrs.size(); ++i)
      a[i] = {o.store.copy(attrs[i].first), o.store.copy(attrs[i].second)};
    o.el.attrs = {a, attrs.size()};
  }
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
