// Shape geometry: subpath counts and anchors, stray points, open paths, specks, over-noding,
// the element box, hidden shapes, the outside tests, the artwork box and the mark cap.
#include <gtest/gtest.h>

#include <string>

#include "tavrel_cek/vector_svg/measure_util.hpp"

using namespace svg_measure_test;

namespace {

// The marks list `key` of the record's JSON, as written there.
std::string list_of(const tavrel_cek::SvgFacts& f, const char* key) {
  support::json::Value v = tavrel_cek::to_json(f);
  return support::json::dump(*v.find(key));
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

// A whole record with one shape for each list: a triangle and its duplicate, a speck, an open
// filled line, an unpainted open polyline, a shape wholly outside and a stray point.
TEST(SvgGeometry, WholeRecordOfOneShapePerProblem) {
  const std::string svg =
      doc("<path d=\"M10 10 L20 10 L20 20 Z\"/><path d=\"M10 10 L20 10 L20 20 Z\"/>"
          "<rect x=\"50\" y=\"50\" width=\"0.1\" height=\"0.1\"/>"
          "<line x1=\"0\" y1=\"0\" x2=\"30\" y2=\"0\" stroke=\"red\"/>"
          "<polyline points=\"95,95 105,95\" fill=\"none\"/>"
          "<rect x=\"120\" y=\"10\" width=\"10\" height=\"10\"/>"
          "<path d=\"M5 5\"/>");
  EXPECT_EQ(json_of(facts(svg)),
            "{\"kind\": \"svg\", \"format\": \"SVG\", \"bytes\": " + std::to_string(svg.size()) +
                ", \"artboard\": {\"x\": 0.0, \"y\": 0.0, \"w\": 100.0, \"h\": 100.0, \"px_w\": "
                "100, \"px_h\": 100, \"mp\": 0.01, \"origin_zero\": true}, \"shapes\": 7, "
                "\"subpaths\": 7, \"anchors\": 19, \"max_anchors\": 4, \"open_filled\": [{\"x\": "
                "0.0, \"y\": 0.0, \"x2\": 30.0, \"y2\": 0.0}], \"open_stroked\": 1, \"stray\": "
                "[{\"x\": 5.0, \"y\": 5.0}], \"specks\": [{\"x\": 50.05, \"y\": 50.05}], "
                "\"overnoded\": [], \"outside_full\": [{\"x\": 120.0, \"y\": 10.0, \"w\": 10.0, "
                "\"h\": 10.0}], \"outside_partial\": [], \"hidden\": [{\"x\": 95.0, \"y\": 95.0, "
                "\"w\": 10.0, \"h\": 0.0}], \"images\": [], \"texts\": [], \"filters\": 0, "
                "\"masks\": 0, \"clips\": 0, \"transparency\": 0, \"blend\": 0, \"gradients\": 0, "
                "\"strokes\": 1, \"duplicates\": [{\"x\": 10.0, \"y\": 10.0, \"w\": 10.0, \"h\": "
                "10.0}], \"empty_groups\": 0, \"uses\": 0, \"artwork\": {\"x\": 0.0, \"y\": 0.0, "
                "\"w\": 130.0, \"h\": 50.1, \"mp\": 0.01}}");
}

TEST(SvgGeometry, SubpathsAnchorsAndStrayPoints) {
  run({
      {"no subpath records change nothing, hidden or not",
       "<path d=\"\" display=\"none\"/><path d=\"M\" fill=\"none\"/><path/>", "shapes=3"},
      {"a rect without width is one stray point", "<rect x=\"3\" y=\"4\" height=\"5\"/>",
       "shapes=1 subpaths=1 anchors=1 stray=1"},
      {"a closed square repeats its first anchor", "<path d=\"M0 0 h10 v10 h-10 z\"/>",
       "shapes=1 subpaths=1 anchors=4"},
      {"so does one drawn round to its start", "<path d=\"M0 0 h10 v10 h-10 v-10 z\"/>",
       "shapes=1 subpaths=1 anchors=4"},
      {"an open subpath of three or more anchors whose ends meet is closed",
       "<path d=\"M0 0 L10 0 L10 10 L0.0001 0\"/>", "shapes=1 subpaths=1 anchors=3"},
      {"with two anchors it stays open", "<path d=\"M10 50 C60 100 60 0 10.0001 50\"/>",
       "shapes=1 subpaths=1 anchors=2 open_filled=1"},
      {"a subpath shorter than 1e-6 of the diagonal is stray",
       "<path d=\"M0 0 L0.0001 0 M10 10 L10.0002 10\"/>",
       "shapes=1 subpaths=2 anchors=4 open_filled=1 stray=1"},
      {"a line without fill is filled black", "<line x2=\"10\"/>",
       "shapes=1 subpaths=1 anchors=2 open_filled=1"},
      {"with fill none it is an open stroked path",
       "<line x2=\"10\" fill=\"none\" stroke=\"red\"/>",
       "shapes=1 subpaths=1 anchors=2 open_stroked=1 strokes=1"},
      {"an unpainted shape is measured, then hidden",
       "<path d=\"M0 0 L10 10 M20 20 M30 30 L40 40\" fill=\"none\"/>",
       "shapes=1 subpaths=3 anchors=5 open_stroked=2 stray=1 hidden=1"},
      {"a shape of stray points only has no box, so no hidden mark",
       "<path d=\"M1 1 M2 2\" fill=\"none\"/>", "shapes=1 subpaths=2 anchors=2 stray=2"},
      {"specks are closed, filled and tiny",
       "<rect width=\"0.1\" height=\"0.1\"/><rect x=\"1\" width=\"0.3\" height=\"0.1\"/>"
       "<rect x=\"2\" width=\"0.1\" height=\"0.1\" fill=\"none\" stroke=\"red\"/>",
       "shapes=3 subpaths=3 anchors=12 specks=1 strokes=1"},
  });
  tavrel_cek::SvgFacts f =
      facts(doc("<rect x=\"3\" y=\"4\" height=\"5\" transform=\"translate(1,1)\"/>"));
  EXPECT_EQ(list_of(f, "stray"), "[{\"x\": 4.0, \"y\": 5.0}]");
  EXPECT_FALSE(f.artwork);
}

TEST(SvgGeometry, OverNodedSubpaths) {
  const std::string tiny7 =
      "<path d=\"M0 0" + repeat(" l5 0", 13) + repeat(" l0.001 0", 7) + "\"/>";
  const std::string tiny6 =
      "<path d=\"M0 0" + repeat(" l5 0", 14) + repeat(" l0.001 0", 6) + "\"/>";
  const std::string tiny19 = "<path d=\"M0 0" + repeat(" l0.001 0", 19) + "\"/>";
  const std::string short20 = "M0 0" + repeat(" l0.001 0", 20);
  run({
      {"7 tiny of 20 segments", tiny7, "shapes=1 subpaths=1 anchors=21 open_filled=1 overnoded=1"},
      {"6 tiny of 20", tiny6, "shapes=1 subpaths=1 anchors=21 open_filled=1"},
      {"19 segments are never tested", tiny19, "shapes=1 subpaths=1 anchors=20 open_filled=1"},
      // Segment lengths are scaled by the square root of the matrix's area factor.
      {"0.001 scaled by 10 is tiny", "<path transform=\"scale(10)\" d=\"" + short20 + "\"/>",
       "shapes=1 subpaths=1 anchors=21 open_filled=1 overnoded=1"},
      {"0.001 scaled by 20 is not", "<path transform=\"scale(20)\" d=\"" + short20 + "\"/>",
       "shapes=1 subpaths=1 anchors=21 open_filled=1"},
      {"a flattening matrix scales by 1e-6",
       "<path transform=\"matrix(1 0 0 0 0 0)\" d=\"M0 0" + repeat(" l4 1", 20) + "\"/>",
       "shapes=1 subpaths=1 anchors=21 open_filled=1 overnoded=1"},
  });
  tavrel_cek::SvgFacts f = facts(doc(tiny7));
  ASSERT_EQ(f.overnoded.size(), 1u);
  EXPECT_EQ(f.overnoded[0].anchors, 21);
  EXPECT_EQ(f.overnoded[0].w, f.open_filled[0].x2);
}

// A subpath of thousands of segments is measured in batches as its path data is read: the checks
// see it whole.
TEST(SvgGeometry, LongSubpathsAreMeasuredWhole) {
  const std::string wide = "viewBox=\"0 0 100000 100000\"";  // stray limit 0.14, tiny 14.1
  const struct {
    const char* what;
    std::string inner, root, want;
  } cases[] = {
      {"3000 tiny of 7000 segments",
       "<path d=\"M0 0" + repeat(" l20 0", 4000) + repeat(" l1 0", 3000) + "\"/>", wide,
       "shapes=1 subpaths=1 anchors=7001 open_filled=1 overnoded=1"},
      {"2000 tiny of 7000",
       "<path d=\"M0 0" + repeat(" l1 0", 1000) + repeat(" l19 0", 5000) + repeat(" l1 0", 1000) +
           "\"/>",
       wide, "shapes=1 subpaths=1 anchors=7001 open_filled=1"},
      {"6000 segments shorter than the stray limit together (their ends meet)",
       "<path d=\"M0 0" + repeat(" l0.00000001 0", 6000) + "\"/>", "viewBox=\"0 0 100 100\"",
       "shapes=1 subpaths=1 anchors=6000 stray=1"},
      {"a long closed sliver",
       "<path d=\"M0 0" + repeat(" l0.000001 0", 3000) + " l0 0.000001" +
           repeat(" l-0.000001 0", 3000) + "z\"/>",
       "viewBox=\"0 0 100 100\"", "shapes=1 subpaths=1 anchors=6002 specks=1 overnoded=1"},
      {"many subpaths in one path", "<path d=\"" + repeat("M0 0 l300 0 l0 300z ", 3000) + "\"/>",
       wide, "shapes=1 subpaths=3000 anchors=9000"},
  };
  for (const auto& c : cases) EXPECT_EQ(summary(facts(doc(c.inner, c.root))), c.want) << c.what;

  // 1000 cubics, 8000 samples: the box of all of them.
  tavrel_cek::SvgFacts f =
      facts(doc("<path d=\"M0 0" + repeat(" c1 1 2 2 3 0", 1000) + "z\"/>", wide));
  ASSERT_TRUE(f.artwork);
  EXPECT_EQ(f.artwork->w, 3000.0);
  EXPECT_EQ(f.artwork->h, 1.142578125);  // the sample at t = 5/8
}

TEST(SvgGeometry, OutsideTheArtboardAndArtwork) {
  run({
      {"right edge on the left edge: not wholly outside, but over the margin",
       "<rect x=\"-10\" width=\"10\" height=\"10\"/>",
       "shapes=1 subpaths=1 anchors=4 outside_partial=1"},
      {"over the edge by the margin exactly",
       "<rect x=\"-0.5\" y=\"90.5\" width=\"100.5\" height=\"10\"/>",
       "shapes=1 subpaths=1 anchors=4"},
      {"over the edge by more", "<rect y=\"90.5\" width=\"10\" height=\"10.0001\"/>",
       "shapes=1 subpaths=1 anchors=4 outside_partial=1"},
      {"beyond each edge",
       "<rect x=\"101\" width=\"1\" height=\"1\"/><rect x=\"-2\" width=\"1\" height=\"1\"/>"
       "<rect y=\"101\" width=\"1\" height=\"1\"/><rect y=\"-2\" width=\"1\" height=\"1\"/>",
       "shapes=4 subpaths=4 anchors=16 outside_full=4"},
  });
  // Shapes outside the artboard and duplicates grow the artwork; hidden ones do not.
  tavrel_cek::SvgFacts f = facts(doc(
      "<rect x=\"10\" y=\"10\" width=\"10\" height=\"10\"/><rect x=\"150\" y=\"-30\" width=\"10\" "
      "height=\"10\"/><rect x=\"150\" y=\"-30\" width=\"10\" height=\"10\"/>"
      "<rect x=\"-50\" width=\"1\" height=\"1\" opacity=\"0\"/>",
      "viewBox=\"0 0 100 100\" width=\"200\" height=\"200\""));
  ASSERT_TRUE(f.artwork);
  EXPECT_EQ(support::json::dump(*tavrel_cek::to_json(f).find("artwork")),
            "{\"x\": 10.0, \"y\": -30.0, \"w\": 150.0, \"h\": 50.0, \"mp\": 0.03}");
  // Nothing visible: no artwork record.
  EXPECT_FALSE(facts(doc("<rect width=\"10\" height=\"10\" display=\"none\"/>")).artwork);
  EXPECT_NE(json_of(facts(doc(""))).find("\"artwork\": null}"), std::string::npos);
}

TEST(SvgGeometry, MarksListsStopAt300WhileCountsGoOn) {
  std::string d;
  for (int i = 0; i < 305; ++i) d += "M" + std::to_string(i % 100) + " 1 l0 1 ";
  tavrel_cek::SvgFacts f = facts(doc("<path d=\"" + d + "\"/><path fill=\"none\" d=\"" + d +
                                     "\"/>" + repeat("<path d=\"M1 1\"/>", 301)));
  EXPECT_EQ(f.open_filled.size(), 300u);
  EXPECT_EQ(f.open_stroked, 305);
  EXPECT_EQ(f.stray.size(), 300u);
  EXPECT_EQ(f.subpaths, 305 + 305 + 301);
  EXPECT_EQ(f.anchors, 2 * 305 * 2 + 301);
  EXPECT_EQ(f.max_anchors, 610);
  EXPECT_EQ(f.open_filled[299].x, 99.0);  // the first 300, in order
}

// Infinite numbers pass through the arithmetic as they come; JSON writes what is not finite as
// null.
TEST(SvgGeometry, InfiniteCoordinates) {
  // (inf, 0) maps to (inf, NaN): 0 times infinity. A bound is replaced only by a value beyond it,
  // so a NaN is kept when it comes first and passed over when it comes later.
  tavrel_cek::SvgFacts f = facts(doc("<path d=\"M1e999 0 L1 1\"/>"));
  EXPECT_EQ(summary(f), "shapes=1 subpaths=1 anchors=2 open_filled=1 outside_partial=1");
  EXPECT_EQ(list_of(f, "open_filled"), "[{\"x\": null, \"y\": null, \"x2\": 1.0, \"y2\": 1.0}]");
  EXPECT_EQ(list_of(f, "outside_partial"), "[{\"x\": 1.0, \"y\": null, \"w\": null, \"h\": null}]");
  EXPECT_EQ(list_of(f, "artwork"),
            "{\"x\": 1.0, \"y\": null, \"w\": null, \"h\": null, \"mp\": null}");

  // An infinite offset: 0 times infinity in the matrix product makes every y NaN, every x is
  // infinite, and with them the smallest x of the box, so there is no artwork.
  f = facts(doc(
      "<defs><rect id=\"r\" width=\"10\" height=\"10\"/></defs><use href=\"#r\" x=\"1e999\"/>"));
  EXPECT_EQ(summary(f), "shapes=1 subpaths=1 anchors=5 outside_full=1 uses=1");
  EXPECT_EQ(list_of(f, "outside_full"), "[{\"x\": null, \"y\": null, \"w\": null, \"h\": null}]");
  EXPECT_FALSE(f.artwork);
}
