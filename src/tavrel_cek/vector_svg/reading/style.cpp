#include "tavrel_cek/vector_svg/reading/style.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "support/hash.hpp"
#include "support/text.hpp"

namespace tavrel_cek::vector_svg {

namespace {

// Declarations split at every ";"; a piece without ":" is dropped, otherwise the name before the
// first ":" (trimmed, letter case as written) and the trimmed rest go to f, in order.
template <typename F>
void for_each_declaration(std::string_view body, F f) {
  size_t start = 0;
  while (true) {
    size_t end = body.find(';', start);
    std::string_view piece = body.substr(start, end == std::string_view::npos ? end : end - start);
    size_t colon = piece.find(':');
    if (colon != std::string_view::npos)
      f(support::trim(piece.substr(0, colon)), support::trim(piece.substr(colon + 1)));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

// The declarations with their names lower-cased, a later one replacing an earlier value.
void read_declarations(std::string_view body, PropertyMap& out) {
  for_each_declaration(body, [&out](std::string_view name, std::string_view value) {
    out.insert_or_assign(support::lower(name), std::string(value));
  });
}

// Comments run from "/*" to the first "*/" after it; an unterminated one stays in the text.
std::string strip_comments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (true) {
    size_t open = text.find("/*", i);
    if (open == std::string_view::npos) break;
    size_t close = text.find("*/", open + 2);
    if (close == std::string_view::npos) break;
    out.append(text.substr(i, open - i));
    i = close + 2;
  }
  out.append(text.substr(i));
  return out;
}

// The place of a presentation attribute's name among OwnStyleView's keys, or -1.
int view_key(std::string_view name) {
  // Bit n: some key is n letters long.
  constexpr unsigned kLengths =
      1u << 4 | 1u << 6 | 1u << 7 | 1u << 9 | 1u << 10 | 1u << 12 | 1u << 14;
  if (name.size() > 14 || !(kLengths >> name.size() & 1)) return -1;
  for (unsigned k = 0; k < detail::OwnStyleView::kCount; ++k)
    if (detail::OwnStyleView::kNames[k] == name) return static_cast<int>(k);
  return -1;
}

struct ClassNames {
  explicit ClassNames(const Element& el) {
    const std::string_view* c = el.get("class");
    if (!c) return;
    // The usual single name of printable ASCII needs no splitting.
    if (!c->empty() &&
        std::all_of(c->begin(), c->end(), [](char ch) { return ch > ' ' && ch < 0x7F; })) {
      one_ = *c;
      names_ = {&one_, 1};
      return;
    }
    many_ = support::split_ws(*c);
    std::sort(many_.begin(), many_.end());
    many_.erase(std::unique(many_.begin(), many_.end()), many_.end());
    names_ = many_;
  }
  ClassNames(const ClassNames&) = delete;
  ClassNames& operator=(const ClassNames&) = delete;

  // Distinct, in order.
  std::span<const std::string_view> names() const { return names_; }

 private:
  std::string_view one_;
  std::vector<std::string_view> many_;
  std::span<const std::string_view> names_;
};

}  // namespace

CssIndex::CssIndex(const CssRules& rules) : presentation_(rules.size()) {
  for (size_t k = 0; k < rules.size(); ++k) {
    std::string_view sel = rules[k].selector;
    type_[sel].push_back(k);
    if (sel[0] == '.') class_[sel.substr(1)].push_back(k);
    if (sel[0] == '#') id_[sel.substr(1)].push_back(k);
    for (const auto& [name, value] : *rules[k].props)
      if (const int key = view_key(name); key >= 0)
        presentation_[k].push_back({static_cast<unsigned>(key), value});
  }
}

CssIndex::Positions& CssIndex::Names::operator[](std::string_view name) {
  index_.grow_for_one_more(entries_.size(), [this](std::size_t k) { return entries_[k].hash; });
  const std::size_t hash = support::short_text_hash(name);
  std::size_t& slot = index_.find(
      hash, [&](std::size_t k) { return entries_[k].hash == hash && entries_[k].name == name; });
  if (!slot) {
    entries_.push_back({hash, name, {}});
    slot = entries_.size();
  }
  return entries_[slot - 1].positions;
}

const CssIndex::Positions* CssIndex::Names::find(std::string_view name) const {
  if (entries_.empty()) return nullptr;
  const std::size_t hash = support::short_text_hash(name);
  const std::size_t k = index_.place(
      hash, [&](std::size_t k) { return entries_[k].hash == hash && entries_[k].name == name; });
  return k < entries_.size() ? &entries_[k].positions : nullptr;
}

const CssIndex::Positions* CssIndex::type_rules(std::string_view s) const {
  return type_.find(s);
}
const CssIndex::Positions* CssIndex::class_rules(std::string_view n) const {
  return class_.find(n);
}
const CssIndex::Positions* CssIndex::id_rules(std::string_view id) const {
  return id_.find(id);
}

namespace detail {

CssRules parse_css(std::string_view raw) {
  std::string text = strip_comments(raw);
  std::string_view t = text;
  CssRules rules;
  // Blocks are "selector text{body}": the selector text is one or more characters without
  // braces, the body runs to the first "}". Scanned once from the left; a start that cannot
  // begin a block is passed over together with every start that would fail the same way.
  size_t p = 0;
  while (p < t.size()) {
    size_t q = t.find_first_of("{}", p);
    if (q == std::string_view::npos) break;
    if (t[q] == '}' || q == p) {
      p = q + 1;
      continue;
    }
    size_t r = t.find('}', q + 1);
    if (r == std::string_view::npos) break;  // no block can end anywhere after this
    auto props = std::make_shared<PropertyMap>();
    read_declarations(t.substr(q + 1, r - q - 1), *props);
    std::string_view sel = t.substr(p, q - p);
    size_t s = 0;
    while (true) {
      size_t comma = sel.find(',', s);
      std::string_view piece =
          support::trim(sel.substr(s, comma == std::string_view::npos ? comma : comma - s));
      if (!piece.empty()) rules.push_back({std::string(piece), props});
      if (comma == std::string_view::npos) break;
      s = comma + 1;
    }
    p = r + 1;
  }
  return rules;
}

}  // namespace detail

namespace {

// Calls f with the place of every rule that matches the element, in the order of the layers:
// type rules, then class rules, then id rules, each group in list order.
template <typename F>
void for_each_matching_rule(const Element& el, std::string_view tag, const CssIndex& index, F f) {
  if (const auto* pos = index.type_rules(tag))
    for (size_t k : *pos) f(k);
  if (!index.has_class_rules() && !index.has_id_rules()) return;
  ClassNames classes(el);
  const std::span<const std::string_view> names = classes.names();
  if (names.size() == 1) {
    if (const auto* pos = index.class_rules(names[0]))
      for (size_t k : *pos) f(k);
  } else if (!names.empty()) {
    CssIndex::Positions matched;
    for (std::string_view c : names)
      if (const auto* pos = index.class_rules(c))
        matched.insert(matched.end(), pos->begin(), pos->end());
    std::sort(matched.begin(), matched.end());
    for (size_t k : matched) f(k);
  }
  if (const std::string_view* id = el.get("id"))
    if (const auto* pos = index.id_rules(*id))
      for (size_t k : *pos) f(k);
}

}  // namespace

namespace detail {

void own_style_view(const Element& el, std::string_view tag, const CssIndex& rules,
                    OwnStyleView& out) {
  out.set = 0;
  // Presentation attributes: the first attribute of each name, as get finds it.
  for (const Element::Attribute& a : el.attrs)
    if (const int k = view_key(a.first); k >= 0 && !(out.set >> k & 1))
      out.put(static_cast<unsigned>(k), support::trim(a.second));
  for_each_matching_rule(el, tag, rules, [&](size_t k) {
    for (const CssIndex::Entry& e : rules.presentation(k)) out.put(e.key, e.value);
  });
  if (const std::string_view* style = el.get("style"))
    for_each_declaration(*style, [&out](std::string_view name, std::string_view value) {
      // Only names of at most 14 letters can lower-case to a key; ASCII ones need no tables.
      int k = -1;
      if (support::is_ascii(name)) {
        if (name.size() > 14) return;
        char buf[14];
        for (size_t i = 0; i < name.size(); ++i) buf[i] = support::ascii_lower(name[i]);
        k = view_key(std::string_view(buf, name.size()));
      } else {
        k = view_key(support::lower(name));
      }
      if (k >= 0) out.put(static_cast<unsigned>(k), value);
    });
}

}  // namespace detail

}  // namespace tavrel_cek::vector_svg
