/*
 * These tests cover how an element gets its own style: first the parser that turns a sheet into an
 * ordered list of selector and declaration pairs, then the view that layers presentation
 * attributes, matching rules and the style attribute. The view tests parse a sheet, build an index
 * over the rules, fill the view and copy it into a map for comparison. Expected maps are written
 * by hand in the table, while the random test takes them from a plain walk over the rule list.
 */
#include "tavrel_cek/vector_svg/reading/style.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "style_reference.hpp"
#include "svg_test_util.hpp"

namespace tavrel_cek::vector_svg {
namespace {

using detail::parse_css;
using testing::element;
using testing::own_style;
using Attrs = std::vector<std::pair<std::string, std::string>>;
using Rules = std::vector<std::pair<std::string, PropertyMap>>;

// Copies the declarations out of each rule so that they compare by content with the literals
// below. Order and repeated selectors are kept, but which rules share a record is lost, so that
// has a test of its own.
Rules flat(const CssRules& rules) {
  Rules out;
  for (const CssRule& r : rules) out.push_back({r.selector, *r.props});
  return out;
}

TEST(ParseCss, Table) {
  // A block runs from its "{" to the next "}" without regard to nesting. In the @media case the
  // first block therefore has the body ".a{fill:red", whose name is ".a{fill", and .b then reads
  // as an ordinary rule. Declarations split at each ";" and then at their first colon, so the data
  // URL is cut at "image/png" and the rest, having no colon, is dropped. A comment without an end
  // stays in the text as part of the next selector. Empty selectors vanish, yet a selector whose
  // block declares nothing still gives a rule.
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
  CssRules r = parse_css("rect, .a ,#b { fill: red } c{fill:red}");
  ASSERT_EQ(r.size(), 4u);
  // These compare the record pointers, not their contents: the block of c declares the same fill
  // but has a record of its own.
  EXPECT_EQ(r[0].props, r[1].props);
  EXPECT_EQ(r[1].props, r[2].props);
  EXPECT_NE(r[2].props, r[3].props);
}

TEST(ParseCss, LargeSheets) {
  // Megabytes without a brace, or with a brace that never closes: nothing, in one pass.
  EXPECT_TRUE(parse_css(std::string(4 << 20, 'a')).empty());
  // A parser that searched for the missing end again from each position would need time that grows
  // with the square of the length. The test sets no time limit, so such a change shows only as a
  // very long run.
  EXPECT_TRUE(parse_css("a{" + std::string(4 << 20, 'b')).empty());
  EXPECT_TRUE(parse_css(std::string(2 << 20, '{')).empty());
  EXPECT_TRUE(parse_css("/*" + std::string(4 << 20, '*')).empty());
  std::string many;
  // Each round adds one rule, with selectors .c0 to .c49999, so the count and the last selector
  // together show that the list was read to its end.
  for (int k = 0; k < 50000; ++k) many += ".c" + std::to_string(k) + "{fill:red;stroke:none}";
  CssRules r = parse_css(many);
  ASSERT_EQ(r.size(), 50000u);
  EXPECT_EQ(r.back().selector, ".c49999");
}

// The product's own style of an element, as a map of the entries it keeps.
PropertyMap view_of(const Element& el, std::string_view tag, const CssRules& rules) {
  const CssIndex index(rules);
  detail::OwnStyleView view;
  // The view is filled beforehand because own_style_view must clear what an earlier element left.
  // If it did not, a mask entry would turn up in the cases that expect none.
  view.put(detail::OwnStyleView::kMask, "left over from an earlier element");
  detail::own_style_view(el, tag, index, view);
  // The map holds its own copies of the strings, so it can be returned after the index and the
  // view are gone.
  return testing::map_of(view);
}

TEST(OwnStyleView, LayersRulesAndDeclarations) {
  struct Case {
    const char* what;
    const char* sheet;
    const char* tag;
    Attrs attrs;
    PropertyMap want;
  };
  // Most of the orange rules are near misses: another letter case or a descendant selector. A
  // match that is too loose shows up as orange. The .a.b rule applies only to an element whose
  // class name is literally "a.b".
  const char* const kSheet =
      "#k{fill:green} .a{fill:red;stroke:blue} .b{fill:yellow} rect{fill:gray;opacity:0.5}"
      " RECT{fill:orange} .A{fill:orange} .a.b{fill:orange} g rect{fill:orange} #{stroke:empty-id}";
  // With class "a b" and id k on a rect, the type rule gives gray and opacity 0.5, .a gives red
  // and stroke blue, .b turns the fill yellow, and #k turns it green although it comes first in
  // the sheet. Whole maps are compared, so an extra entry fails as well as a missing one. In the
  // Unicode case, U+212A is the Kelvin sign, whose lower case is a plain k, which makes the name
  // "mask".
  const Case cases[] = {
      {"nothing set", "", "rect", {}, {}},
      {"presentation attributes, trimmed",
       "",
       "rect",
       {{"fill", " red "}, {"stroke", ""}, {"stroke-width", "\u00a02\u2003"}},
       {{"fill", "red"}, {"stroke", ""}, {"stroke-width", "2"}}},
      {"all twelve keys as attributes",
       "",
       "g",
       {{"fill", "1"},
        {"stroke", "2"},
        {"stroke-width", "3"},
        {"fill-opacity", "4"},
        {"stroke-opacity", "5"},
        {"visibility", "6"},
        {"opacity", "7"},
        {"display", "8"},
        {"filter", "9"},
        {"mask", "10"},
        {"clip-path", "11"},
        {"mix-blend-mode", "12"}},
       {{"fill", "1"},
        {"stroke", "2"},
        {"stroke-width", "3"},
        {"fill-opacity", "4"},
        {"stroke-opacity", "5"},
        {"visibility", "6"},
        {"opacity", "7"},
        {"display", "8"},
        {"filter", "9"},
        {"mask", "10"},
        {"clip-path", "11"},
        {"mix-blend-mode", "12"}}},
      {"attribute names are exact: other letter case, a namespace or another property are not read",
       "",
       "g",
       {{"Fill", "red"}, {"{urn:x}fill", "red"}, {"stroke-linecap", "round"}, {"fill ", "red"}},
       {}},
      {"the first of two attributes of one name",
       "",
       "g",
       {{"fill", "a"}, {"fill", "b"}},
       {{"fill", "a"}}},
      {"a type rule replaces the attribute",
       "rect{fill:green}",
       "rect",
       {{"fill", "red"}},
       {{"fill", "green"}}},
      {"type selectors are exact", "RECT{fill:green} g rect{fill:blue}", "rect", {}, {}},
      {"the id rule beats class rules wherever it stands; the later class rule beats the earlier; "
       "what only the type rule declares stays",
       kSheet,
       "rect",
       {{"class", "  a  b "}, {"id", "k"}},
       {{"fill", "green"}, {"stroke", "blue"}, {"opacity", "0.5"}}},
      {"class names in either order give the sheet's order",
       kSheet,
       "circle",
       {{"class", "b a"}},
       {{"fill", "yellow"}, {"stroke", "blue"}}},
      {"a class named twice counts once",
       ".a{fill:red} .b{fill:blue} .a{stroke:x}",
       "g",
       {{"class", "a b a"}},
       {{"fill", "blue"}, {"stroke", "x"}}},
      {"class names compare whole and with their letter case",
       kSheet,
       "g",
       {{"class", "a.b"}},
       {{"fill", "orange"}}},
      {"an empty id matches the bare #", kSheet, "g", {{"id", ""}}, {{"stroke", "empty-id"}}},
      {"the style attribute beats rules and attributes",
       "#k{fill:green}",
       "rect",
       {{"fill", "red"}, {"id", "k"}, {"style", "fill:blue"}},
       {{"fill", "blue"}}},
      {"style declarations: names lower-cased and trimmed, values trimmed with their case, a later "
       "one wins, a piece without a colon dropped",
       "",
       "g",
       {{"style", " FILL :\u00a0Red ;;opacity; Stroke:a; stroke: b\u3000;x:y:z"}},
       {{"fill", "Red"}, {"stroke", "b"}}},
      {"!important is part of the value and beats nothing",
       "g{opacity:0.2 !important}",
       "g",
       {{"style", "Opacity : 0.5 !important"}},
       {{"opacity", "0.5 !important"}}},
      {"a name lower-cased by the Unicode rules",
       "",
       "g",
       {{"style", "MAS\u212A:url(#m)"}},
       {{"mask", "url(#m)"}}},
      {"long and unknown names are passed over",
       "",
       "g",
       {{"style", "mix-blend-modes:x;stroke-linecap:round;fill-opacityy:1"}},
       {}},
      {"rule names are lower-cased when the sheet is read",
       "g{FILL-OPACITY:0.3}",
       "g",
       {},
       {{"fill-opacity", "0.3"}}},
      {"an empty style value still sets the entry",
       "g{fill:red}",
       "g",
       {{"style", "fill:"}},
       {{"fill", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The rules are kept in a local because view_of only takes a reference and builds its index
    // over them.
    const CssRules rules = parse_css(c.sheet);
    EXPECT_EQ(view_of(element(c.tag, c.attrs), c.tag, rules), c.want);
  }
}

// The view over the rule index must give exactly what the whole own style, found by walking the
// rule list, holds for the view's keys.
TEST(OwnStyleView, MatchesTheWholeStyleOverTheRuleList) {
  // The seed is fixed, and numbers come from the remainder of the raw generator output, not from a
  // library distribution, so the same sheets are built on each platform.
  std::mt19937 rng(42);
  // Some names are there to be confused: a bare "#" and ".", a type in capitals, ".a.b" and "*",
  // which the reference compares as plain text and not as a wildcard.
  const std::vector<std::string> names = {"rect", "g", ".a", ".b",   ".c",   "#x", "#y",
                                          "#",    ".", "a",  "RECT", ".a.b", "*"};
  // Stroke-Width tests that names are lower-cased in the sheet. stroke-linecap is not a key of the
  // view, so both sides must leave it out.
  const std::vector<std::string> props = {"fill", "stroke", "opacity", "Stroke-Width",
                                          "stroke-linecap"};
  const std::vector<std::string> styles = {"", "fill:s", "FILL:s;opacity:t", "stroke-linecap:u",
                                           "x;stroke : v"};
  for (int round = 0; round < 200; ++round) {
    std::string text;
    int blocks = static_cast<int>(rng() % 12);
    for (int b = 0; b < blocks; ++b) {
      int sels = 1 + static_cast<int>(rng() % 3);
      for (int s = 0; s < sels; ++s) text += (s ? "," : "") + names[rng() % names.size()];
      // The value carries the block number, so a mismatch tells which block won.
      text += "{" + props[rng() % props.size()] + ":v" + std::to_string(b) + "}";
    }
    CssRules rules = parse_css(text);
    CssIndex index(rules);
    for (const char* cls : {"", "a", "a b", "b c a", "a.b", "c c"}) {
      // A null id leaves the attribute out, while an empty one is present and matches the bare
      // "#". The vector type is written out because string literals and nullptr do not deduce a
      // common element type.
      for (const char* id : std::vector<const char*>{"", "x", "y", nullptr}) {
        Attrs attrs = {{"class", cls}, {"style", styles[rng() % styles.size()]}};
        if (id) attrs.push_back({"id", id});
        if (rng() % 2) attrs.push_back({"fill", "attr"});
        const auto el = element("rect", attrs);
        // The tag is passed apart from the element, which stays a rect. Type rules must follow the
        // argument, so "g" has to pick up the g rules.
        for (const char* tag : {"rect", "g"}) {
          SCOPED_TRACE(text + " | " + cls + " | " + (id ? id : "(none)") + " | " + tag);
          detail::OwnStyleView view;
          detail::own_style_view(el, tag, index, view);
          // The reference holds every property it finds, so it is cut down to the view's keys
          // first. Each round makes 6 * 4 * 2 = 48 of these comparisons.
          EXPECT_EQ(testing::map_of(view), testing::view_keys_of(own_style(el, tag, rules)));
        }
      }
    }
  }
}

// A traced drawing's sheet: hundreds of class, id and type selectors, each found by its own name.
TEST(OwnStyleView, ManyNames) {
  std::string text;
  for (int k = 0; k < 300; ++k) {
    const std::string n = std::to_string(k);
    // For k = 7 this adds .st7{fill:#7}#id7{stroke:s7}t7{opacity:7}, so each property comes from a
    // different kind of selector and a failed lookup of one kind loses exactly one entry.
    text +=
        ".st" + n + "{fill:#" + n + "}#id" + n + "{stroke:s" + n + "}t" + n + "{opacity:" + n + "}";
  }
  CssRules rules = parse_css(text);
  // Names such as st1 are the start of others such as st10 and st100, so a lookup must compare
  // whole names. For 300 the sheet has no rule, and the view must be empty.
  for (int k : {0, 1, 7, 8, 15, 16, 100, 255, 299, 300}) {
    const std::string n = std::to_string(k);
    const auto el = element("path", {{"class", "st" + n}, {"id", "id" + n}});
    SCOPED_TRACE(n);
    const PropertyMap want =
        k < 300 ? PropertyMap{{"fill", "#" + n}, {"stroke", "s" + n}, {"opacity", n}}
                : PropertyMap{};
    EXPECT_EQ(view_of(el, "t" + n, rules), want);
  }
}

}  // namespace
}  // namespace tavrel_cek::vector_svg
