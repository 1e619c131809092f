// The document and artboard rules: root check, viewBox, width and height, refusals, rounding.
#include <gtest/gtest.h>

#include <string>

#include "measure_util.hpp"

using namespace svg_measure_test;

namespace {

std::string artboard_of(const std::string& bytes) {
  try {
    support::json::Value v = tavrel_cek::to_json(facts(bytes));
    return support::json::dump(*v.find("artboard"));
  } catch (const support::Error& e) {
    return e.kind() + ": " + e.what();
  }
}

std::string artboard(const char* x, const char* y, const char* w, const char* h, const char* px_w,
                     const char* px_h, const char* mp, bool zero) {
  return std::string("{\"x\": ") + x + ", \"y\": " + y + ", \"w\": " + w + ", \"h\": " + h +
         ", \"px_w\": " + px_w + ", \"px_h\": " + px_h + ", \"mp\": " + mp +
         ", \"origin_zero\": " + (zero ? "true" : "false") + "}";
}

const std::string kNoSize =
    "ValueError: ukuran artboard tidak terbaca (tidak ada viewBox, width atau height)";

// The digits of the double nearest to 1e300.
const char* const kE300 =
    "10000000000000000525047602552044202487044685811081591549158541155118024579889081"
    "95786371375080447864043704443832883878176942523235360430575644792184786706982848"
    "38720092657580373783023379478809005936895323497079994508111903896764088007465274"
    "2780142494579258788820056842838115669472196386865459400540160";

struct ArtboardCase {
  const char* root_attrs;
  std::string want;
};

}  // namespace

TEST(SvgArtboard, FromViewBoxWidthAndHeight) {
  const std::string plain = artboard("0.0", "0.0", "100.0", "50.0", "100", "50", "0.01", true);
  const ArtboardCase cases[] = {
      {"viewBox=\"0 0 100 50\"", plain},
      {"viewBox=\"0,0,100,50\"", plain},
      {"viewBox=\"  0 0 100 50 \"", plain},
      {"viewBox=\"0, 0 ,100 ,50\"", plain},
      {"viewBox=\",0 0 100 50,\"", plain},
      {"viewBox=\"0&#xA0;0\t100\n50\"", plain},  // any white space, no-break space too
      {"viewBox=\"10 20 100 50\" width=\"2in\" height=\"1in\"",
       artboard("10.0", "20.0", "100.0", "50.0", "192", "96", "0.02", false)},
      // An unusable viewBox is ignored whole, its origin too.
      {"viewBox=\"5 5 100\" width=\"200\" height=\"100\"",
       artboard("0.0", "0.0", "200.0", "100.0", "200", "100", "0.02", true)},
      {"viewBox=\"5 5 0 50\" width=\"200\" height=\"100\"",
       artboard("0.0", "0.0", "200.0", "100.0", "200", "100", "0.02", true)},
      {"viewBox=\"5 5 -100 50\" width=\"200\" height=\"100\"",
       artboard("0.0", "0.0", "200.0", "100.0", "200", "100", "0.02", true)},
      {"viewBox=\"5 5 nan 50\" width=\"200\" height=\"100\"",
       artboard("0.0", "0.0", "200.0", "100.0", "200", "100", "0.02", true)},
      {"viewBox=\"5 5 100 50\" width=\"0\"",
       artboard("5.0", "5.0", "100.0", "50.0", "100", "50", "0.01", false)},
      {"viewBox=\"0 0 10 10\" width=\"100.5\" height=\"101.5\"",
       artboard("0.0", "0.0", "10.0", "10.0", "100", "102", "0.01", true)},
      {"viewBox=\"0.0000005 -0.0000005 10 10\"",
       artboard("5e-07", "-5e-07", "10.0", "10.0", "10", "10", "0.0", true)},
      {"viewBox=\"0.000001 0 10 10\"",
       artboard("1e-06", "0.0", "10.0", "10.0", "10", "10", "0.0", false)},
      // 1000 x 125 pixels is 0.125 megapixels, an exact tie: to the even digit.
      {"width=\"1000\" height=\"125\"",
       artboard("0.0", "0.0", "1000.0", "125.0", "1000", "125", "0.12", true)},
      {"width=\"10mm\" height=\"72pt\"",
       artboard("0.0", "0.0", "37.795275590551185", "96.0", "38", "96", "0.0", true)},
      // A negative size without a viewBox is taken as it is.
      {"width=\"-100\" height=\"50\"",
       artboard("0.0", "0.0", "-100.0", "50.0", "-100", "50", "-0.01", true)},
      // Whole pixels beyond any integer type are written out in full; the megapixels overflow.
      {"viewBox=\"0 0 100 50\" width=\"1e300\" height=\"1e300\"",
       artboard("0.0", "0.0", "100.0", "50.0", kE300, kE300, "null", true)},
  };
  for (const ArtboardCase& c : cases)
    EXPECT_EQ(artboard_of(doc("", c.root_attrs)), c.want) << c.root_attrs;
}

TEST(SvgArtboard, RefusalsAndConversionErrors) {
  const ArtboardCase cases[] = {
      {"", kNoSize},
      {"width=\"100%\" height=\"100\"", kNoSize},
      {"width=\"100\"", kNoSize},
      {"width=\"0\" height=\"100\"", kNoSize},
      {"width=\"big\" height=\"100\"", kNoSize},
      {"viewbox=\"0 0 100 100\"", kNoSize},  // attribute names match exactly
      {"viewBox=\"0 0 100 0\"", kNoSize},
      // The viewBox is read before the sizes, and its numbers before anything is refused.
      {"viewBox=\"0 0 a 100\"", "ValueError: viewBox berisi \"a\" yang bukan angka"},
      {"viewBox=\"0 0 1.2.3 100\" width=\"1.5.5\"",
       "ValueError: viewBox berisi \"1.2.3\" yang bukan angka"},
      {"width=\"1.2.3\" height=\"10\"", "ValueError: panjang \"1.2.3\" bukan angka"},
      {"viewBox=\"0 0 100 100\" width=\"-100\" height=\"50\"",
       "ValueError: skala artboard tidak bisa dihitung: salah satu dari width dan height negatif"},
      {"viewBox=\"0 0 1e999 100\"", "OverflowError: ukuran artboard terlalu besar untuk dihitung"},
      {"viewBox=\"0 0 inf 100\" height=\"5\"",
       "OverflowError: ukuran artboard terlalu besar untuk dihitung"},
      {"width=\"1e999\" height=\"10\"",
       "OverflowError: ukuran artboard terlalu besar untuk dihitung"},
      // An infinite viewBox size is taken; JSON writes it as null.
      {"viewBox=\"0 0 Infinity 100\" width=\"10\" height=\"10\"",
       artboard("0.0", "0.0", "null", "100.0", "10", "10", "0.0", true)},
  };
  for (const ArtboardCase& c : cases)
    EXPECT_EQ(artboard_of(doc("", c.root_attrs)), c.want) << c.root_attrs;
}

TEST(SvgDocument, RootAndParserErrors) {
  EXPECT_EQ(
      error_of("<html xmlns=\"http://www.w3.org/1999/xhtml\"><svg viewBox=\"0 0 1 1\"/></html>"),
      "ValueError: bukan file SVG");
  EXPECT_EQ(error_of("<svgx viewBox=\"0 0 1 1\"/>"), "ValueError: bukan file SVG");
  EXPECT_EQ(error_of(""), "ParseError: no element found: line 1, column 0");
  EXPECT_EQ(error_of("<svg viewBox=\"0 0 1 1\"><g></svg>"),
            "ParseError: mismatched tag: line 1, column 28");
  EXPECT_EQ(error_of("<svg <"), "ParseError: not well-formed (invalid token): line 1, column 5");
  // The namespace of the root does not matter.
  auto without_bytes = [](const std::string& bytes) {
    tavrel_cek::SvgFacts f = facts(bytes);
    f.bytes = 0;
    return json_of(f);
  };
  const std::string in_svg_ns = without_bytes(doc("<rect width=\"10\" height=\"10\"/>"));
  EXPECT_NE(in_svg_ns.find("\"shapes\": 1,"), std::string::npos);
  EXPECT_EQ(without_bytes("<svg viewBox=\"0 0 100 100\"><rect width=\"10\" height=\"10\"/></svg>"),
            in_svg_ns);
  EXPECT_EQ(without_bytes("<x:svg xmlns:x=\"urn:x\" viewBox=\"0 0 100 100\"><x:rect width=\"10\" "
                          "height=\"10\"/></x:svg>"),
            in_svg_ns);
}

TEST(SvgDocument, StyleSheetsIdsAndGradients) {
  // Rules of un-namespaced style elements come after those of SVG style elements, whatever their
  // places; a style element of another namespace is not read; an empty one adds nothing.
  tavrel_cek::SvgFacts f =
      facts(doc("<style xmlns=\"\">line { fill: none }</style>"
                "<style>line { fill: red; stroke: blue } .k { opacity: 0.5 }</style>"
                "<x:style xmlns:x=\"urn:x\">line { stroke: none }</x:style><style/>"
                "<line class=\"k\" x2=\"10\"/>"));
  EXPECT_EQ(f.open_stroked, 1);  // not filled: the un-namespaced rule came last
  EXPECT_EQ(f.open_filled.size(), 0u);
  EXPECT_EQ(f.strokes, 1);
  EXPECT_EQ(f.transparency, 1);
  EXPECT_EQ(f.hidden.size(), 0u);

  // The later of two equal ids wins; an empty id names nothing.
  f =
      facts(doc("<defs><rect id=\"a\" width=\"10\" height=\"10\"/><circle id=\"a\" r=\"5\"/>"
                "<rect id=\"\" width=\"1\" height=\"1\"/></defs>"
                "<use href=\"#a\"/><use href=\"#\"/><use href=\"\"/>"));
  EXPECT_EQ(f.uses, 3);
  EXPECT_EQ(f.shapes, 1);
  EXPECT_EQ(f.anchors, 4);  // the circle's four arcs, closed

  f =
      facts(doc("<defs><linearGradient/><g><radialGradient/></g></defs><lineargradient/>"
                "<x:meshgradient xmlns:x=\"urn:x\"/><radialGradient/>"));
  EXPECT_EQ(f.gradients, 4);
}
