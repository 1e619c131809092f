// Style resolution: simple style sheets, matching rules, and an element's own style from its
// presentation attributes, the matching rules and its style attribute. Values are text; nothing
// is parsed or validated here.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/flat_index.hpp"
#include "tavrel_cek/vector_svg/reading/element.hpp"

namespace tavrel_cek::vector_svg {

// Property name (trimmed, lower-cased) to value (trimmed, letter case kept).
using PropertyMap = std::map<std::string, std::string, std::less<>>;

// One selector of a block with the block's declarations; the rules of one block share one
// record, which nobody changes once the list is made.
struct CssRule {
  std::string selector;
  std::shared_ptr<const PropertyMap> props;
};
using CssRules = std::vector<CssRule>;

// A rule list indexed by selector for matching many elements: type, class and id rules found by
// lookup instead of a walk over every rule. It refers to the selectors and values of the list,
// which must outlive it unchanged.
class CssIndex {
 public:
  using Positions = std::vector<std::size_t>;  // places in the list, ascending

  explicit CssIndex(const CssRules& rules);
  // The rules whose selector is exactly `selector`.
  const Positions* type_rules(std::string_view selector) const;
  // The rules whose selector is "." followed by `name`.
  const Positions* class_rules(std::string_view name) const;
  // The rules whose selector is "#" followed by `id`.
  const Positions* id_rules(std::string_view id) const;
  bool has_class_rules() const { return !class_.empty(); }
  bool has_id_rules() const { return !id_.empty(); }

  // A declaration of rule k whose property is one of detail::OwnStyleView's keys.
  struct Entry {
    unsigned key;
    std::string_view value;
  };
  const std::vector<Entry>& presentation(std::size_t k) const { return presentation_[k]; }

 private:
  // Selector texts to rule places: looked up for every element, with short keys, so a cheap
  // hash and a flat table.
  class Names {
   public:
    Positions& operator[](std::string_view name);
    const Positions* find(std::string_view name) const;
    bool empty() const { return entries_.empty(); }

   private:
    struct Entry {
      std::size_t hash;
      std::string_view name;
      Positions positions;
    };
    std::vector<Entry> entries_;
    support::FlatIndex<std::size_t> index_;
  };

  Names type_, class_, id_;
  std::vector<std::vector<Entry>> presentation_;
};

namespace detail {

// The rule list of a style sheet's text; never fails.
CssRules parse_css(std::string_view text);

// The entries of an element's own style that the measurer's walk reads (the presentation
// attributes), as views into the element's attributes and the rules' values, which must outlive
// it. The own style is layered: the element's presentation attributes (the first of each name,
// trimmed), then the matching rules (type rules, whose selector is exactly the tag, then class
// rules, "." and one of the element's class names, then id rules, "#" and its id, each group in
// list order), then the declarations of its style attribute (names lower-cased); a later layer or
// rule replaces the value of an earlier one.
struct OwnStyleView {
  // The first six in the order of INHERITED.
  enum Key : unsigned {
    kFill,
    kStroke,
    kStrokeWidth,
    kFillOpacity,
    kStrokeOpacity,
    kVisibility,
    kOpacity,
    kDisplay,
    kFilter,
    kMask,
    kClipPath,
    kMixBlendMode,
    kCount
  };
  static constexpr std::array<std::string_view, kCount> kNames = {
      "fill",    "stroke",  "stroke-width", "fill-opacity", "stroke-opacity", "visibility",
      "opacity", "display", "filter",       "mask",         "clip-path",      "mix-blend-mode"};

  std::array<std::string_view, kCount> values{};
  unsigned set = 0;  // bit k: the entry of key k is there

  const std::string_view* get(Key k) const { return set >> k & 1 ? &values[k] : nullptr; }
  void put(unsigned k, std::string_view v) {
    values[k] = v;
    set |= 1u << k;
  }
};
void own_style_view(const Element& el, std::string_view tag, const CssIndex& rules,
                    OwnStyleView& out);

}  // namespace detail

}  // namespace tavrel_cek::vector_svg
