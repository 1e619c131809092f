// Helpers shared by the SVG measurer tests: documents from their inner markup, facts as JSON,
// errors as "Kind: message".
#pragma once

#include <string>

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

}  // namespace svg_measure_test
