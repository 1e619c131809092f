// Helpers shared by the SVG measurer tests: documents from their inner markup, facts as JSON,
// errors as "Kind: message".
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/errors.hpp"
#include "support/json.hpp"
#include "tavrel_cek/facts.hpp"
#include "tavrel_cek/vector_svg/measure.hpp"

namespace svg_measure_test {

inline std::string json_of(const tavrel_cek::SvgFacts& f) {
  return support::json::dump(tavrel_cek::to_json(f));
}

inline tavrel_cek::SvgFacts facts(const std::string& bytes) {
  return tavrel_cek::vector_svg::detail::measure_bytes(bytes);
}

// A document with a 100 x 100 artboard around the given markup.
inline std::string doc(const std::string& inner,
                       const std::string& root_attrs = "viewBox=\"0 0 100 100\"") {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" " +
         root_attrs + ">" + inner + "</svg>";
}

// "Kind: message" of what measuring the bytes throws, or "" when it does not throw.
inline std::string error_of(const std::string& bytes) {
  try {
    facts(bytes);
  } catch (const support::Error& e) {
    return e.kind() + ": " + e.what();
  }
  return "";
}

// Every count and marks-list length of the record that is not zero, as "name=value" words in key
// order ("shapes=1 subpaths=1 anchors=4 hidden=1"): a case names all that it changes.
inline std::string summary(const tavrel_cek::SvgFacts& f) {
  std::string out;
  auto add = [&out](const char* name, long long v) {
    if (v == 0) return;
    if (!out.empty()) out += ' ';
    out += name;
    out += '=';
    out += std::to_string(v);
  };
  auto n = [](const auto& list) { return static_cast<long long>(list.size()); };
  add("shapes", f.shapes);
  add("subpaths", f.subpaths);
  add("anchors", f.anchors);
  add("open_filled", n(f.open_filled));
  add("open_stroked", f.open_stroked);
  add("stray", n(f.stray));
  add("specks", n(f.specks));
  add("overnoded", n(f.overnoded));
  add("outside_full", n(f.outside_full));
  add("outside_partial", n(f.outside_partial));
  add("hidden", n(f.hidden));
  add("images", n(f.images));
  add("texts", n(f.texts));
  add("filters", f.filters);
  add("masks", f.masks);
  add("clips", f.clips);
  add("transparency", f.transparency);
  add("blend", f.blend);
  add("gradients", f.gradients);
  add("strokes", f.strokes);
  add("duplicates", n(f.duplicates));
  add("empty_groups", f.empty_groups);
  add("uses", f.uses);
  return out;
}

// The summary of a document around the markup, or its error.
inline std::string summary_of(const std::string& inner,
                              const std::string& root_attrs = "viewBox=\"0 0 100 100\"") {
  try {
    return summary(facts(doc(inner, root_attrs)));
  } catch (const support::Error& e) {
    return e.kind() + ": " + e.what();
  }
}

struct Case {
  const char* what;
  std::string inner;
  std::string want;
};

// Each case's summary against what it should be, named by the case.
inline void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(summary_of(c.inner), c.want) << c.what;
}

}  // namespace svg_measure_test
