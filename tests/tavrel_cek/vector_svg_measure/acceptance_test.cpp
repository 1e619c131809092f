#include <gtest/gtest.h>

#include "common/acceptance.hpp"
#include "measure_util.hpp"

using svg_measure_test::json_of;
using tavrel_cek::vector_svg::measure;

// Every SVG sample: its facts JSON exactly, or its error's kind and text.
TEST(SvgMeasureAcceptance, FactsAndErrorsOfEverySample) {
  auto cases = testing_support::acceptance_cases(".svg");
  if (cases.empty()) GTEST_SKIP() << "no acceptance cases";
  for (const auto& c : cases)
    EXPECT_EQ(testing_support::outcome([&] { return json_of(measure(c.file.string())); }),
              c.expected)
        << c.name;
  EXPECT_GE(cases.size(), 29u);
}
