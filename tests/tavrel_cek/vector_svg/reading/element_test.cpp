/*
 * Checks attribute lookup on Element and the lifetime of texts copied into ElementStore. The store
 * test keeps only the returned views, then compares them after thousands of further copies and
 * again after the store is moved.
 */
#include "tavrel_cek/vector_svg/reading/element.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

using tavrel_cek::vector_svg::Element;
using tavrel_cek::vector_svg::ElementStore;

TEST(Element, AttributeLookupIsExactAndTakesTheFirst) {
  const Element::Attribute attrs[] = {
      {"fill", "a"}, {"Fill", "b"}, {"fill", "c"}, {"{ns}fill", "d"}};
  Element el;
  el.attrs = attrs;
  // A missing name gives a null pointer, so this assertion must stop the test before the
  // dereferences below.
  ASSERT_NE(el.get("fill"), nullptr);
  EXPECT_EQ(*el.get("fill"), "a");
  EXPECT_EQ(*el.get("Fill"), "b");
  EXPECT_EQ(*el.get("{ns}fill"), "d");
  EXPECT_EQ(el.get("fil"), nullptr);
  EXPECT_EQ(el.get(""), nullptr);
}

// Texts stay where they were put while the store grows, in blocks and beside them.
TEST(ElementStore, KeepsEverythingInPlace) {
  ElementStore store;
  std::vector<std::string_view> texts;
  const std::string big(3 * 1024 * 1024, 'x');
  for (int i = 0; i < 20000; ++i) {
    texts.push_back(store.copy(std::to_string(i)));
    // Lengths run from 0 at i = 0 to 1,900,000 bytes at i = 19000, mixing large texts among the
    // tiny ones.
    if (i % 1000 == 0) texts.push_back(store.copy(big.substr(0, static_cast<size_t>(i) * 100)));
    texts.push_back(store.copy('{', std::to_string(i) + "}a"));
  }
  texts.push_back(store.copy(big));
  EXPECT_EQ(store.copy(""), "");
  EXPECT_EQ(store.copy('x', ""), "x");
  // k replays the order of the pushes above, so both loops must keep the same i % 1000 condition
  // or every later comparison shifts.
  size_t k = 0;
  for (int i = 0; i < 20000; ++i) {
    EXPECT_EQ(texts[k++], std::to_string(i));
    if (i % 1000 == 0) {
      EXPECT_EQ(texts[k++], big.substr(0, static_cast<size_t>(i) * 100));
    }
    EXPECT_EQ(texts[k++], "{" + std::to_string(i) + "}a");
  }
  EXPECT_EQ(texts.back(), big);
  // Moving the store moves nothing that it holds.
  ElementStore moved = std::move(store);
  EXPECT_EQ(texts.front(), "0");
  EXPECT_EQ(texts.back(), big);
}
