#include "tavrel_cek/vector_svg/reading/path.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "subpaths.hpp"
#include "svg_test_util.hpp"

namespace tavrel_cek::vector_svg {
namespace {

using testing::error_of;
using testing::parse_path;
using testing::Subpath;
using Pts = std::vector<Point>;
using Segs = std::vector<double>;

constexpr double kInf = std::numeric_limits<double>::infinity();

void expect_subpath(const Subpath& s, const Pts& pts, const Pts& anchors, bool closed,
                    const Segs& segs) {
  EXPECT_EQ(s.pts, pts);
  EXPECT_EQ(s.anchors, anchors);
  EXPECT_EQ(s.closed, closed);
  EXPECT_EQ(s.segs, segs);
}

TEST(ParsePath, EmptyOrStartingWithNumber) {
  EXPECT_TRUE(parse_path(std::string_view("")).empty());
  EXPECT_TRUE(parse_path(static_cast<const std::string_view*>(nullptr)).empty());
  EXPECT_TRUE(parse_path("10 M 0 0 L 5 5").empty());
  EXPECT_TRUE(parse_path("  ,; xyz").empty());
}

TEST(ParsePath, ClosedTriangleAndClosingTolerance) {
  auto a = parse_path("M 0 0 L 10 0 Z");
  ASSERT_EQ(a.size(), 1u);
  expect_subpath(a[0], {{0, 0}, {10, 0}, {0, 0}}, {{0, 0}, {10, 0}, {0, 0}}, true, {10, 10});

  auto b = parse_path("M 0 0 L 10 0 L 0 0 Z");  // gap 0: no closing segment
  ASSERT_EQ(b.size(), 1u);
  expect_subpath(b[0], {{0, 0}, {10, 0}, {0, 0}}, {{0, 0}, {10, 0}, {0, 0}}, true, {10, 10});

  auto c = parse_path("M 0 0 L 2e-9 0 Z");
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].anchors.size(), 3u);

  auto d = parse_path("M 0 0 L 1e-9 0 Z");
  ASSERT_EQ(d.size(), 1u);
  expect_subpath(d[0], {{0, 0}, {1e-9, 0}}, {{0, 0}, {1e-9, 0}}, true, {1e-9});

  auto e = parse_path("M 5 5 Z");
  ASSERT_EQ(e.size(), 1u);
  expect_subpath(e[0], {{5, 5}}, {{5, 5}}, true, {});
}

TEST(ParsePath, SubpathOpening) {
  auto a = parse_path("M 1 1 M 2 2 L 3 3");
  ASSERT_EQ(a.size(), 2u);
  expect_subpath(a[0], {{1, 1}}, {{1, 1}}, false, {});
  EXPECT_EQ(a[1].pts, (Pts{{2, 2}, {3, 3}}));

  auto b = parse_path("L 10 10");
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].pts, (Pts{{0, 0}, {10, 10}}));

  auto c = parse_path("m 1 1 2 2");  // a repeated relative moveto is a relative line
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].pts, (Pts{{1, 1}, {3, 3}}));

  auto d = parse_path("M 0 0 L 10 0 Z l 5 0");  // after a closepath, from the subpath start
  ASSERT_EQ(d.size(), 2u);
  EXPECT_TRUE(d[0].closed);
  expect_subpath(d[1], {{0, 0}, {5, 0}}, {{0, 0}, {5, 0}}, false, {5});

  auto e = parse_path("M 0 0 L 10 0 Z 5 5");  // numbers after Z: skipped, one opens a record
  ASSERT_EQ(e.size(), 2u);
  expect_subpath(e[1], {{0, 0}}, {{0, 0}}, false, {});

  auto f = parse_path("M 3 4 L 10 0 Z M 1 1 Z");
  ASSERT_EQ(f.size(), 2u);
  EXPECT_TRUE(f[1].closed);
}

TEST(ParsePath, QuietEnds) {
  // A dangling command adds nothing.
  auto a = parse_path("M 0 0 L 10 0 L");
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].segs, (Segs{10}));

  // A letter where a number belongs ends everything, after the opening rule has run.
  auto b = parse_path("L 10 M 5 5");
  ASSERT_EQ(b.size(), 1u);
  expect_subpath(b[0], {{0, 0}}, {{0, 0}}, false, {});

  // The flags 01 are one number, so the end point lacks its y.
  auto c = parse_path("M 0 0 a 1 1 0 01 10 10");
  ASSERT_EQ(c.size(), 1u);
  expect_subpath(c[0], {{0, 0}}, {{0, 0}}, false, {});

  // A moveto without its second number opens nothing.
  EXPECT_TRUE(parse_path("M 5").empty());

  // An infinite arc rotation ends the parse; the record opened for it stays.
  auto d = parse_path("M10 90 A1 1 1e999 0 0 30 90 L 40 90");
  ASSERT_EQ(d.size(), 1u);
  expect_subpath(d[0], {{10, 90}}, {{10, 90}}, false, {});
  auto e = parse_path("M0 0 Z A1 1 1e999 0 0 3 9");
  ASSERT_EQ(e.size(), 2u);
  expect_subpath(e[1], {{0, 0}}, {{0, 0}}, false, {});
}

// A letter where its command has read no number yet only takes the command's place; a letter
// between the numbers of a command ends the parse, keeping the record opened for that command.
TEST(ParsePath, CommandLetterBeforeOrBetweenNumbers) {
  struct Record {
    Pts pts;
    bool closed;
  };
  struct Case {
    const char* d;
    std::vector<Record> want;
  };
  const Pts square = {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}};
  const Case cases[] = {
      // Before the first number: the later letter is the command.
      {"M,h4v4h-4z", {{square, true}}},
      {"m h4v4h-4z", {{square, true}}},
      {"M L 5 5", {{{{0, 0}, {5, 5}}, false}}},
      {"M 1 1 L H 5", {{{{1, 1}, {5, 1}}, false}}},
      {"M 1 1 H V 5", {{{{1, 1}, {1, 5}}, false}}},
      {"M 1 1 V L 2 3", {{{{1, 1}, {2, 3}}, false}}},
      {"M 1 1 C S L 2 3", {{{{1, 1}, {2, 3}}, false}}},
      {"M 1 1 Q T A l 2 3", {{{{1, 1}, {3, 4}}, false}}},
      {"M 1 1 L M 2 2", {{{{1, 1}}, false}, {{{2, 2}}, false}}},
      {"M 0 0 L 5 0 0 5 L z", {{{{0, 0}, {5, 0}, {0, 5}, {0, 0}}, true}}},
      {"M 0 0 L 5 0 Z L", {{{{0, 0}, {5, 0}, {0, 0}}, true}}},
      {"L", {}},
      {"H V", {}},
      {"M", {}},
      // Between the numbers of a command: the parse ends there.
      {"M10,h4v4", {}},
      {"M 1 1 L 2 H 5", {{{{1, 1}}, false}}},
      {"M 1 1 H 2 V", {{{{1, 1}, {2, 1}}, false}}},
      {"M 1 1 C 1 2 3 L 5 5", {{{{1, 1}}, false}}},
      {"M 1 1 S 1 2 3 L 5 5", {{{{1, 1}}, false}}},
      {"M 1 1 Q 1 2 3 L 5 5", {{{{1, 1}}, false}}},
      {"M 1 1 T 1 L 5 5", {{{{1, 1}}, false}}},
      {"M 1 1 A 1 1 0 0 L 5 5", {{{{1, 1}}, false}}},
      {"M 1 1 A 1 1 0 0 1 5 L 5 5", {{{{1, 1}}, false}}},
      {"L 10 M 5 5", {{{{0, 0}}, false}}},
      {"M 0 0 Z 5 L 1 1", {{{{0, 0}}, true}, {{{0, 0}, {1, 1}}, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.d);
    auto subs = parse_path(c.d);
    ASSERT_EQ(subs.size(), c.want.size());
    for (size_t k = 0; k < subs.size(); ++k) {
      EXPECT_EQ(subs[k].pts, c.want[k].pts);
      EXPECT_EQ(subs[k].closed, c.want[k].closed);
    }
  }
  // The curve kinds draw their own segment when they take the place of an earlier letter.
  auto q = parse_path("M 0 0 C Q 10 0 10 10");
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].pts, parse_path("M 0 0 Q 10 0 10 10")[0].pts);
  auto a = parse_path("M 0 0 L A 5 5 0 0 0 10 0");
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].pts.size(), 13u);
}

TEST(ParsePath, Tokens) {
  struct Case {
    const char* d;
    Pts pts;
  };
  const Case cases[] = {
      {"M10-20", {{10, -20}}},
      {"M1.5.5", {{1.5, 0.5}}},
      {"M--5 1", {{-5, 1}}},
      {"M+.5 1", {{0.5, 1}}},
      {"M1e 5", {{1, 5}}},
      {"M1e5e5", {{1e5, 5}}},
      {"M2.e3 0", {{2000, 0}}},
      {"M01 02", {{1, 2}}},
      {"M1E-2,3e+1", {{0.01, 30}}},
      {"M\u0661 \u0662", {{1, 2}}},       // Arabic-Indic digits
      {"M\uff11\u3000\uff12", {{1, 2}}},  // fullwidth digits, ideographic space
      {"M 0 0 L 10 10 X 20 20", {{0, 0}, {10, 10}, {20, 20}}},
      {"M0,0L1,0ε2,0", {{0, 0}, {1, 0}, {2, 0}}},
      {"M 0 0 H 5 6 7", {{0, 0}, {5, 0}, {6, 0}, {7, 0}}},
      {"M 1 2 h 5 v 5 H 0 V 0", {{1, 2}, {6, 2}, {6, 7}, {0, 7}, {0, 0}}},
      {"M1e999 0", {{kInf, 0}}},
      {"M1e-400 0", {{0, 0}}},
      {"M-0 5e-324", {{-0.0, 5e-324}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.d);
    auto subs = parse_path(c.d);
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_EQ(subs[0].pts, c.pts);
  }
  auto h = parse_path("M 0 0 H 5 6 7");
  EXPECT_EQ(h[0].segs, (Segs{5, 1, 1}));
  EXPECT_TRUE(std::signbit(parse_path("M-0 0")[0].pts[0].x));
}

TEST(ParsePath, InfiniteCoordinateIsCarried) {
  auto a = parse_path("M0 0 L1e999 0");
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].pts[1].x, kInf);
  EXPECT_EQ(a[0].segs, (Segs{kInf}));
}

TEST(ParsePath, QuadraticRaisedToCubic) {
  auto a = parse_path("M0 0 Q 10 0 10 10");
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(a[0].pts.size(), 9u);
  EXPECT_EQ(a[0].pts.back(), (Point{10, 10}));
  EXPECT_EQ(a[0].anchors, (Pts{{0, 0}, {10, 10}}));
  // On the quadratic itself: B(1/2) = (P0 + 2Q + P1) / 4.
  EXPECT_NEAR(a[0].pts[4].x, 7.5, 1e-12);
  EXPECT_NEAR(a[0].pts[4].y, 2.5, 1e-12);
}

TEST(ParsePath, ReflectedControlPoints) {
  // S after Q reflects the quadratic control point (10, 0) to (10, 20).
  auto a = parse_path("M 0 0 Q 10 0 10 10 S 20 20 30 10");
  ASSERT_EQ(a[0].pts.size(), 17u);
  EXPECT_EQ(a[0].pts[12], (Point{16.25, 17.5}));  // t = 1/2 of (10,10) (10,20) (20,20) (30,10)

  // T after C reflects the cubic's second control point (10, 10) to (10, -10).
  auto b = parse_path("M 0 0 C 0 10 10 10 10 0 T 20 0");
  ASSERT_EQ(b[0].pts.size(), 17u);
  EXPECT_NEAR(b[0].pts[12].x, 12.5, 1e-12);
  EXPECT_NEAR(b[0].pts[12].y, -5.0, 1e-12);

  // Without a previous curve the reflection is the current point: S is then a straight line.
  auto c = parse_path("M 0 0 L 4 0 S 8 0 8 0");
  for (const Point& p : c[0].pts) EXPECT_EQ(p.y, 0.0);

  // A line clears the last control point.
  auto d = parse_path("M 0 0 C 0 10 10 10 10 0 L 20 0 T 30 0");
  for (size_t k = 10; k < d[0].pts.size(); ++k) EXPECT_EQ(d[0].pts[k].y, 0.0);
}

TEST(ParsePath, CubicSamplesAndLength) {
  auto a = parse_path("M 0 0 C 0 8 8 8 8 0");
  ASSERT_EQ(a[0].pts.size(), 9u);
  // x(t) = 24 t^2 - 16 t^3 ... sampled at eighths, exact in binary.
  EXPECT_EQ(a[0].pts[1], (Point{0.34375, 2.625}));
  EXPECT_EQ(a[0].pts[8], (Point{8, 0}));
  double len = 0;
  for (size_t k = 1; k < 9; ++k)
    len += std::hypot(a[0].pts[k].x - a[0].pts[k - 1].x, a[0].pts[k].y - a[0].pts[k - 1].y);
  EXPECT_NEAR(a[0].segs[0], len, 1e-12);
}

TEST(ParsePath, RelativeCommands) {
  auto a = parse_path("m 10 10 c 1 1 2 2 3 0 q 1 1 2 0 a 5 5 0 0 1 10 0 t 1 0 s 1 1 2 0");
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].anchors, (Pts{{10, 10}, {13, 10}, {15, 10}, {25, 10}, {26, 10}, {28, 10}}));
  EXPECT_EQ(a[0].pts.size(), 1u + 8 + 8 + 12 + 8 + 8);
}

TEST(ParsePath, ArcSegments) {
  auto a = parse_path("M 0 0 A 5 5 0 0 0 10 0 L 10 5");
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(a[0].pts.size(), 1u + 12 + 1);
  EXPECT_EQ(a[0].pts[6], (Point{5, 5}));
  EXPECT_EQ(a[0].anchors, (Pts{{0, 0}, {10, 0}, {10, 5}}));
  EXPECT_EQ(a[0].segs[1], 5.0);

  // A degenerate arc is one straight sample; flags are truncated toward zero.
  auto b = parse_path("M 0 0 A 0 5 0 1 1 10 0 A 5 5 0 0.9 1.7 20 0");
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].pts.size(), 1u + 1 + 12);
  EXPECT_EQ(b[0].segs[0], 10.0);
  auto c = parse_path("M 10 0 A 5 5 0 0 1 20 0");
  EXPECT_EQ(b[0].pts[7], c[0].pts[6]);
  // The current point after an arc is the end point as written, not the last sample.
  auto d = parse_path("M 0 0 A 5 5 0 0 0 6 0 l 0 0");
  EXPECT_EQ(d[0].anchors.back(), (Point{6, 0}));
}

TEST(ParsePath, FailuresThatPassUpward) {
  EXPECT_EQ(error_of([] { parse_path("M0 0 A 1 1 0 1e999 0 5 5"); }),
            "OverflowError: flag busur pada data path terlalu besar untuk dihitung");
  EXPECT_EQ(error_of([] { parse_path("M0 0 A 1 1 0 0 -1e999 5 5"); }),
            "OverflowError: flag busur pada data path terlalu besar untuk dihitung");
  EXPECT_EQ(error_of([] { parse_path("M0 0 A 1e200 1 0 0 0 10 0"); }),
            "OverflowError: busur pada data path terlalu besar untuk dihitung");
  EXPECT_EQ(error_of([] { parse_path("M0 0 A 1e-200 1 0 0 0 10 0"); }),
            "ZeroDivisionError: busur pada data path terlalu kecil untuk dihitung");
}

TEST(ParsePath, LongPathInOnePass) {
  std::string d = "M0 0";
  for (int k = 0; k < 200000; ++k) d += " l1 0";
  auto a = parse_path(d);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].segs.size(), 200000u);
  EXPECT_EQ(a[0].pts.back(), (Point{200000, 0}));
  // A single number millions of digits long reads correctly rounded.
  std::string big = "M1." + std::string(2000000, '0') + "1 0";
  EXPECT_EQ(parse_path(big)[0].pts[0], (Point{1, 0}));
}

}  // namespace
}  // namespace tavrel_cek::vector_svg
