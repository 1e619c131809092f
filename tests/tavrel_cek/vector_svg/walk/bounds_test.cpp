// Hostile shapes of documents: reference fan-outs and chains, very deep nesting, many threads.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tavrel_cek/vector_svg/measure_util.hpp"

using namespace svg_measure_test;

namespace {

const std::string kTooComplex =
    "ValueError: SVG terlalu rumit: referensi use berulang terlalu banyak";

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

TEST(SvgWalkBounds, ReferenceFanOutsAreRefused) {
  // A group that uses itself twice: 2^30 visits before the depth limit.
  EXPECT_EQ(error_of(doc("<g id=\"a\"><rect width=\"5\" height=\"5\"/><use href=\"#a\"/>"
                         "<use href=\"#a\"/></g>")),
            kTooComplex);
  // A chain of groups each using the one before four times: 4^20 copies of a rect.
  std::string chain = "<defs><rect id=\"g0\" width=\"1\" height=\"1\"/>";
  for (int i = 1; i <= 20; ++i)
    chain += "<g id=\"g" + std::to_string(i) + "\">" +
             repeat("<use href=\"#g" + std::to_string(i - 1) + "\"/>", 4) + "</g>";
  EXPECT_EQ(error_of(doc(chain + "</defs><use href=\"#g20\"/>")), kTooComplex);
  // A long path revisited through a fan-out runs out as fast, though it makes few visits.
  std::string d = "M0 0" + repeat(" c1 2 3 4 5 6", 2000);
  EXPECT_EQ(error_of(doc("<defs><path id=\"p\" d=\"" + d +
                         "\"/></defs><g id=\"a\"><use "
                         "href=\"#p\"/><use href=\"#a\"/><use href=\"#a\"/></g>")),
            kTooComplex);
  // So does a text with many empty children.
  EXPECT_EQ(error_of(doc("<defs><text id=\"t\">" + repeat("<tspan/>", 5000) +
                         "</text></defs><g id=\"a\"><use href=\"#t\"/><use href=\"#a\"/><use "
                         "href=\"#a\"/></g>")),
            kTooComplex);
}

TEST(SvgWalkBounds, ReferencesWithinTheBoundAreMeasuredWhole) {
  // A cycle without fan-out runs to the depth limit: the group at depths 1, 3, ... 59.
  tavrel_cek::SvgFacts f = facts(
      doc("<g id=\"loop\"><rect x=\"10\" y=\"10\" width=\"5\" height=\"5\"/><use href=\"#loop\" "
          "x=\"1\"/></g>"));
  EXPECT_EQ(summary(f), "shapes=30 subpaths=30 anchors=120 uses=30");
  // A motif of 500 curves placed 2000 times: 8 million points.
  std::string d = "M0 0" + repeat(" c1 0 2 0 3 0", 500);
  std::string uses;
  for (int i = 0; i < 2000; ++i)
    uses += "<use href=\"#m\" x=\"" + std::to_string(i % 50) + "\" y=\"" + std::to_string(i / 50) +
            "\"/>";
  f = facts(
      doc("<defs><path id=\"m\" d=\"" + d + "\"/></defs>" + uses, "viewBox=\"0 0 2000 100\""));
  EXPECT_EQ(f.uses, 2000);
  EXPECT_EQ(f.shapes, 2000);
  EXPECT_EQ(f.anchors, 2000 * 501);
  EXPECT_EQ(f.open_filled.size(), 300u);
}

TEST(SvgWalkBounds, DeepNestingNeitherOverflowsNorHangs) {
  const int depth = 100000;
  std::string deep =
      repeat("<g>", depth) + "<rect width=\"1\" height=\"1\"/>" + repeat("</g>", depth);
  tavrel_cek::SvgFacts f = facts(doc(deep));
  EXPECT_EQ(summary(f), "");
  EXPECT_FALSE(f.artwork);
  // Texts and style sheets are read from deep subtrees too.
  f = facts(doc("<style>" + repeat("<b>", depth) + "x" + repeat("</b>", depth) + "</style>" +
                "<text>" + repeat("<tspan>", depth) + "deep" + repeat("</tspan>", depth) +
                "</text>"));
  ASSERT_EQ(f.texts.size(), 1u);
  EXPECT_EQ(f.texts[0].text, "deep");
}

// Measurements share nothing: side by side on many threads they give what they give alone.
TEST(SvgWalkBounds, ThreadsMeasureSideBySide) {
  std::vector<std::string> docs = {
      doc("<path d=\"M0 0 L10 10\"/><path d=\"M0 0 L10 10\"/>"),
      doc("<g opacity=\"0.5\"><rect width=\"0.1\" height=\"0.1\"/><rect x=\"200\" width=\"1\" "
          "height=\"1\"/></g><text>a</text>"),
      doc("<g id=\"loop\"><rect width=\"5\" height=\"5\"/><use href=\"#loop\" x=\"1\"/></g>",
          "viewBox=\"0 0 200 100\" width=\"2in\" height=\"1in\""),
      doc(repeat("<circle cx=\"50\" cy=\"50\" r=\"20\"/>", 200)),
  };
  std::vector<std::string> alone;
  for (const std::string& d : docs) alone.push_back(json_of(facts(d)));
  std::vector<std::string> got(8 * docs.size());
  std::vector<std::thread> threads;
  for (size_t t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (size_t k = 0; k < docs.size(); ++k) {
        size_t i = (k + t) % docs.size();
        got[t * docs.size() + i] = json_of(facts(docs[i]));
      }
    });
  for (std::thread& th : threads) th.join();
  for (size_t t = 0; t < 8; ++t)
    for (size_t i = 0; i < docs.size(); ++i) EXPECT_EQ(got[t * docs.size() + i], alone[i]);
}
