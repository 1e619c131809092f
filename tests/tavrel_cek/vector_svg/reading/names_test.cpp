/*
 * Checks the namespace constants, the membership of the name sets and how detail::tag strips a
 * namespace prefix.
 */
#include "tavrel_cek/vector_svg/reading/names.hpp"

#include <gtest/gtest.h>

namespace tavrel_cek::vector_svg {
namespace {

TEST(SvgNames, NamespacesAndNameSets) {
  EXPECT_EQ(SVG_NS, "{http://www.w3.org/2000/svg}");
  EXPECT_EQ(XLINK, "{http://www.w3.org/1999/xlink}href");
  EXPECT_TRUE(NON_RENDERED.contains("clipPath"));
  EXPECT_TRUE(NON_RENDERED.contains("desc"));
  // Lookups are case-sensitive, so "clippath" must not match "clipPath".
  EXPECT_FALSE(NON_RENDERED.contains("clippath"));
  EXPECT_FALSE(NON_RENDERED.contains("g"));
  EXPECT_FALSE(NON_RENDERED.contains(""));
  EXPECT_TRUE(SHAPES.contains("polygon"));
  EXPECT_FALSE(SHAPES.contains("text"));
  EXPECT_FALSE(SHAPES.contains("Path"));
  EXPECT_TRUE(INHERITED.contains("visibility"));
  EXPECT_FALSE(INHERITED.contains("opacity"));
}

// Only the text up to the first closing brace is dropped, so "{a}b}c" leaves "b}c"; a name without
// a prefix comes back unchanged.
TEST(SvgNames, LocalName) {
  EXPECT_EQ(detail::tag("{http://www.w3.org/2000/svg}rect"), "rect");
  EXPECT_EQ(detail::tag("rect"), "rect");
  EXPECT_EQ(detail::tag("{a}b}c"), "b}c");
  EXPECT_EQ(detail::tag(""), "");
}

}  // namespace
}  // namespace tavrel_cek::vector_svg
