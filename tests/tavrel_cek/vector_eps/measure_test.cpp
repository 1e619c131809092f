/*
 * Checks what the EPS measurer reads from a file: header, creator, versions, fonts, bounding box
 * and embedded raster markers. Most tests build the bytes by hand and pass them to
 * measure_bytes(), comparing single facts, the whole record as JSON, or the error text. Comments
 * are looked for in a limited head of the PostScript section, while raster markers are counted
 * over a larger body, and several tests place text right at those limits. Later tests cut the same
 * bytes into pieces or write them to disk and expect the same outcome. The last one runs shared
 * sample files.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "common/acceptance.hpp"
#include "support/errors.hpp"
#include "support/files.hpp"
#include "support/json.hpp"
#include "tavrel_cek/facts.hpp"
#include "tavrel_cek/vector_eps.hpp"

namespace fs = std::filesystem;
using tavrel_cek::EpsFacts;
using tavrel_cek::vector_eps::measure;
using tavrel_cek::vector_eps::detail::bbox;
using tavrel_cek::vector_eps::detail::measure_bytes;

namespace {

std::string json_of(const EpsFacts& f) {
  return support::json::dump(tavrel_cek::to_json(f));
}
// Takes the bytes of a document and not a path. An error from measuring passes through, so callers
// that expect one use error_of() or catch it themselves.
std::string json_of(const std::string& bytes) {
  return json_of(measure_bytes(bytes));
}

// "Kind: message" of what measuring the bytes throws, or "" when it does not throw.
std::string error_of(const std::string& bytes) {
  try {
    measure_bytes(bytes);
  } catch (const support::Error& e) {
    return e.kind() + ": " + e.what();
  }
  return "";
}

// Writes the low byte first: 40 becomes 28 00 00 00 in hexadecimal. The shift and mask work on the
// unsigned value, so the result does not depend on the byte order of the machine.
std::string le32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// A DOS EPS binary header whose PostScript section starts at offset.
std::string dos_header(std::uint32_t offset) {
  // The parts add up to 4 + 4 + 4 + 18 = 30 bytes, so an offset of 30 points right behind the
  // header. Only the offset is set; the length field and the rest stay zero.
  return std::string("\xC5\xD0\xD3\xC6", 4) + le32(offset) + le32(0) + std::string(18, '\0');
}

// Ends with a line feed so that whatever a test appends starts at the beginning of a line, where
// the comments have to be to count.
constexpr const char* kPs = "%!PS-Adobe-3.0 EPSF-3.0\n";

}  // namespace

// Several sources meet in one record. The creator line gives 24 and the creator version comment
// 25, each in its own field. Fonts from both comments are merged, sorted and freed of duplicates.
// The high-resolution box wins, and its height of 50.25 is rounded to 50.2. Its area, 100.5 x
// 50.25 = 5050.125, is about 0.005 million and rounds to 0.01. The image object inside the
// thumbnail is not counted, which leaves two rasters.
TEST(EpsMeasure, WholeRecordOfAnIllustratorFile) {
  std::string eps = std::string(kPs) +
                    "%%Creator: Adobe Illustrator(R) 24.0\n"
                    "%AI8_CreatorVersion: 25.1.0\n"
                    "%%BoundingBox: 0 0 101 51\n"
                    "%%HiResBoundingBox: 0 0 100.5 50.25\n"
                    "%%DocumentNeededResources: font Helvetica\n"
                    "%%+ font Times-Roman\n"
                    "%%DocumentFonts: Helvetica Courier\n"
                    "%AI7_Thumbnail: 16 16 8\n%%BeginObject: image\n%AI7_EndThumbnail\n"
                    "%AI5_BeginRaster\n%%BeginObject:image\n%%EOF\n";
  EXPECT_EQ(json_of(eps),
            "{\"kind\": \"eps\", \"format\": \"EPS\", \"bytes\": " + std::to_string(eps.size()) +
                ", \"header\": \"%!PS-Adobe-3.0 EPSF-3.0\", \"creator\": \"Adobe Illustrator(R) "
                "24.0\", \"illustrator\": 24, \"illustrator_app\": 25, \"fonts\": [\"Courier\", "
                "\"Helvetica\", \"Times-Roman\"], \"rasters\": 2, \"artwork\": {\"w\": 100.5, "
                "\"h\": 50.2, \"mp\": 0.01}}");
}

// Absent facts differ in form: the creator is an empty string, the fonts are an empty list, and
// the versions and artwork are null.
TEST(EpsMeasure, WholeRecordOfAFileWithoutComments) {
  std::string eps = "%!PS-Adobe-2.0\nnewpath 0 0 moveto\n";
  EXPECT_EQ(json_of(eps),
            "{\"kind\": \"eps\", \"format\": \"EPS\", \"bytes\": 34, \"header\": "
            "\"%!PS-Adobe-2.0\", \"creator\": \"\", \"illustrator\": null, \"illustrator_app\": "
            "null, \"fonts\": [], \"rasters\": 0, \"artwork\": null}");
}

// The first line ends not only at a line feed or carriage return but also at a form feed, 0x1D or
// 0x85. Blanks at its end are dropped, and bytes above 0x7F are read as Latin-1, so 0xE9 comes out
// as C3 A9. The bare "%!PS-Adobe" is already enough to be accepted.
TEST(EpsMeasure, HeaderIsTheFirstLineStripped) {
  struct Case {
    std::string text, header;
  } cases[] = {
      {"%!PS-Adobe-3.0 EPSF-3.0\n%%EOF\n", "%!PS-Adobe-3.0 EPSF-3.0"},
      {"%!PS-Adobe-3.0 EPSF-3.0\r\n%%EOF\r\n", "%!PS-Adobe-3.0 EPSF-3.0"},
      {"%!PS-Adobe-3.0 EPSF-3.0\rrest", "%!PS-Adobe-3.0 EPSF-3.0"},
      {"%!PS-Adobe-3.0 \t\x1F\xA0\fnext", "%!PS-Adobe-3.0"},  // 0x1F and 0xA0 are blanks
      {"%!PS-Adobe-3.0\x85next", "%!PS-Adobe-3.0"},
      {"%!PS-Adobe-3.0\x1Dnext", "%!PS-Adobe-3.0"},
      {"%!PS-Adobe-3.0 \xE9t\xE9", "%!PS-Adobe-3.0 \xC3\xA9t\xC3\xA9"},  // Latin-1 to UTF-8
      {"%!PS-Adobe", "%!PS-Adobe"},
  };
  for (const auto& c : cases) EXPECT_EQ(measure_bytes(c.text).header, c.header) << c.text;
}

TEST(EpsMeasure, RefusesWhatIsNotPostScript) {
  // The explicit size keeps the zero bytes inside the literal; without it the string would stop at
  // the first of them.
  std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  std::vector<std::string> cases = {
      "",
      "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n",
      png,
      "%!ps-adobe-3.0\n",  // letter case as written
      " %!PS-Adobe-3.0\n",
      dos_header(1000) + "%!PS-Adobe-3.0\n",   // offset past the end
      dos_header(40) + "%!PS-Adobe-3.0\n",     // offset beside the section
      std::string("\xC5\xD0\xD3\xC6\x01", 5),  // a header cut short
      std::string("\xC5\xD0\xD3\xC6\xFF\xFF\xFF\xFF", 8),
  };
  // Each refusal gives the same message, whether the text is wrong, empty or cut short, or the
  // header points elsewhere. With offset 40 the section is looked for ten bytes too late, at
  // "-3.0", although a valid one starts at 30. An offset of 0xFFFFFFFF must also end in this error
  // and not in a read outside the data.
  for (const auto& c : cases) EXPECT_EQ(error_of(c), "ValueError: bukan file EPS") << c;
}

TEST(EpsMeasure, DosEpsReadsCommentsFromTheSectionAndMarkersFromTheWholeFile) {
  // Preview bytes before the section hold a marker and a fake comment; the section is short and
  // the head runs on past its end into what follows.
  std::string preview = "\n%%Creator: preview\n%AI5_BeginRaster\n";
  std::string section = std::string(kPs) + "%%Creator: Adobe Illustrator(R) 10.0\n";
  std::string after = "%%BoundingBox: 0 0 10 20\n%AI5_BeginRaster\n";
  // Built only for its size. The header has the same length whatever offset it holds, so the real
  // offset can be worked out from it before the final header is made.
  std::string head = dos_header(0);
  std::uint32_t offset = static_cast<std::uint32_t>(head.size() + preview.size());
  std::string file = dos_header(offset) + preview + section + after;
  EpsFacts f = measure_bytes(file);
  EXPECT_EQ(f.bytes, static_cast<std::int64_t>(file.size()));
  EXPECT_EQ(f.header, "%!PS-Adobe-3.0 EPSF-3.0");
  EXPECT_EQ(f.creator, "Adobe Illustrator(R) 10.0");
  ASSERT_TRUE(f.artwork);
  // The box stands after the section, so this height shows that the head is not cut where the
  // section ends.
  EXPECT_EQ(f.artwork->h, 20.0);
  // One marker lies in the preview ahead of the section and one after it. Both count, although the
  // creator line in that same preview is ignored.
  EXPECT_EQ(f.rasters, 2);
}

TEST(EpsMeasure, DosEpsHeadIs262144CharactersFromTheOffset) {
  // A comment past the file's first 262,144 bytes but within 262,144 of the section's start.
  auto file_with_comment_at = [](size_t pos) {
    std::string file = dos_header(30) + kPs;
    // Filling up to pos - 1 leaves room for the line feed, so the comment itself starts exactly at
    // pos.
    file.resize(pos - 1, ' ');
    return file + "\n%%BoundingBox: 0 0 1 1\n";
  };
  EXPECT_TRUE(measure_bytes(file_with_comment_at(262144 - 10)).artwork);
  // Cut by the head's end: only three of its numbers are in the head.
  EXPECT_FALSE(measure_bytes(file_with_comment_at(30 + 262144 - 20)).artwork);
}

TEST(EpsMeasure, CommentsAreReadFromTheHeadOnly) {
  // Both comments defer their value to the end of the file, but they are treated differently: a
  // box without numbers is passed over in favour of a later one, while the font list stays empty.
  std::string eps = std::string(kPs) + "%%BoundingBox: (atend)\n%%DocumentFonts: (atend)\n";
  std::string trailer = "%%BoundingBox: 0 0 300 400\n%%DocumentFonts: Helvetica\n";
  std::string within = eps + std::string(1000, ' ') + "\n" + trailer;
  // The padding alone is as long as the head, which pushes the whole trailer out of reach.
  std::string beyond = eps + std::string(262144, ' ') + "\n" + trailer;
  EpsFacts a = measure_bytes(within);
  ASSERT_TRUE(a.artwork);
  EXPECT_EQ(a.artwork->w, 300.0);
  EXPECT_TRUE(a.fonts.empty());  // the first document-fonts comment governs
  EXPECT_FALSE(measure_bytes(beyond).artwork);
}

TEST(EpsMeasure, BodyIsTheWholeFileOnlyBelow150MiB) {
  // 150 x 1024 x 1024 bytes. The limit itself is already outside, so the test measures that size
  // and one byte less.
  constexpr size_t kLimit = 157286400;
  auto file_of = [](size_t size) {
    std::string s = std::string(kPs) + "%AI5_BeginRaster\n";
    // Leaves 20 bytes for the second marker: 17 for its line and 3 of padding. It therefore sits
    // at the very end of the file, far from the head, and is counted only when the whole file is
    // read.
    s.resize(size - 20, ' ');
    s += "%AI5_BeginRaster\n";
    s.resize(size, ' ');
    return s;
  };
  EXPECT_EQ(measure_bytes(file_of(kLimit)).rasters, 1);
  EXPECT_EQ(measure_bytes(file_of(kLimit - 1)).rasters, 2);
}

// The version is the first run of digits directly after "Adobe Illustrator(R)" and optional
// blanks. In the line with CS6 the first mention has no digits there, so the second one supplies
// 16. Without "(R)" there is no version. Versions are kept as digits, which lets a 30-digit number
// through unchanged, with leading zeros dropped. The first creator comment at the start of a line
// wins, and its text may begin on the following line.
TEST(EpsMeasure, CreatorAndIllustratorVersion) {
  struct Case {
    std::string comments;
    std::string creator;
    std::string illustrator;  // "" for none
  } cases[] = {
      {"%%Creator: Adobe Illustrator(R) 24.0\n", "Adobe Illustrator(R) 24.0", "24"},
      {"%%Creator: Adobe Illustrator(R) 8.0\n", "Adobe Illustrator(R) 8.0", "8"},
      {"%%Creator:Adobe Illustrator(R)10\n", "Adobe Illustrator(R)10", "10"},
      {"%%Creator: Adobe Illustrator(R) CS6 and Adobe Illustrator(R) 16\n",
       "Adobe Illustrator(R) CS6 and Adobe Illustrator(R) 16", "16"},
      {"%%Creator: Adobe Illustrator(R) 000024.0\n", "Adobe Illustrator(R) 000024.0", "24"},
      {"%%Creator: Adobe Illustrator(R) 123456789012345678901234567890\n",
       "Adobe Illustrator(R) 123456789012345678901234567890", "123456789012345678901234567890"},
      {"%%Creator: Adobe Illustrator 24\n", "Adobe Illustrator 24", ""},
      {"%%Creator: cairo 1.16.0 (https://cairographics.org)\r\n",
       "cairo 1.16.0 (https://cairographics.org)", ""},
      {"%%Title: x\n", "", ""},
      {"%%Creator:\n  Adobe Illustrator(R) 8.0 below\n", "Adobe Illustrator(R) 8.0 below", "8"},
      {"%%Creator:   \n\n", "", ""},
      {"%%Creator: first\n%%Creator: second\n", "first", ""},
      {" %%Creator: indented\n", "", ""},
      {"x%%Creator: mid-line\n%%Creator: real\n", "real", ""},
      {"%%Creator: \xA9 Studio\n", "\xC2\xA9 Studio", ""},
  };
  for (const auto& c : cases) {
    EpsFacts f = measure_bytes(std::string(kPs) + c.comments);
    EXPECT_EQ(f.creator, c.creator) << c.comments;
    // An absent version is shown as an empty string, so a table row can stand for both cases.
    EXPECT_EQ(f.illustrator ? f.illustrator->digits : "", c.illustrator) << c.comments;
  }
}

// 18446744073709551616 is 2 to the power 64, one more than an unsigned 64-bit integer can hold.
// The digits must reach the JSON unquoted and complete, without passing through a number type that
// would wrap or round them.
TEST(EpsMeasure, HugeVersionIsWrittenAsItsDigits) {
  std::string eps = std::string(kPs) +
                    "%%Creator: Adobe Illustrator(R) 0099999999999999999999999\n" +
                    "%AI8_CreatorVersion: 18446744073709551616\n";
  std::string j = json_of(eps);
  // The comma at the end of the searched text makes sure no further digits follow.
  EXPECT_NE(j.find("\"illustrator\": 99999999999999999999999, "), std::string::npos) << j;
  EXPECT_NE(j.find("\"illustrator_app\": 18446744073709551616, "), std::string::npos) << j;
}

// A comment without digits is passed over and the next one is tried, as with "x" followed by 17.
// Only the leading number counts, so 16.0.0 gives 16, and text in front of the comment on its line
// disqualifies it.
TEST(EpsMeasure, CreatorVersionComment) {
  struct Case {
    std::string comments, app;
  } cases[] = {
      {"%AI8_CreatorVersion: 25\n", "25"},
      {"%AI8_CreatorVersion:16.0.0\n", "16"},
      {"%AI8_CreatorVersion: x\n%AI8_CreatorVersion: 17\n", "17"},
      {"%AI8_CreatorVersion:\n19\n", "19"},  // the blanks may run over the line end
      {"x %AI8_CreatorVersion: 25\n", ""},
      {"%AI8_CreatorVersion: \n", ""},
  };
  for (const auto& c : cases) {
    EpsFacts f = measure_bytes(std::string(kPs) + c.comments);
    EXPECT_EQ(f.illustrator_app ? f.illustrator_app->digits : "", c.app) << c.comments;
  }
}

// A comment counts only after a line feed, so with bare carriage returns the creator, box,
// versions and fonts are not found. The header still ends at the first carriage return, and the
// raster marker is counted because it may stand anywhere in a line.
TEST(EpsMeasure, LinesEndingWithCarriageReturnsOnlyHideTheComments) {
  std::string eps =
      "%!PS-Adobe-3.0 EPSF-3.0\r%%Creator: Adobe Illustrator(R) 8.0\r%%BoundingBox: 0 0 10 10\r"
      "%AI8_CreatorVersion: 8\r%%DocumentFonts: Helvetica\r%AI5_BeginRaster\r";
  EXPECT_EQ(json_of(eps),
            "{\"kind\": \"eps\", \"format\": \"EPS\", \"bytes\": " + std::to_string(eps.size()) +
                ", \"header\": \"%!PS-Adobe-3.0 EPSF-3.0\", \"creator\": \"\", "
                "\"illustrator\": null, \"illustrator_app\": null, \"fonts\": [], "
                "\"rasters\": 1, \"artwork\": null}");
}

TEST(EpsMeasure, BoundingBoxComments) {
  struct Case {
    std::string comments;
    std::string artwork;  // JSON of the record
  } cases[] = {
      {"%%BoundingBox: 0 0 612 792\n", "{\"w\": 612.0, \"h\": 792.0, \"mp\": 0.48}"},
      {"%%HiResBoundingBox: 0 0 100.5 50.25\n%%BoundingBox: 0 0 101 51\n",
       "{\"w\": 100.5, \"h\": 50.2, \"mp\": 0.01}"},
      {"%%HiResBoundingBox: (atend)\n%%BoundingBox: 0 0 101 51\n",
       "{\"w\": 101.0, \"h\": 51.0, \"mp\": 0.01}"},
      {"%%BoundingBox: (atend)\n%%BoundingBox: 10 20 110 220\n",
       "{\"w\": 100.0, \"h\": 200.0, \"mp\": 0.02}"},
      {"%%BoundingBox: 5 5 5 5\n", "{\"w\": 0.0, \"h\": 0.0, \"mp\": 0.0}"},
      {"%%BoundingBox: 10 10 0 5\n", "{\"w\": -10.0, \"h\": -5.0, \"mp\": 0.0}"},
      {"%%BoundingBox: -.5 1. .25 -0\n", "{\"w\": 0.8, \"h\": -1.0, \"mp\": -0.0}"},
      {"%%BoundingBox:\n0\t0\r\n2000 3000\n", "{\"w\": 2000.0, \"h\": 3000.0, \"mp\": 6.0}"},
      {"%%BoundingBox: 0 0 10\n", "null"},
      {"%%BoundingBox: 0 0 10 1e3\n", "{\"w\": 10.0, \"h\": 1.0, \"mp\": 0.0}"},
      {"%%BoundingBox 0 0 10 10\n", "null"},
      {" %%BoundingBox: 0 0 10 10\n", "null"},
      {"%%boundingbox: 0 0 10 10\n", "null"},
  };
  for (const auto& c : cases) {
    std::string j = json_of(std::string(kPs) + c.comments);
    std::string tail = "\"artwork\": " + c.artwork + "}";
    // The artwork is the last field of the record, so only the tail is compared. Taking the
    // smaller length keeps the subtraction from wrapping around when the record is shorter than
    // the expected tail.
    EXPECT_EQ(j.substr(j.size() - std::min(j.size(), tail.size())), tail) << c.comments;
  }
}

// An item made of digits, dots and minus signs is first taken as a whole and then converted, so
// "1-2" is an error and not two numbers. A bad high-resolution box fails at once, even with a good
// plain box after it, and the message names the comment concerned. Quoted text is cut to 40
// characters and an ellipsis, as the row with 50 dashes shows.
TEST(EpsMeasure, BoundingBoxItemThatIsNotANumberFails) {
  struct Case {
    std::string comment, error;
  } cases[] = {
      {"%%BoundingBox: - 0 10 10\n", "ValueError: BoundingBox berisi \"-\" yang bukan angka"},
      {"%%BoundingBox: 0 0 1.2.3 10\n",
       "ValueError: BoundingBox berisi \"1.2.3\" yang bukan angka"},
      {"%%BoundingBox: 0 0 10 .\n", "ValueError: BoundingBox berisi \".\" yang bukan angka"},
      {"%%BoundingBox: 0 0 10 1-2\n", "ValueError: BoundingBox berisi \"1-2\" yang bukan angka"},
      {"%%HiResBoundingBox: --1 0 10 10\n%%BoundingBox: 0 0 10 10\n",
       "ValueError: HiResBoundingBox berisi \"--1\" yang bukan angka"},
      {"%%BoundingBox: 0 0 10 " + std::string(50, '-') + "\n",
       "ValueError: BoundingBox berisi \"" + std::string(40, '-') + "\u2026\" yang bukan angka"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(std::string(kPs) + c.comment), c.error);
}

// Numbers that do not fit are no error: 400 nines become negative infinity here, and a 1 after 400
// zeros behind the point becomes 0. This calls bbox() directly to see the raw corners before any
// size is worked out.
TEST(EpsMeasure, BoundingBoxNumbersBeyondTheRangeOfADouble) {
  auto box =
      bbox("%%BoundingBox: -" + std::string(400, '9') + " 0." + std::string(400, '0') + "1 0 0\n",
           "BoundingBox");
  ASSERT_TRUE(box);
  EXPECT_EQ((*box)[0], -std::numeric_limits<double>::infinity());
  EXPECT_EQ((*box)[1], 0.0);
}

// The two font comments follow different rules. In the needed resources only the word after a
// lower-case "font" is taken, and "%%+" lines continue the list until some other line comes;
// "Myfont Zapf" still gives Zapf because the match may begin inside a word. In the document fonts
// every word is a name, "(atend)" gives none, and "%%+" lines are ignored.
TEST(EpsMeasure, Fonts) {
  struct Case {
    std::string comments;
    // Expected in byte order without duplicates: capitals come before small letters, and names
    // starting with a non-ASCII letter come last.
    std::vector<std::string> fonts;
  } cases[] = {
      {"%%DocumentNeededResources: font Helvetica\n%%+ font Times-Roman\n"
       "%%DocumentFonts: Helvetica Courier\n",
       {"Courier", "Helvetica", "Times-Roman"}},
      {"%%DocumentNeededResources: procset Adobe_packedarray 2.0 0\n%%+ font Arial font\tBold\n"
       "%%+ Myfont Zapf\nnot a continuation font Lost\n",
       {"Arial", "Bold", "Zapf"}},
      {"%%DocumentNeededResources: Font Arial FONT Bold\n", {}},
      {"%%DocumentFonts: (atend)\n%%Trailer\n%%DocumentFonts: Helvetica\n", {}},
      {"%%DocumentFonts: arial Arial Arial \xC9mile Zeta\r\n%%+ Continued\n",
       {"Arial", "Zeta", "arial", "\xC3\x89mile"}},
      {"%%DocumentFonts: Helvetica\n%%DocumentFonts: Courier\n", {"Helvetica"}},
      // An empty comment or a "font" that ends a line names nothing from the next line.
      {"%%DocumentFonts:\nshowpage\n", {}},
      {"%%DocumentFonts:   \r\n%%BoundingBox: 0 0 1 1\n", {}},
      {"%%DocumentNeededResources: font\n%%+ font Times-Roman\n", {"Times-Roman"}},
      {"%%DocumentNeededResources: font \r\n%%+ procset x\n", {}},
      {"%%DocumentNeededResources:\n%%+ font Courier\n", {"Courier"}},
      // The first comment with something after its colon counts: an empty one is passed over,
      // one of blanks only is not.
      {"%%DocumentFonts:\n%%EndComments\n%%DocumentFonts: LMRoman10-Regular\n",
       {"LMRoman10-Regular"}},
      {"%%DocumentFonts:\n%%DocumentFonts:\n%%DocumentFonts: A B\n%%DocumentFonts: C\n",
       {"A", "B"}},
      {"%%DocumentFonts: \n%%DocumentFonts: Courier\n", {}},
      {"%%DocumentFonts:\r\n%%DocumentFonts: Courier\r\n", {}},
      {"%%DocumentFonts:\n%%DocumentFonts: (atend)\n%%DocumentFonts: Courier\n", {}},
      {"%%DocumentFonts:", {}},
      {"%%DocumentNeededResources:\n%%EndComments\n%%DocumentNeededResources: font Symbol\n",
       {"Symbol"}},
      {"%%DocumentNeededResources:\n%%DocumentNeededResources:\n%%+ font Courier\n"
       "%%DocumentNeededResources: font Symbol\n",
       {"Courier"}},
      {"%%DocumentNeededResources: \n%%DocumentNeededResources: font Symbol\n", {}},
      {"%%DocumentNeededResources:\n%%DocumentFonts:\n%%DocumentNeededResources: font A\n"
       "%%DocumentFonts: B\n",
       {"A", "B"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(measure_bytes(std::string(kPs) + c.comments).fonts, c.fonts) << c.comments;
}

// Markers are matched as plain text, without word limits: "imagery" counts, and two markers may
// touch. Letter case matters, and the image object allows at most one blank after its colon.
// Thumbnail blocks are taken out before counting, and a marker formed by joining the text on
// either side counts as well.
TEST(EpsMeasure, RasterMarkersOutsideThumbnails) {
  struct Case {
    std::string body;
    std::int64_t rasters;
  } cases[] = {
      {"%AI5_BeginRaster\n%AI7_Thumbnail: 1 1 8\n%AI5_BeginRaster\n%AI7_EndThumbnail\n", 1},
      {"%%BeginObject:image\n%%BeginObject: image\n%%BeginObject:  image\n", 2},
      {"x%AI5_BeginRaster%AI5_BeginRaster y %%BeginObject: imagery\n", 3},
      {"%ai5_beginraster\n%%BeginObject: Image\n", 0},
      // Shortest blocks; a start without an end keeps everything after it.
      {"%AI7_Thumbnail\n%AI5_BeginRaster\n%AI7_EndThumbnail\n%AI5_BeginRaster\n%AI7_EndThumbnail\n",
       1},
      {"%AI7_Thumbnail\n%AI5_BeginRaster\n%AI5_BeginRaster\n", 2},
      {"%AI7_Thumbnail%AI7_EndThumbnail%AI7_Thumbnail %AI5_BeginRaster", 1},
      // What is left around a removed block is read as one text.
      {"%AI5_Begin%AI7_Thumbnail data %AI7_EndThumbnailRaster\n", 1},
      {"%%BeginObject:%AI7_Thumbnail%AI7_EndThumbnail image\n", 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(measure_bytes(std::string(kPs) + c.body).rasters, c.rasters) << c.body;
}

// The measurer takes a file's bytes in pieces: wherever they are cut, the facts and errors are
// those of the bytes whole.
TEST(EpsMeasure, SameFactsWhereverThePiecesAreCut) {
  const std::string ps = std::string(kPs) + "%%Creator: Adobe Illustrator(R) 24.0\n" +
                         "%%BoundingBox: 0 0 10 20\n%%DocumentFonts: Helvetica Courier\n";
  const std::string preview = "\n%%Creator: preview\n%AI5_BeginRaster\n";
  // Used only for its length, which is the position where the section starts once the header and
  // preview are in front of it.
  const std::string dos = dos_header(30) + preview;
  const std::string docs[] = {
      ps + "%AI5_BeginRaster\n%AI7_Thumbnail: 1 1 8\n%AI5_BeginRaster\n%AI7_EndThumbnail\n",
      ps + "%%BeginObject:image\n%%BeginObject: image\n%%BeginObject:  image\n",
      ps + "%AI7_Thumbnail\n%AI5_BeginRaster\n%AI7_EndThumbnail\n%AI5_BeginRaster\n%AI7_End",
      ps + "%AI7_Thumbnail\n%AI5_BeginRaster\n%AI5_BeginRaster\n",
      ps + "%AI7_Thumbnail%AI7_EndThumbnail%AI7_Thumbnail %AI5_BeginRaster",
      ps + "%AI5_Begin%AI7_Thumbnail data %AI7_EndThumbnailRaster\n",
      ps + "%%BeginObject:%AI7_Thumbnail%AI7_Thumbnail%AI7_EndThumbnail image%AI7_Thumb",
      ps + "%AI5_BeginRas",
      dos_header(static_cast<std::uint32_t>(dos.size())) + preview + ps + "%AI5_BeginRaster",
      dos_header(static_cast<std::uint32_t>(dos.size())) + preview + "%!PS-Adob",
      dos_header(1000) + preview + ps,
      std::string("\xC5\xD0\xD3\xC6\x05", 5),
      std::string("\xC5\xD0\xD3\xC6\x08\0\0", 7) + "%!PS-Adobe-3.0",
      "",
      "%!PS",
  };
  for (const std::string& doc : docs) {
    // The reference is either the record or the error text, so a document that fails must fail the
    // same way for every piece size.
    const std::string whole = error_of(doc).empty() ? json_of(doc) : error_of(doc);
    // The small sizes cut through the markers and the 30-byte header at many places, 31 to 33 lie
    // just beyond that header, and 4096 holds each of these documents in one piece.
    for (size_t piece : {1, 2, 3, 7, 16, 31, 32, 33, 64, 4096}) {
      std::string got;
      try {
        got = json_of(measure_bytes(doc, piece));
      } catch (const support::Error& e) {
        got = e.kind() + ": " + e.what();
      }
      EXPECT_EQ(got, whole) << "pieces of " << piece << ": " << doc;
    }
  }
  // These fixed values guard against the case where whole and cut reading agree on the same wrong
  // answer.
  EXPECT_EQ(measure_bytes(docs[5]).rasters, 1);
  EXPECT_EQ(measure_bytes(docs[6]).rasters, 1);
  EXPECT_EQ(measure_bytes(docs[8]).rasters, 2);
  // The section ends after nine characters, one short of "%!PS-Adobe".
  EXPECT_EQ(error_of(docs[9]), "ValueError: bukan file EPS");
  // The offset field has only three bytes of its own, so the "%" of the text becomes its highest
  // byte. That makes 0x25000008, far past the end, instead of 8.
  EXPECT_EQ(error_of(docs[12]), "ValueError: bukan file EPS");
}

// Files of several megabytes, read from disk: markers and thumbnail blocks cut by every power of
// two from 4 KiB up, where any reading in pieces would put its boundaries.
TEST(EpsMeasure, LargeFilesAreReadWholeAcrossAnyBoundary) {
  fs::path dir = fs::temp_directory_path() / ("tavrel_eps_large_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // Puts text so that it starts `before` bytes ahead of each power of two from 4 KiB to 4 MiB.
  auto file_with = [](const std::string& text, size_t before, size_t size) {
    std::string s = std::string(kPs) + "%%BoundingBox: 0 0 10 10\n";
    for (size_t at = 4096; at <= (size_t{4} << 20); at *= 2) {
      // The string is always shorter than this target, because the boundaries double and the text
      // is short, so the call only adds filler. The text then has its first `before` bytes ahead
      // of the boundary and the rest behind it.
      s.resize(at - before, '.');
      s += text;
    }
    s.resize(size, '.');
    return s;
  };
  const std::string raster = "%AI5_BeginRaster", object = "%%BeginObject: image";
  const std::string block = "%AI7_Thumbnail " + raster + " %AI7_EndThumbnail";
  struct Case {
    std::string text;
    // Chooses which part of the text is cut. For the 49-byte block, 5 splits the opening marker,
    // 20 the raster marker inside it and 33 the closing marker.
    size_t before;
    std::int64_t rasters;  // in the 11 places together
  } cases[] = {
      {raster, 8, 11},
      {object, 1, 11},
      {object, 19, 11},
      {block, 5, 0},
      {block, 20, 0},
      {block, 33, 0},
      // Kept text on both sides of a removed block makes a marker.
      {"%AI5_Be%AI7_Thumbnail x%AI7_EndThumbnailginRaster", 12, 11},
      {"%%BeginObject:%AI7_Thumbnail%AI7_EndThumbnail image", 30, 11},
  };
  // Goes 12345 bytes past the last boundary, so the text placed there fits and the file does not
  // end on a power of two.
  const size_t size = (size_t{4} << 20) + 12345;
  for (const auto& c : cases) {
    const std::string path = (dir / "big.eps").string();
    const std::string bytes = file_with(c.text, c.before, size);
    support::write_file_atomic(path, bytes);
    const EpsFacts f = measure(path);
    EXPECT_EQ(f.bytes, static_cast<std::int64_t>(size)) << c.text;
    EXPECT_EQ(f.rasters, c.rasters) << c.text << " " << c.before;
    // Reading from disk must give the same record as measuring the same bytes in memory.
    EXPECT_EQ(json_of(f), json_of(bytes)) << c.text;
  }
  // A thumbnail that starts in the first megabyte and ends in the fourth hides what is between;
  // one that never ends keeps it all, its own first marker too.
  std::string spanning = file_with(raster, 100, size);
  // Both replacements have the length of the text they overwrite, so nothing moves. The block runs
  // from byte 1000 to just past 3 MiB and hides the ten markers from 4 KiB to 2 MiB, leaving only
  // the one near 4 MiB. With the end marker overwritten by dots, all 11 count again.
  spanning.replace(1000, 14, "%AI7_Thumbnail");
  spanning.replace((size_t{3} << 20) + 7, 17, "%AI7_EndThumbnail");
  std::string open_ended = spanning;
  open_ended.replace((size_t{3} << 20) + 7, 17, std::string(17, '.'));
  for (const auto& [bytes, rasters] :
       {std::pair{spanning, std::int64_t{1}}, std::pair{open_ended, std::int64_t{11}}}) {
    const std::string path = (dir / "big.eps").string();
    support::write_file_atomic(path, bytes);
    EXPECT_EQ(measure(path).rasters, rasters);
  }
  fs::remove_all(dir);
}

TEST(EpsMeasure, ReadsTheFileAndFailsOnAMissingOne) {
  fs::path dir = fs::temp_directory_path() / ("tavrel_eps_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string eps = std::string(kPs) + "%%BoundingBox: 0 0 10 10\n";
  { std::ofstream(dir / "a.eps", std::ios::binary) << eps; }
  EXPECT_EQ(measure((dir / "a.eps").string()).bytes, static_cast<std::int64_t>(eps.size()));
  EXPECT_THROW(measure((dir / "missing.eps").string()), support::FileNotFoundError);
  { std::ofstream(dir / "empty.eps", std::ios::binary); }
  // The exception is caught by hand so that its text can be compared. ADD_FAILURE() records the
  // problem without leaving the test, so the folder is still removed below.
  try {
    measure((dir / "empty.eps").string());
    ADD_FAILURE() << "an empty file was measured";
  } catch (const support::ValueError& e) {
    EXPECT_STREQ(e.what(), "bukan file EPS");
  }
  fs::remove_all(dir);
}

// The shared sample files: each facts record exactly as expected, and each error (its text
// exactly where the text is fixed).
TEST(EpsAcceptance, FactsAndErrorsOfTheSampleFiles) {
  auto cases = testing_support::acceptance_cases(".eps");
  // With no sample files the test is reported as skipped; otherwise the empty loop would count as
  // a pass.
  if (cases.empty()) GTEST_SKIP() << "no acceptance cases";
  for (const auto& c : cases) {
    // Records and errors both arrive as text, so one comparison serves samples that should be
    // measured and samples that should be refused.
    const std::string got =
        testing_support::outcome([&] { return json_of(measure(c.file.string())); });
    EXPECT_TRUE(testing_support::same_outcome(c, got))
        << c.name << "\n  want: " << c.expected << "\n  got:  " << got;
  }
}
