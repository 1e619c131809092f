// The element walk: depth, inherited style, visibility, opacity, effects, containers, references,
// images, texts and paint state.
#include <gtest/gtest.h>

#include <string>

#include "tavrel_cek/vector_svg/measure_util.hpp"

using namespace svg_measure_test;

namespace {

const std::string kRect = "<rect width=\"10\" height=\"10\"/>";
// The summary leaves out counts of zero, so a case that expects just this text also requires that
// nothing is hidden, stroked, transparent or outside.
const std::string kSeen = "shapes=1 subpaths=1 anchors=4";  // kRect, visible and painted

// The groups start at depth 1 below the root, so inner stands at depth groups + 1: with 59 groups
// it is at 60.
std::string nested(int groups, const std::string& inner) {
  std::string s;
  for (int i = 0; i < groups; ++i) s += "<g>";
  s += inner;
  for (int i = 0; i < groups; ++i) s += "</g>";
  return s;
}

}  // namespace

// A whole record: transforms, group opacity and filter, a use with its own transform and offset,
// an image, a text with a tspan, an empty group, and a stroked shape over the artboard's edge.
TEST(SvgWalk, WholeRecordOfARichDocument) {
  // The root has 200 pixels for a viewBox of 100, so a unit is two pixels wide and high in both mp
  // values: 200 x 200 pixels give 0.04, and the artwork of 90 x 65 units is 180 x 130 pixels,
  // 0.0234, shown as 0.02.
  const std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 100 100\" width=\"200\" "
      "height=\"200\">"
      "<defs><rect id=\"r\" width=\"10\" height=\"5\"/></defs>"
      "<g transform=\"translate(10,20)\" opacity=\"0.5\" filter=\"url(#f)\">"
      "<use href=\"#r\" x=\"5\" y=\"5\" transform=\"scale(2)\"/>"
      "<image x=\"1\" y=\"2\" width=\"30\" height=\"40\"/>"
      "<text x=\"3\" y=\"4\">Hello <tspan>world</tspan></text>"
      "</g><g/>"
      "<polygon points=\"90,90 110,90 110,95\" fill=\"none\" stroke=\"black\"/>"
      "</svg>";
  // The used rect's corner at 0 0 moves to 5 5 by the offset, to 10 10 by scale(2) and to 20 30 by
  // the group; its far corner 10 5 ends at 40 40. The polygon reaches 110 95, so the artwork runs
  // from 20 30 to 110 95. The image at 11 22 does not widen it. The 7 anchors are 4 of the rect
  // and 3 of the polygon.
  EXPECT_EQ(json_of(facts(svg)),
            "{\"kind\": \"svg\", \"format\": \"SVG\", \"bytes\": " + std::to_string(svg.size()) +
                ", \"artboard\": {\"x\": 0.0, \"y\": 0.0, \"w\": 100.0, \"h\": 100.0, \"px_w\": "
                "200, \"px_h\": 200, \"mp\": 0.04, \"origin_zero\": true}, \"shapes\": 2, "
                "\"subpaths\": 2, \"anchors\": 7, \"max_anchors\": 4, \"open_filled\": [], "
                "\"open_stroked\": 0, \"stray\": [], \"specks\": [], \"overnoded\": [], "
                "\"outside_full\": [], \"outside_partial\": [{\"x\": 90.0, \"y\": 90.0, \"w\": "
                "20.0, \"h\": 5.0}], \"hidden\": [], \"images\": [{\"x\": 11.0, \"y\": 22.0, "
                "\"w\": 30.0, \"h\": 40.0}], \"texts\": [{\"x\": 13.0, \"y\": 24.0, \"text\": "
                "\"Hello world\"}], \"filters\": 1, \"masks\": 0, \"clips\": 0, \"transparency\": "
                "1, \"blend\": 0, \"gradients\": 0, \"strokes\": 1, \"duplicates\": [], "
                "\"empty_groups\": 1, \"uses\": 1, \"artwork\": {\"x\": 20.0, \"y\": 30.0, \"w\": "
                "90.0, \"h\": 65.0, \"mp\": 0.02}}");
}

TEST(SvgWalk, DepthLimit) {
  // Depth 60 is the last one walked. A target's depth follows from its use, not from its own place
  // in defs: a use at 59 reaches its target at 60, while a use at 60 still counts itself but its
  // target at 61 is left out. A shape that lies too deep adds nothing and gives no error.
  run({
      {"a shape at depth 60", nested(59, kRect), kSeen},
      {"a shape at depth 61", nested(60, kRect), ""},
      {"the target of a use one deeper than the use",
       "<defs>" + nested(1, "<rect id=\"r\" width=\"10\" height=\"10\"/>") + "</defs>" +
           nested(58, "<use href=\"#r\"/>"),
       kSeen + " uses=1"},
      {"a use at depth 60 reaches nothing",
       nested(59, "<use href=\"#r\"/>") + "<defs><rect id=\"r\"/></defs>", "uses=1"},
  });
}

TEST(SvgWalk, VisibilityAndOpacity) {
  // A hidden shape stays in the shape, subpath and anchor counts and adds to hidden besides.
  // Opacities multiply down the tree: 0.5 with 50% is 0.25, which is transparent. Display follows
  // the way an element is reached, so the rect in the hidden group counts once as hidden and once,
  // through the use, as visible.
  run({
      {"display none on a group", "<g display=\"none\">" + kRect + "</g>", kSeen + " hidden=1"},
      {"display None is no value", "<g display=\"None\">" + kRect + "</g>", kSeen},
      {"display is not inherited through a use target's own place",
       "<g display=\"none\"><rect id=\"r\" width=\"10\" height=\"10\"/></g><use href=\"#r\"/>",
       "shapes=2 subpaths=2 anchors=8 hidden=1 uses=1"},
      {"visibility passes down and cannot be undone",
       "<g visibility=\"hidden\"><rect width=\"10\" height=\"10\" visibility=\"visible\"/></g>",
       kSeen + " hidden=1"},
      {"visibility collapse from the style attribute",
       "<rect width=\"10\" height=\"10\" style=\"visibility: collapse\"/>", kSeen + " hidden=1"},
      {"opacity multiplies",
       "<g opacity=\"0.5\"><rect width=\"10\" height=\"10\" opacity=\"50%\"/></g>",
       kSeen + " transparency=1"},
      {"an opacity of exactly 0.001 hides", "<rect width=\"10\" height=\"10\" opacity=\"0.001\"/>",
       kSeen + " hidden=1"},
      {"an opacity above 1 is kept: 2 x 0.4995 is 0.999, not transparent",
       "<g opacity=\"2\"><rect width=\"10\" height=\"10\" fill-opacity=\"0.4995\"/></g>", kSeen},
      {"an unreadable opacity counts as 1", "<rect width=\"10\" height=\"10\" opacity=\"half\"/>",
       kSeen},
  });
  // The root takes part like a group: display none on it hides what is below.
  EXPECT_EQ(summary_of(kRect, "viewBox=\"0 0 100 100\" display=\"none\""), kSeen + " hidden=1");
}

TEST(SvgWalk, PaintState) {
  // A shape is hidden when neither its fill nor its stroke paints. An rgba fill is judged by its
  // text: of the endings tried here only ,1) is opaque, so a blank before the 1 or a value of 1.0
  // makes it transparent. An unreadable stroke width counts as 1, so 0px strokes while 0 does not.
  // Transparency is counted apart from hiding, so one shape may add to both.
  run({
      {"no paint at all", "<rect width=\"10\" height=\"10\" fill=\"none\"/>", kSeen + " hidden=1"},
      {"fill None is lower-cased", "<rect width=\"10\" height=\"10\" fill=\"None\"/>",
       kSeen + " hidden=1"},
      {"fill transparent", "<rect width=\"10\" height=\"10\" fill=\"transparent\"/>",
       kSeen + " hidden=1"},
      {"paint is inherited",
       "<g fill=\"none\" stroke=\"blue\"><rect width=\"10\" height=\"10\"/></g>",
       kSeen + " strokes=1"},
      {"a stroke width of 0 strokes nothing",
       "<g stroke-width=\"0\"><rect width=\"10\" height=\"10\" fill=\"none\" stroke=\"red\"/></g>",
       kSeen + " hidden=1"},
      {"a stroke width with a unit is unreadable and counts as 1",
       "<rect width=\"10\" height=\"10\" fill=\"none\" stroke=\"red\" stroke-width=\"0px\"/>",
       kSeen + " strokes=1"},
      {"alpha 0.999 is opaque", "<rect width=\"10\" height=\"10\" fill-opacity=\"0.999\"/>", kSeen},
      {"alpha 0.998 is transparent", "<rect width=\"10\" height=\"10\" fill-opacity=\"0.998\"/>",
       kSeen + " transparency=1"},
      {"the stroke opacity counts only for a stroke",
       "<rect width=\"10\" height=\"10\" stroke-opacity=\"0.5\"/>", kSeen},
      {"the smaller of fill and stroke opacity",
       "<rect width=\"10\" height=\"10\" stroke=\"red\" stroke-opacity=\"0.5\"/>",
       kSeen + " transparency=1 strokes=1"},
      {"rgba ending in ,1)", "<rect width=\"10\" height=\"10\" fill=\"rgba(0,0,0,1)\"/>", kSeen},
      {"rgba with blanks", "<rect width=\"10\" height=\"10\" fill=\"rgba(0, 0, 0, 1)\"/>",
       kSeen + " transparency=1"},
      {"rgba ending in ,1.0)", "<rect width=\"10\" height=\"10\" fill=\"rgba(0,0,0,1.0)\"/>",
       kSeen + " transparency=1"},
      {"RGBA is lower-cased first", "<rect width=\"10\" height=\"10\" fill=\"RGBA(0,0,0,.5)\"/>",
       kSeen + " transparency=1"},
      {"no paint under a half-transparent group",
       "<g opacity=\"0.5\"><rect width=\"10\" height=\"10\" fill=\"none\"/></g>",
       kSeen + " hidden=1 transparency=1"},
      {"hidden shapes count their transparency and strokes",
       "<g display=\"none\"><rect width=\"10\" height=\"10\" stroke=\"red\" opacity=\"0.5\"/></g>",
       kSeen + " hidden=1 transparency=1 strokes=1"},
  });
}

TEST(SvgWalk, EffectsAndContainers) {
  // An element's effects count whether or not the walk goes into it, so a switch adds its filter
  // though the rect inside is not reached. Local names decide what is entered, with letter case
  // kept. defs and clipPath are skipped whole, so neither their effects nor an empty group inside
  // them count.
  run({
      {"effects on any visited element",
       "<g filter=\"url(#f)\" mask=\"url(#m)\"><rect width=\"10\" height=\"10\" "
       "clip-path=\"url(#c)\" style=\"mix-blend-mode: multiply\"/></g>",
       kSeen + " filters=1 masks=1 clips=1 blend=1"},
      {"their default values and empty values do not count",
       "<rect width=\"10\" height=\"10\" filter=\"none\" mask=\"\" clip-path=\"none\" "
       "mix-blend-mode=\"normal\"/><rect x=\"20\" width=\"10\" height=\"10\" filter=\"\" "
       "mask=\"none\" clip-path=\"\" mix-blend-mode=\"\"/>",
       "shapes=2 subpaths=2 anchors=8"},
      {"nor on elements that are never visited",
       "<defs><g filter=\"url(#f)\"/></defs><clipPath clip-path=\"url(#c)\"/>", ""},
      {"a group of title and desc is empty; an empty a or svg is not",
       "<g><title>t</title><desc>d</desc></g><a/><svg/><defs><g/></defs>", "empty_groups=1"},
      {"a nested svg and an a are containers", "<svg><a>" + kRect + "</a></svg>", kSeen},
      {"other elements are not entered, but count their effects",
       "<switch filter=\"url(#f)\">" + kRect + "</switch><x:y xmlns:x=\"urn:x\">" + kRect +
           "</x:y>",
       "filters=1"},
      {"elements are known by their local name in any namespace",
       "<x:g xmlns:x=\"urn:x\">" + kRect + "</x:g>", kSeen},
      {"lower-case clippath is not a non-rendered name, and not a container",
       "<clippath mask=\"url(#m)\">" + kRect + "</clippath>", "masks=1"},
  });
}

TEST(SvgWalk, UseReferences) {
  // The targets leave different traces: r gives 4 anchors, l gives 2 anchors and an open filled
  // path, and s gives nothing, so the expected text tells which one a use reached.
  const std::string defs =
      "<defs><rect id=\"r\" width=\"10\" height=\"10\"/><line id=\"l\" x2=\"10\"/>"
      "<symbol id=\"s\"><rect width=\"10\" height=\"10\"/></symbol>"
      "<path id=\"p\" d=\"M0 0h10v10h-10z\"/></defs>";
  // The offset matters only once the target is found: a malformed x with an unknown id is no
  // error, while the same text in y fails for r. Uses count per visit: the two uses of g each meet
  // the use inside it, so 2 + 2 give 4 uses but only 2 shapes.
  run({
      {"the plain href first", defs + "<use href=\"#r\" xlink:href=\"#l\"/>", kSeen + " uses=1"},
      {"the XLink href when the plain one is empty", defs + "<use href=\"\" xlink:href=\"#l\"/>",
       "shapes=1 subpaths=1 anchors=2 open_filled=1 uses=1"},
      {"any number of leading number signs", defs + "<use href=\"##r\"/>", kSeen + " uses=1"},
      {"an id nobody has", defs + "<use href=\"#nobody\" x=\"1.2.3\"/>", "uses=1"},
      {"a symbol is never rendered", defs + "<use href=\"#s\"/>", "uses=1"},
      {"the target takes the use's matrix, offset, style and opacity",
       defs + "<g opacity=\"0.5\" fill=\"none\" stroke=\"red\"><use href=\"#p\" x=\"200\"/></g>",
       kSeen + " outside_full=1 transparency=1 strokes=1 uses=1"},
      {"each visit counts",
       "<defs><rect id=\"a\" width=\"1\" height=\"1\"/><g id=\"g\"><use href=\"#a\"/></g></defs>"
       "<use href=\"#g\"/><use href=\"#g\" x=\"5\"/>",
       "shapes=2 subpaths=2 anchors=8 uses=4"},
      {"a malformed offset fails once the target is found", defs + "<use href=\"#r\" y=\"1.2.3\"/>",
       "ValueError: panjang \"1.2.3\" bukan angka"},
  });
  // The use's own transform applies after its offset.
  tavrel_cek::SvgFacts f =
      facts(doc(defs + "<use href=\"#r\" x=\"5\" y=\"1\" transform=\"scale(2)\" opacity=\"0\"/>"));
  // Opacity 0 puts the rect in the hidden list, whose box shows where it landed: 0 + 5 and 0 + 1,
  // doubled, give 10 2, and the size 10 becomes 20. With scaling first it would land at 5 1.
  ASSERT_EQ(f.hidden.size(), 1u);
  EXPECT_NE(json_of(f).find("\"hidden\": [{\"x\": 10.0, \"y\": 2.0, \"w\": 20.0, \"h\": 20.0}]"),
            std::string::npos);
}

TEST(SvgWalk, ImagesAndTexts) {
  // Images and texts are listed even when display or opacity hides them. A width in percent gives
  // 0, and of several x values the first is used. The tspans inside a text add to its string in
  // document order without entries of their own, but a tspan, foreignObject or textPath directly
  // in a group gets one. The string stops at 40 characters: 10 letters and the first 30 digits.
  tavrel_cek::SvgFacts f = facts(
      doc("<image x=\"10\" y=\"20\" width=\"50%\" height=\"30\" display=\"none\"/>"
          // cos(90 degrees) is 6.1e-17, not 0: the far corner lands at (-20, 10.000000000000002).
          "<g transform=\"rotate(90)\"><image width=\"10\" height=\"20\"/></g>"
          "<text x=\"10 20 30\" y=\"5\" opacity=\"0\">ab<tspan>cd<tspan>ef</tspan>gh</tspan>ij"
          "<tspan>0123456789012345678901234567890123456789</tspan></text>"
          "<g transform=\"translate(1,2)\"><tspan>\xC3\xA9</tspan><foreignObject/>"
          "<textPath>p</textPath></g>"));
  const std::string json = json_of(f);
  // The slice needs images and texts to come right before filters in the record's key order.
  const size_t from = json.find("\"images\""), to = json.find("\"filters\"");
  EXPECT_EQ(
      json.substr(from, to - from),
      "\"images\": [{\"x\": 10.0, \"y\": 20.0, \"w\": 0.0, \"h\": 30.0}, {\"x\": -20.0, "
      "\"y\": 0.0, \"w\": 20.0, \"h\": 10.000000000000002}], \"texts\": [{\"x\": 10.0, \"y\": 5.0, "
      "\"text\": \"abcdefghij012345678901234567890123456789\"}, {\"x\": 1.0, \"y\": 2.0, "
      "\"text\": \"\\u00e9\"}, {\"x\": 1.0, \"y\": 2.0, \"text\": \"\"}, {\"x\": 1.0, \"y\": "
      "2.0, \"text\": \"p\"}], ");
  EXPECT_EQ(summary(f), "images=2 texts=4");
  // Unlike 50%, which gives 0, a number with two points is an error, and no record comes out.
  EXPECT_EQ(summary_of("<image width=\"1.2.3\"/>"), "ValueError: panjang \"1.2.3\" bukan angka");
  EXPECT_EQ(summary_of("<text y=\"1.2.3\">t</text>"), "ValueError: panjang \"1.2.3\" bukan angka");
}

// Non-finite numbers in the attributes the walk and the shapes read: each gives its value's
// result or its conversion error, never a crash.
TEST(SvgWalk, NonFiniteNumbers) {
  const std::string r = "<rect width=\"10\" height=\"10\" ";
  const std::string defs = "<defs><rect id=\"r\" width=\"10\" height=\"10\"/></defs>";
  // A comparison with NaN is false, so an opacity of nan is neither small enough to hide nor below
  // 0.999, and a stroke width of nan is not above 0. A rect is measured through path data, where
  // an infinite number cannot be read, so an infinite x leaves a shape without a subpath. An
  // infinite angle is an error, while an infinite scale or translation goes on as NaN.
  run({
      {"opacity nan is not hidden and not transparent", r + "opacity=\"nan\"/>", kSeen},
      {"opacity inf", r + "opacity=\"inf\"/>", kSeen},
      {"opacity -inf hides", r + "opacity=\"-Infinity\"/>", kSeen + " hidden=1"},
      {"fill-opacity nan", r + "fill-opacity=\"nan\"/>", kSeen},
      {"fill-opacity -inf", r + "fill-opacity=\"-inf\"/>", kSeen},
      {"stroke-opacity nan: the smaller of 1 and NaN is 1",
       r + "stroke=\"red\" stroke-opacity=\"nan\"/>", kSeen + " strokes=1"},
      {"stroke-width nan strokes nothing",
       r + "fill=\"none\" stroke=\"red\" stroke-width=\"nan\"/>", kSeen + " hidden=1"},
      {"stroke-width inf", r + "fill=\"none\" stroke=\"red\" stroke-width=\"inf\"/>",
       kSeen + " strokes=1"},
      {"a NaN matrix gives NaN points: no box comparison holds", r + "transform=\"scale(1e999)\"/>",
       "shapes=1 subpaths=1 anchors=5"},
      // Composed twice (in the transform list, then onto the given matrix), 0 times infinity
      // reaches every entry: all points are NaN.
      {"an infinite translation", r + "transform=\"translate(1e999)\"/>",
       "shapes=1 subpaths=1 anchors=5"},
      {"an infinite angle", r + "transform=\"rotate(1e999)\"/>",
       "ValueError: sudut rotate pada transform terlalu besar untuk dihitung"},
      {"an infinite skew", r + "transform=\"skewY(-1e999)\"/>",
       "ValueError: sudut skewY pada transform terlalu besar untuk dihitung"},
      {"an infinite rect corner ends the path data at once",
       "<rect x=\"1e999\" width=\"10\" height=\"10\"/>", "shapes=1"},
      {"an infinite rect width: each h takes no number and the v takes its place",
       "<rect width=\"1e999\" height=\"10\"/>", "shapes=1 subpaths=1 anchors=2 specks=1"},
      {"a rect width nan is no length", "<rect width=\"nan\" height=\"10\"/>",
       "shapes=1 subpaths=1 anchors=1 stray=1"},
      {"an infinite radius", "<circle r=\"1e999\"/>", "shapes=1"},
      {"a radius that is no length", "<circle r=\"nan\"/>",
       "ValueError: pusat atau jari-jari lingkaran (circle) tidak terbaca: r=\"nan\""},
      {"use x nan is no length", defs + "<use href=\"#r\" x=\"nan\"/>", kSeen + " uses=1"},
      {"image and text positions", "<image x=\"-1e999\" width=\"inf\"/><text y=\"1e999\">t</text>",
       "images=1 texts=1"},
  });
  // Every such value on every attribute that is read, on every kind of element.
  const char* values[] = {"nan", "-nan", "inf", "-inf", "1e999", "-1e999", "1e-999", "1e308"};
  const char* names[] = {
      "x",           "y",  "width", "height", "r",  "rx",      "ry",           "cx",
      "cy",          "x1", "y1",    "x2",     "y2", "opacity", "fill-opacity", "stroke-opacity",
      "stroke-width"};
  const char* kinds[] = {"rect", "circle", "ellipse", "line", "image", "text", "use", "g"};
  for (const char* v : values) {
    for (const char* kind : kinds) {
      // The href gives a use a target to visit, and the stroke makes the stroke width and stroke
      // opacity matter.
      std::string el = std::string("<") + kind + " href=\"#r\" stroke=\"red\"";
      for (const char* n : names) el += std::string(" ") + n + "=\"" + v + "\"";
      el += std::string(" transform=\"matrix(") + v + " 1 1 " + v + " " + v + " 0)\"";
      el += std::string(" points=\"0,") + v + " " + v + ",1 5,5\" d=\"M0 0L" + v + " " + v + "\"/>";
      // The first blank ends the tag name, so everything from there on, with the closing slash, is
      // reused behind polygon. That second element reads the points, which the listed kinds do
      // not.
      std::string got = summary_of(defs + el + "<polygon" + el.substr(el.find(' ')));
      // Accepted are a summary without an error and two conversion errors: an unreadable centre or
      // radius, and an unreadable rect position. Another error, such as one for the matrix, fails
      // the case.
      EXPECT_TRUE(got.find("Error:") == std::string::npos ||
                  got.starts_with("ValueError: pusat atau jari-jari ") ||
                  got.starts_with("ValueError: posisi persegi panjang "))
          << kind << " " << v << ": " << got;
    }
  }
}
