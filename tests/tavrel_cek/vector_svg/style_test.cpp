/*
 * Follows style sheet text on its way to the style of one element. parse_css turns the text into a
 * list of selector rules in sheet order, css_for merges the rules that match an element, and
 * own_style combines that result with the element's presentation attributes and its style
 * attribute. Both lookups accept either the plain rule list or a CssIndex built from it, and the
 * last tests use the list walk as the reference for the index.
 */
#include "tavrel_cek/vector_svg/style.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "svg_test_util.hpp"

namespace tavrel_cek::vector_svg {
namespace {

using detail::css_for;
using detail::own_style;
using detail::parse_css;
using testing::element;
using Attrs = std::vector<std::pair<std::string, std::string>>;
using Rules = std::vector<std::pair<std::string, PropertyMap>>;

// Copies the properties out from behind the props pointer, so that rules compare by content and
// not by address.
Rules flat(const CssRules& rules) {
  Rules out;
  for (const CssRule& r : rules) out.push_back({r.selector, *r.props});
  return out;
}

// The cases pin down a deliberately simple grammar. A block runs from a brace to the first closing
// brace, so nested blocks are not understood: in the @media case the body is ".a{fill:red", which
// splits at its first colon into the name ".a{fill" and the value "red". Semicolons split
// declarations even inside url(). Property names are lowercased and values keep their case. Empty
// selectors are dropped, and a comment or block that never closes is not treated as one.
TEST(ParseCss, Table) {
  const std::pair<const char*, Rules> cases[] = {
      {"", {}},
      {"/* only */ /* comments */", {}},
      {"rect, .a ,#b { Fill : Red ; stroke:none }",
       {{"rect", {{"fill", "Red"}, {"stroke", "none"}}},
        {".a", {{"fill", "Red"}, {"stroke", "none"}}},
        {"#b", {{"fill", "Red"}, {"stroke", "none"}}}}},
      {"/* a{fill:red} */ b{fill:blue}", {{"b", {{"fill", "blue"}}}}},
      {"a/**/{fill:red}", {{"a", {{"fill", "red"}}}}},
      {"/*/ a{fill:red} */b{x:1}", {{"b", {{"x", "1"}}}}},
      {"a{fill:red} /* open b{fill:blue}",
       {{"a", {{"fill", "red"}}}, {"/* open b", {{"fill", "blue"}}}}},
      {"a,,b{fill:red}", {{"a", {{"fill", "red"}}}, {"b", {{"fill", "red"}}}}},
      {"a,{fill:red}", {{"a", {{"fill", "red"}}}}},
      {" , {fill:red}", {}},
      {"a{fill:red;fill:blue}", {{"a", {{"fill", "blue"}}}}},
      {"a{fill}", {{"a", {}}}},
      {"a{:red}", {{"a", {{"", "red"}}}}},
      {"a{FILL:Red;;opacity}", {{"a", {{"fill", "Red"}}}}},
      {"a{fill:url(data:image/png;base64,xyz)}", {{"a", {{"fill", "url(data:image/png"}}}}},
      {"@media print{.a{fill:red}.b{fill:blue}}",
       {{"@media print", {{".a{fill", "red"}}}, {".b", {{"fill", "blue"}}}}},
      {"@import url(x.css); .a{fill:red}", {{"@import url(x.css); .a", {{"fill", "red"}}}}},
      {"a{fill:red", {}},
      {"a{fill:red b{fill:blue}", {{"a", {{"fill", "red b{fill:blue"}}}}},
      {"a{x}{fill:red}", {{"a", {}}}},
      {"{fill:red} b{fill:blue}", {{"b", {{"fill", "blue"}}}}},
      {"}a{fill:red}", {{"a", {{"fill", "red"}}}}},
      {"rect{fill:red !important}", {{"rect", {{"fill", "red !important"}}}}},
      {"\u00a0rect\u3000{\u2003fill\u00a0:\u00a0red\u2003}", {{"rect", {{"fill", "red"}}}}},
      {"a{\u0130X:1}", {{"a", {{"i\u0307x", "1"}}}}},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(flat(parse_css(text)), want);
  }
}

TEST(ParseCss, BlockSharesOneRecord) {
  // The first three rules come from one block and must point to the same record. The fourth has
  // equal content but its own block, so its record is a different one.
  CssRules r = parse_css("rect, .a ,#b { fill: red } c{fill:red}");
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].props, r[1].props);
  EXPECT_EQ(r[1].props, r[2].props);
  EXPECT_NE(r[2].props, r[3].props);
}

TEST(ParseCss, LargeSheets) {
  // Megabytes without a brace, or with a brace that never closes: nothing, in one pass.
  EXPECT_TRUE(parse_css(std::string(4 << 20, 'a')).empty());
  EXPECT_TRUE(parse_css("a{" + std::string(4 << 20, 'b')).empty());
  EXPECT_TRUE(parse_css(std::string(2 << 20, '{')).empty());
  // A run of stars with no slash after it offers a possible comment end at each position, yet none
  // that closes.
  EXPECT_TRUE(parse_css("/*" + std::string(4 << 20, '*')).empty());
  std::string many;
  for (int k = 0; k < 50000; ++k) many += ".c" + std::to_string(k) + "{fill:red;stroke:none}";
  CssRules r = parse_css(many);
  ASSERT_EQ(r.size(), 50000u);
  EXPECT_EQ(r.back().selector, ".c49999");
}

TEST(CssFor, Precedence) {
  // The last five rules are near misses for the rect below: selectors are case-sensitive, and the
  // compound and descendant selectors are compared as plain text, so none of their orange may
  // appear in the results.
  CssRules rules = parse_css(
      "#k{fill:green} .a{fill:red;stroke:blue} .b{fill:yellow} rect{fill:gray;opacity:0.5}"
      " RECT{fill:orange} .A{fill:orange} .a.b{fill:orange} g rect{fill:orange} #{x:empty-id}");
  // The uneven spaces check that the class list is split on runs of white space.
  const auto el = element("rect", {{"class", "  a  b "}, {"id", "k"}});
  // The id rule beats the class rules wherever it stands; the later class rule beats the earlier;
  // what only the type rule declares survives.
  EXPECT_EQ(css_for(el, "rect", rules),
            (PropertyMap{{"fill", "green"}, {"stroke", "blue"}, {"opacity", "0.5"}}));
  const auto plain = element("rect");
  EXPECT_EQ(css_for(plain, "rect", rules), (PropertyMap{{"fill", "gray"}, {"opacity", "0.5"}}));
  EXPECT_EQ(css_for(element("circle", {{"class", "a"}}), "circle", rules),
            (PropertyMap{{"fill", "red"}, {"stroke", "blue"}}));
  // An empty id attribute matches the selector "#" alone.
  EXPECT_EQ(css_for(element("g", {{"id", ""}}), "g", rules), (PropertyMap{{"x", "empty-id"}}));
  // Class names are compared whole: only a class literally named a.b matches ".a.b".
  EXPECT_EQ(css_for(element("g", {{"class", "a.b"}}), "g", rules),
            (PropertyMap{{"fill", "orange"}}));
}

// The layers, weakest first, are presentation attributes, sheet rules and the style attribute.
// With fill red as attribute, green in the sheet and blue in style, the result is blue; without
// the style attribute it is green.
TEST(OwnStyle, Layers) {
  CssRules rules = parse_css("rect{fill:green} .c{stroke-linecap:round}");
  EXPECT_EQ(own_style(element("rect", {{"fill", "red"}}), "rect", rules),
            (PropertyMap{{"fill", "green"}}));
  EXPECT_EQ(own_style(element("rect", {{"fill", "red"}, {"style", "fill:blue"}}), "rect", rules),
            (PropertyMap{{"fill", "blue"}}));
  // Attribute values are trimmed, and an empty one is kept as an empty value instead of being left
  // out.
  EXPECT_EQ(own_style(element("circle", {{"fill", " red "}, {"stroke", ""}}), "circle", rules),
            (PropertyMap{{"fill", "red"}, {"stroke", ""}}));
  EXPECT_EQ(own_style(element("g", {{"style", "FILL:Red;;opacity"}}), "g", rules),
            (PropertyMap{{"fill", "Red"}}));
  // Only the twelve presentation attributes are read; a namespaced or capitalised one is not.
  EXPECT_EQ(own_style(element("g", {{"stroke-linecap", "round"},
                                    {"Fill", "red"},
                                    {"{urn:x}fill", "red"},
                                    {"mix-blend-mode", "multiply"},
                                    {"clip-path", "url(#c)"}}),
                      "g", rules),
            (PropertyMap{{"mix-blend-mode", "multiply"}, {"clip-path", "url(#c)"}}));
  // The same property that was ignored as an attribute above does come through when a sheet rule
  // sets it.
  EXPECT_EQ(own_style(element("g", {{"class", "c"}}), "g", rules),
            (PropertyMap{{"stroke-linecap", "round"}}));
  // A declaration splits at its first colon, so x keeps the value "y:z". The !important mark stays
  // in the value as ordinary text.
  EXPECT_EQ(own_style(element("g", {{"style", " Opacity : 0.5 !important ; x:y:z"}}), "g", rules),
            (PropertyMap{{"opacity", "0.5 !important"}, {"x", "y:z"}}));
}

// The index must match exactly what the walk over the list finds.
TEST(CssIndex, MatchesListWalk) {
  // A fixed seed, with plain remainders instead of a library distribution, gives the same sheets
  // on each run and platform.
  std::mt19937 rng(42);
  const std::vector<std::string> names = {"rect", "g", ".a", ".b",   ".c",   "#x", "#y",
                                          "#",    ".", "a",  "RECT", ".a.b", "*"};
  const std::vector<std::string> props = {"fill", "stroke", "opacity"};
  for (int round = 0; round < 200; ++round) {
    std::string text;
    // Zero to eleven blocks, so an empty sheet is among the cases.
    int blocks = static_cast<int>(rng() % 12);
    for (int b = 0; b < blocks; ++b) {
      int sels = 1 + static_cast<int>(rng() % 3);
      for (int s = 0; s < sels; ++s) text += (s ? "," : "") + names[rng() % names.size()];
      // The value carries the block's number, so when several blocks set the same property the
      // result shows which one won.
      text += "{" + props[rng() % props.size()] + ":v" + std::to_string(b) + "}";
    }
    CssRules rules = parse_css(text);
    CssIndex index(rules);
    // The class lists include none, a different order from the sheet's, a repeated name, and a
    // literal "a.b".
    for (const char* cls : {"", "a", "a b", "b c a", "a.b", "c c"}) {
      // nullptr leaves the id attribute out altogether, which differs from an empty id because
      // that one matches "#".
      for (const char* id : std::vector<const char*>{"", "x", "y", nullptr}) {
        Attrs attrs = {{"class", cls}};
        if (id) attrs.push_back({"id", id});
        const auto el = element("rect", attrs);
        // The element stays a rect while the tag argument changes; type selectors are matched
        // against the argument.
        for (const char* tag : {"rect", "g"}) {
          SCOPED_TRACE(text + " | " + cls + " | " + (id ? id : "(none)") + " | " + tag);
          EXPECT_EQ(css_for(el, tag, index), css_for(el, tag, rules));
          EXPECT_EQ(own_style(el, tag, index), own_style(el, tag, rules));
        }
      }
    }
  }
}

// A traced drawing's sheet: hundreds of class, id and type selectors, each found by its own name.
TEST(CssIndex, ManyNames) {
  std::string text;
  for (int k = 0; k < 300; ++k) {
    const std::string n = std::to_string(k);
    text +=
        ".st" + n + "{fill:#" + n + "}#id" + n + "{stroke:s" + n + "}t" + n + "{opacity:" + n + "}";
  }
  CssRules rules = parse_css(text);
  CssIndex index(rules);
  // 300 is one past the last name in the sheet and must find nothing. Pairs such as 1 and 16 share
  // a leading digit, so a match on part of a name would show.
  for (int k : {0, 1, 7, 8, 15, 16, 100, 255, 299, 300}) {
    const std::string n = std::to_string(k);
    const auto el = element("path", {{"class", "st" + n}, {"id", "id" + n}});
    SCOPED_TRACE(n);
    EXPECT_EQ(css_for(el, "t" + n, index), css_for(el, "t" + n, rules));
    // Guards against both lookups being wrong in the same way: a known name collects fill, stroke
    // and opacity from its three rules.
    EXPECT_EQ(css_for(el, "t" + n, index).size(), k < 300 ? 3u : 0u);
  }
}

}  // namespace
}  // namespace tavrel_cek::vector_svg
