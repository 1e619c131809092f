/*
 * Runs the measurer over the stored SVG samples and compares each outcome, facts JSON or error
 * text, with the expected one. The second test pins down that comparison itself with hand-made
 * cases, since a comparison that is too lenient would let the sample test pass wrongly.
 */
#include <gtest/gtest.h>

#include "common/acceptance.hpp"
#include "measure_util.hpp"

using svg_measure_test::json_of;
using tavrel_cek::vector_svg::measure;

// Every SVG sample: its facts JSON exactly, or its error (kind and text exactly where the text
// is fixed).
TEST(SvgMeasureAcceptance, FactsAndErrorsOfEverySample) {
  auto cases = testing_support::acceptance_cases(".svg");
  if (cases.empty()) GTEST_SKIP() << "no acceptance cases";
  for (const auto& c : cases) {
    // Measuring happens inside the lambda, so a throw arises within outcome() rather than here.
    const std::string got =
        testing_support::outcome([&] { return json_of(measure(c.file.string())); });
    EXPECT_TRUE(testing_support::same_outcome(c, got))
        << c.name << "\n  want: " << c.expected << "\n  got:  " << got;
  }
  // No samples at all skips the test, but a partial set, say 28, fails.
  EXPECT_GE(cases.size(), 29u);
}

TEST(AcceptanceComparison, FixedErrorTextsAreComparedExactlyAndFreeOnesAsErrors) {
  using testing_support::AcceptanceCase;
  using testing_support::same_outcome;
  const AcceptanceCase refusal{"a", {}, "ValueError: bukan file SVG", true};
  EXPECT_TRUE(same_outcome(refusal, "ValueError: bukan file SVG"));
  EXPECT_FALSE(same_outcome(refusal, "ValueError: bukan file SVG!"));
  // The position counts as fixed text: column 3 does not match column 2.
  const AcceptanceCase expat{"b", {}, "ParseError: mismatched tag: line 2, column 2", true};
  EXPECT_FALSE(same_outcome(expat, "ParseError: mismatched tag: line 2, column 3"));
  // This text is free, so another ValueError message matches, but facts JSON does not.
  const AcceptanceCase free{"c", {}, "ValueError: math domain error", true};
  EXPECT_TRUE(same_outcome(free, "ValueError: sudut rotate pada transform terlalu besar"));
  EXPECT_FALSE(same_outcome(free, "{\"kind\": \"svg\"}"));
  const AcceptanceCase facts{"d", {}, "{\"kind\": \"svg\"}", false};
  EXPECT_FALSE(same_outcome(facts, "ValueError: x"));
  EXPECT_FALSE(same_outcome(facts, "{\"kind\": \"eps\"}"));
}
