/*
 * These tests follow a shape element through two stages: the path data text it is rewritten as,
 * and the subpaths that come out when the path parser reads that text. The text table calls the
 * product function directly. The geometry tests go through shape_subpaths, which either wraps a
 * single ready-made point or parses the text. The stages explain each other: an unreadable value
 * leaves a gap in the text, and the parser's handling of that gap decides which points remain.
 */
#include "tavrel_cek/vector_svg/reading/shapes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "subpaths.hpp"
#include "svg_test_util.hpp"

namespace tavrel_cek::vector_svg {
namespace {

using detail::shape_path_data;
using testing::element;
using testing::error_of;
using testing::shape_subpaths;
using testing::Subpath;
using Attrs = std::vector<std::pair<std::string, std::string>>;
using Pts = std::vector<Point>;

// The element stays in a named local for the whole call, and the records returned hold their
// points by value, so nothing refers back to the element afterwards.
std::vector<Subpath> shape(const std::string& tag, Attrs attrs) {
  const auto el = element(tag, attrs);
  return shape_subpaths(el, tag);
}

// The result separates two kinds of nothing: nullopt for a tag without path data or a rect without
// area, and an empty string for a path, polyline or polygon that has no usable data.
std::optional<std::string> data(const std::string& tag, Attrs attrs) {
  const auto el = element(tag, attrs);
  return shape_path_data(el, tag);
}

// The text is compared character by character. Whole numbers keep a ".0", small and large ones
// take an exponent, and minus zero keeps its sign. A rect's last side is the negated width, so a
// width of -30 closes with h30.0.
TEST(ShapePathData, NumbersInShortestRoundTripForm) {
  struct Case {
    std::string tag;
    Attrs attrs;
    std::optional<std::string> want;
  };
  // For the ellipse with cx 1, cy 2, rx 0.1 and ry 0.2, the text starts at 1 - 0.1 = 0.9, goes to
  // y 2 + 0.2 = 2.2, then to x 1.1, then to y 1.8 and back. A percentage has no number, so its
  // place in the text stays empty. Point lists differ from the other shapes: each number keeps its
  // own spelling, units are dropped, and a last coordinate without a partner is left out.
  const Case cases[] = {
      {"rect",
       {{"x", "10"}, {"y", "20"}, {"width", "30"}, {"height", "40"}},
       "M10.0,20.0h30.0v40.0h-30.0z"},
      {"rect", {{"width", "30"}, {"height", "40"}}, "M0.0,0.0h30.0v40.0h-30.0z"},
      {"rect",
       {{"x", "0.00001"}, {"y", "-0"}, {"width", "1e16"}, {"height", "1mm"}},
       "M1e-05,-0.0h1e+16v3.7795275590551185h-1e+16z"},
      {"rect", {{"width", "-30"}, {"height", "40"}}, "M0.0,0.0h-30.0v40.0h30.0z"},
      {"rect", {{"x", "10%"}, {"width", "30"}, {"height", "40"}}, "M,0.0h30.0v40.0h-30.0z"},
      {"rect", {{"width", "1e999"}, {"height", "4"}}, "M0.0,0.0hinfv4.0h-infz"},
      {"rect", {{"width", "0"}, {"height", "40"}}, std::nullopt},
      {"circle",
       {{"cx", "50"}, {"cy", "50"}, {"r", "10"}},
       "M40.0,50.0A10.0,10.0 0 0 0 50.0,60.0A10.0,10.0 0 0 0 60.0,50.0A10.0,10.0 0 0 0 "
       "50.0,40.0A10.0,10.0 0 0 0 40.0,50.0z"},
      {"ellipse",
       {{"cx", "1"}, {"cy", "2"}, {"rx", "0.1"}, {"ry", "0.2"}},
       "M0.9,2.0A0.1,0.2 0 0 0 1.0,2.2A0.1,0.2 0 0 0 1.1,2.0A0.1,0.2 0 0 0 1.0,1.8A0.1,0.2 0 0 0 "
       "0.9,2.0z"},
      {"line", {}, "M0.0,0.0L0.0,0.0"},
      {"line", {{"x1", "1"}, {"y1", "2"}, {"x2", "50%"}, {"y2", "4"}}, "M1.0,2.0L,4.0"},
      {"polyline", {{"points", "10,20 30,40 50"}}, "M10,20 30,40"},
      {"polygon", {{"points", "0,0 10,0 10,10"}}, "M0,0 10,0 10,10z"},
      {"polyline", {{"points", "1px,2px 3,4"}}, "M1,2 3,4"},
      {"polyline", {{"points", " -1.5e1,+.5E2;3.0 4."}}, "M-1.5e1,+.5E2 3.0,4."},
      {"polyline", {{"points", "5"}}, ""},
      {"path", {{"d", "M1 2"}}, "M1 2"},
      {"path", {}, ""},
      {"g", {{"d", "M1 2"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The first attribute is looked up only when there is one, since the empty line and path cases
    // have none.
    SCOPED_TRACE(c.tag + (c.attrs.empty() ? "" : " " + c.attrs[0].second));
    EXPECT_EQ(data(c.tag, c.attrs), c.want);
  }
}

TEST(ShapeSubpaths, Rect) {
  auto a = shape("rect", {{"x", "10"}, {"y", "20"}, {"width", "30"}, {"height", "40"}});
  ASSERT_EQ(a.size(), 1u);
  EXPECT_TRUE(a[0].closed);
  // The text draws three sides and the closepath adds the fourth, from (10,60) back to (10,20).
  // That gives five points and the last length of 40.
  EXPECT_EQ(a[0].pts, (Pts{{10, 20}, {40, 20}, {40, 60}, {10, 60}, {10, 20}}));
  // A line has one sample, its own end, so for straight shapes the samples and the anchors are the
  // same list.
  EXPECT_EQ(a[0].anchors, a[0].pts);
  EXPECT_EQ(a[0].segs, (std::vector<double>{30, 40, 30, 40}));

  // Without area: one open point at the corner, built directly.
  for (const char* w : {"", "0", "100%", "abc"}) {
    SCOPED_TRACE(w);
    Attrs attrs = {{"x", "3"}, {"y", "4"}, {"height", "10"}};
    // An empty w adds no width attribute, so that round covers a rect that lacks one.
    if (*w) attrs.push_back({"width", w});
    auto p = shape("rect", attrs);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].pts, (Pts{{3, 4}}));
    EXPECT_EQ(p[0].anchors, (Pts{{3, 4}}));
    EXPECT_FALSE(p[0].closed);
    EXPECT_TRUE(p[0].segs.empty());
  }
  // A valueless corner with area: the parser stops inside the moveto.
  EXPECT_TRUE(shape("rect", {{"x", "10%"}, {"width", "30"}, {"height", "40"}}).empty());
  // Both corner values missing: "M,h30.0..." draws the rect from the origin.
  auto origin = shape("rect", {{"x", "10%"}, {"y", "5%"}, {"width", "30"}, {"height", "40"}});
  ASSERT_EQ(origin.size(), 1u);
  EXPECT_TRUE(origin[0].closed);
  EXPECT_EQ(origin[0].pts, (Pts{{0, 0}, {30, 0}, {30, 40}, {0, 40}, {0, 0}}));
  // An infinite width is written as inf, which the parser does not read as a number: each h
  // takes no number and the v after it takes its place.
  auto inf = shape("rect", {{"width", "1e999"}, {"height", "4"}});
  ASSERT_EQ(inf.size(), 1u);
  // Only the v4.0 and the closepath draw anything here: down to (0,4) and back to (0,0), which
  // makes three points instead of five.
  EXPECT_EQ(inf[0].pts, (Pts{{0, 0}, {0, 4}, {0, 0}}));
  EXPECT_TRUE(inf[0].closed);
}

TEST(ShapeSubpaths, CircleAndEllipse) {
  auto c = shape("circle", {{"cx", "50"}, {"cy", "50"}, {"r", "10"}});
  ASSERT_EQ(c.size(), 1u);
  EXPECT_TRUE(c[0].closed);
  // One start point plus 12 samples for each of the four arcs: 1 + 4 * 12 = 49.
  EXPECT_EQ(c[0].pts.size(), 49u);
  EXPECT_EQ(c[0].anchors, (Pts{{40, 50}, {50, 60}, {60, 50}, {50, 40}, {40, 50}}));
  // The fourth arc already ends at the start (40,50), so the closepath adds no fifth segment.
  EXPECT_EQ(c[0].segs.size(), 4u);
  for (const Point& p : c[0].pts) EXPECT_NEAR(std::hypot(p.x - 50, p.y - 50), 10, 1e-12);
  EXPECT_GT(c[0].pts[3].y, 50);  // the first quarter runs through larger y

  // No radius, or zero: straight segments, all at the centre.
  for (Attrs attrs :
       {Attrs{{"cx", "5"}, {"cy", "6"}}, Attrs{{"cx", "5"}, {"cy", "6"}, {"r", "0"}}}) {
    auto z = shape("circle", attrs);
    ASSERT_EQ(z.size(), 1u);
    // The start point and one sample for each of the four degenerate arcs make five equal points.
    EXPECT_EQ(z[0].pts, (Pts(5, {5, 6})));
    EXPECT_TRUE(z[0].closed);
  }

  // A negative radius starts on the right and draws the same circle.
  auto n = shape("circle", {{"cx", "50"}, {"cy", "50"}, {"r", "-10"}});
  ASSERT_EQ(n.size(), 1u);
  // The start is cx - r, here 50 - (-10) = 60.
  EXPECT_EQ(n[0].pts.front(), (Point{60, 50}));
  for (const Point& p : n[0].pts) EXPECT_NEAR(std::hypot(p.x - 50, p.y - 50), 10, 1e-12);

  // One negative radius: each quarter bends around a corner of the bounding box instead.
  auto e = shape("ellipse", {{"cx", "0"}, {"cy", "0"}, {"rx", "-10"}, {"ry", "5"}});
  ASSERT_EQ(e.size(), 1u);
  // Samples 1 to 12 are the first quarter. It runs from (10,0) to (0,5) on an ellipse centred on
  // the box corner (10,5), not on (0,0).
  for (size_t k = 1; k <= 12; ++k) {
    const Point& p = e[0].pts[k];
    EXPECT_NEAR(std::pow((p.x - 10) / 10, 2) + std::pow((p.y - 5) / 5, 2), 1, 1e-12);
  }

  // rx = 0: straight out and back along the vertical axis.
  auto v = shape("ellipse", {{"cx", "1"}, {"cy", "1"}, {"rx", "0"}, {"ry", "5"}});
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].pts, (Pts{{1, 1}, {1, 6}, {1, 1}, {1, -4}, {1, 1}}));
}

// A malformed number such as "1.2.3" fails on its own with the length message. A value such as
// "5%" or "auto" is reported only where the shape needs it, with the first unreadable attribute in
// the order cx, cy, r. An absent attribute counts as zero and is not reported, like cy in the case
// with r="50%".
TEST(ShapeSubpaths, ErrorsNameTheAttribute) {
  struct Case {
    std::string tag;
    Attrs attrs;
    std::string error;
  };
  const Case cases[] = {
      // Every attribute is read before the size test, so a malformed number always fails.
      {"rect", {{"x", "1.2.3"}, {"width", "0"}}, "ValueError: panjang \"1.2.3\" bukan angka"},
      {"circle", {{"cx", "1"}, {"r", "1..2"}}, "ValueError: panjang \"1..2\" bukan angka"},
      {"rect",
       {{"x", "5%"}, {"width", "0"}},
       "ValueError: posisi persegi panjang (rect) tanpa luas tidak terbaca: x=\"5%\""},
      {"rect",
       {{"x", "1"}, {"y", "auto"}},
       "ValueError: posisi persegi panjang (rect) tanpa luas tidak terbaca: y=\"auto\""},
      {"circle",
       {{"cx", "5"}, {"r", "50%"}},
       "ValueError: pusat atau jari-jari lingkaran (circle) tidak terbaca: r=\"50%\""},
      {"circle",
       {{"cx", "a"}, {"cy", "b"}, {"r", "50%"}},
       "ValueError: pusat atau jari-jari lingkaran (circle) tidak terbaca: cx=\"a\""},
      {"ellipse",
       {{"cy", "auto"}, {"rx", "1"}},
       "ValueError: pusat atau jari-jari elips (ellipse) tidak terbaca: cy=\"auto\""},
      {"ellipse",
       {{"rx", "1"}, {"ry", ""}},
       "ValueError: pusat atau jari-jari elips (ellipse) tidak terbaca: ry=\"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // error_of returns an empty string when nothing is thrown, so a case that stops failing shows
    // up as a mismatch.
    EXPECT_EQ(error_of([&] { shape(c.tag, c.attrs); }), c.error);
  }
}

TEST(ShapeSubpaths, LinesAndPolylines) {
  // Absent coordinates are zero, and a segment of zero length is still recorded.
  auto l = shape("line", {});
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].pts, (Pts{{0, 0}, {0, 0}}));
  EXPECT_EQ(l[0].segs, (std::vector<double>{0}));
  EXPECT_FALSE(l[0].closed);

  // The L has one number where it needs two, so only the start point from the moveto is left.
  auto half = shape("line", {{"x1", "1"}, {"y1", "2"}, {"x2", "50%"}, {"y2", "4"}});
  ASSERT_EQ(half.size(), 1u);
  EXPECT_EQ(half[0].pts, (Pts{{1, 2}}));
  EXPECT_TRUE(shape("line", {{"x1", "auto"}, {"x2", "4"}}).empty());
  // With neither start value the L takes the moveto's place and draws from the origin.
  auto from_origin = shape("line", {{"x1", "a"}, {"y1", "b"}, {"x2", "4"}, {"y2", "5"}});
  ASSERT_EQ(from_origin.size(), 1u);
  EXPECT_EQ(from_origin[0].pts, (Pts{{0, 0}, {4, 5}}));

  auto pl = shape("polyline", {{"points", "10,20 30,40 50"}});
  ASSERT_EQ(pl.size(), 1u);
  EXPECT_EQ(pl[0].pts, (Pts{{10, 20}, {30, 40}}));
  EXPECT_FALSE(pl[0].closed);

  auto pg = shape("polygon", {{"points", "0,0 10,0 10,10"}});
  ASSERT_EQ(pg.size(), 1u);
  EXPECT_TRUE(pg[0].closed);
  EXPECT_EQ(pg[0].pts, (Pts{{0, 0}, {10, 0}, {10, 10}, {0, 0}}));

  EXPECT_EQ(shape("polyline", {{"points", "1px,2px 3,4"}})[0].pts, (Pts{{1, 2}, {3, 4}}));
  // Decimal digits of other scripts are read as numbers too: these two are the Arabic-Indic 1 and
  // 2.
  EXPECT_EQ(shape("polyline", {{"points", "\u0661,\u0662 3,4"}})[0].pts, (Pts{{1, 2}, {3, 4}}));
  EXPECT_TRUE(shape("polyline", {{"points", "5"}}).empty());
  EXPECT_TRUE(shape("polygon", {{"points", ""}}).empty());
  EXPECT_TRUE(shape("polygon", {}).empty());
}

TEST(ShapeSubpaths, PathAndOtherTags) {
  auto p = shape("path", {{"d", "M0 0 L 3 4"}});
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].segs, (std::vector<double>{5}));
  EXPECT_TRUE(shape("path", {}).empty());
  EXPECT_TRUE(shape("text", {{"x", "1"}}).empty());
  EXPECT_TRUE(shape("g", {}).empty());
  // Tag names are matched with their letter case, so this one is no shape although it has an area.
  EXPECT_TRUE(shape("Rect", {{"width", "3"}, {"height", "3"}}).empty());
}

}  // namespace
}  // namespace tavrel_cek::vector_svg
