/*
 * Image bytes built by the fixtures go through write_temp to a file, measure reads that file back,
 * and the tests compare single fields of the resulting record or its whole JSON form. Failures are
 * tested by the kind and text of the error thrown. Where a value follows from the spec handed to
 * the fixture, such as a size, a resolution or a quality, it is written out as a number; detail
 * and noise of non-flat pictures are only bounded or compared between runs. The last test needs
 * its files written and measured singly before threads measure them again.
 */
#include "tavrel_cek/raster/measure.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <future>

#include "fixtures.hpp"
#include "support/errors.hpp"
#include "support/json.hpp"

namespace {

using namespace tavrel_cek::raster;

// Added to 2 this gives 0xE2, the APP2 marker that carries both the multi-picture and the ICC
// payloads below.
constexpr int APP0 = 0xE0;

TEST(Measure, FormatComesFromTheContentNotTheName) {
  const auto png = measure(fixtures::write_temp("really.jpg", fixtures::png({})));
  EXPECT_EQ("PNG", png.format);
  EXPECT_FALSE(png.jpeg_quality);
  const auto jpg = measure(fixtures::write_temp("really.png", fixtures::jpeg({})));
  EXPECT_EQ("JPEG", jpg.format);
  // The fixture's default quality is 90, so the estimate has to recover that number from the
  // quantization tables.
  EXPECT_EQ(90, jpg.jpeg_quality);
  EXPECT_FALSE(jpg.alpha);
}

TEST(Measure, FailsWithTheDecodersTexts) {
  // Returning "measured" on success makes an input that unexpectedly decodes show up as a readable
  // mismatch in the comparison.
  auto failure = [](const std::string& name, const std::string& bytes) -> std::string {
    try {
      measure(fixtures::write_temp(name, bytes));
    } catch (const support::Error& e) {
      return e.kind() + ": " + e.what();
    }
    return "measured";
  };
  EXPECT_EQ("UnidentifiedImageError: cannot identify image file", failure("empty.jpg", ""));
  EXPECT_EQ("UnidentifiedImageError: cannot identify image file",
            failure("text.jpg", "This is plain text, not a JPEG.\n"));
  // A little-endian TIFF starts with "II*" and a zero byte; the newline in fourth place breaks the
  // signature after three matching bytes.
  EXPECT_EQ("UnidentifiedImageError: cannot identify image file",
            failure("text.tif", "II*\n plain text"));
  // The stream has to be longer than 300 bytes, or the subtraction wraps and substr returns the
  // whole file. Comparing find with 0 tests for a prefix, which leaves the rest of the message
  // open.
  const std::string jpg = fixtures::jpeg({.width = 48, .height = 48});
  EXPECT_EQ(0u, failure("cut.jpg", jpg.substr(0, jpg.size() - 300))
                    .find("OSError: image file is truncated ("));
  EXPECT_EQ(0u, failure("missing.jpg", "x").find("UnidentifiedImageError"));
  try {
    measure(testing::TempDir() + "no such file.png");
    ADD_FAILURE() << "measured a missing file";
  } catch (const support::FileNotFoundError&) {
  }
}

TEST(Measure, RecordOfAPalettePngWithTransparency) {
  std::vector<std::uint8_t> palette;
  for (int i = 0; i < 16; ++i)
    palette.insert(palette.end(), {static_cast<std::uint8_t>(i * 16), 40, 200});
  // 3780 pixels per metre times 0.0254 gives the 96.012 dpi expected below, and 600 pixels are
  // 0.0006 MP, which rounds to 0.0. The two tRNS bytes give alpha to the first two palette entries
  // only.
  const std::string path =
      fixtures::write_temp("pal.png", fixtures::png({.width = 30,
                                                     .height = 20,
                                                     .color_type = PNG_COLOR_TYPE_PALETTE,
                                                     .palette = palette,
                                                     .trns = std::string("\x10\x20", 2),
                                                     .phys = std::pair{3780u, 3780u}}));
  const auto f = measure(path);
  // The bytes, detail and noise are copied from the record itself, so for them this checks just
  // the key order and number format; the other fields are checked against fixed values.
  EXPECT_EQ(
      R"({"kind": "raster", "format": "PNG", "mode": "P", "width": 30, "height": 20, "mp": 0.0, )"
      R"("bytes": )" +
          std::to_string(f.bytes) +
          R"(, "profile": "", "alpha": true, "jpeg_quality": null, "dpi": [96.012, 96.012], )"
          R"("detail": )" +
          (f.detail ? support::json::dump(*f.detail) : "null") + R"(, "noise": )" +
          (f.noise ? support::json::dump(*f.noise) : "null") + "}",
      support::json::dump(tavrel_cek::to_json(f)));
}

TEST(Measure, MegapixelsRoundHalfEvenOnTheBinaryValue) {
  // 1005 x 1000 = 1.005 MP, stored just below the half: 1.0, not 1.01.
  const auto f = measure(fixtures::write_temp(
      "wide.png", fixtures::png({.width = 1005,
                                 .height = 1000,
                                 .color_type = PNG_COLOR_TYPE_GRAY,
                                 .pixels = std::vector<std::uint8_t>(1005 * 1000, 90)})));
  EXPECT_EQ(1.0, f.mp);
  EXPECT_EQ("L", f.mode);
  // Noise is present with the value zero, whereas detail has no value at all for a flat picture.
  EXPECT_EQ(0.0, f.noise);  // flat
  EXPECT_FALSE(f.detail);
}

TEST(Measure, AlphaFromTheModeOrATransparencyEntry) {
  EXPECT_TRUE(measure(fixtures::write_temp("a.png",
                                           fixtures::png({.color_type = PNG_COLOR_TYPE_RGB_ALPHA})))
                  .alpha);
  EXPECT_TRUE(measure(fixtures::write_temp(
                          "la.png", fixtures::png({.color_type = PNG_COLOR_TYPE_GRAY_ALPHA})))
                  .alpha);
  // A grey tRNS entry is one 16-bit sample, hence two bytes; the count constructor is used because
  // a literal of zeros would end at its first byte.
  EXPECT_TRUE(
      measure(fixtures::write_temp("t.png", fixtures::png({.color_type = PNG_COLOR_TYPE_GRAY,
                                                           .trns = std::string(2, '\0')})))
          .alpha);
  EXPECT_FALSE(measure(fixtures::write_temp("rgb.png", fixtures::png({}))).alpha);
  EXPECT_TRUE(measure(fixtures::write_temp("a.webp", fixtures::webp(9, 9, true))).alpha);
  EXPECT_FALSE(measure(fixtures::write_temp("cmyk.jpg", fixtures::jpeg({.components = 4}))).alpha);
}

TEST(Measure, MpoHasNoQualityEstimate) {
  // The payload declares two pictures though the fixture writes a single JPEG, so the declaration
  // alone changes the format to MPO and drops the estimate.
  const auto f = measure(fixtures::write_temp(
      "two.jpg", fixtures::jpeg({.segments = {{APP0 + 2, fixtures::mpf(2)}}})));
  EXPECT_EQ("MPO", f.format);
  EXPECT_FALSE(f.jpeg_quality);
  // An ICC payload under the same marker must still be read as a profile; with one piece, element
  // 0 is the whole of it.
  const auto icc = measure(fixtures::write_temp(
      "icc.jpg",
      fixtures::jpeg(
          {.segments = {{APP0 + 2, fixtures::icc_chunks(fixtures::icc_profile("Adobe RGB (1998)"),
                                                        1)[0]}}})));
  EXPECT_EQ("Adobe RGB", icc.profile);
}

TEST(Measure, ImagesLargerThanOneWindow) {
  const auto f = measure(fixtures::write_temp(
      "big.jpg", fixtures::jpeg({.width = 2600, .height = 1900, .quality = 95})));
  EXPECT_EQ(4.94, f.mp);
  // ASSERT stops the test here when either value is missing, before the dereference below.
  ASSERT_TRUE(f.detail && f.noise);
  EXPECT_GT(*f.detail, 0.0);
}

// Worker threads measure different files at once; each gets what it gets alone.
TEST(Measure, ConcurrentCallsAgreeWithSingleOnes) {
  const std::vector<std::string> paths = {
      fixtures::write_temp("c1.jpg", fixtures::jpeg({.width = 1300, .height = 1100})),
      fixtures::write_temp("c2.png", fixtures::png({.width = 700,
                                                    .height = 500,
                                                    .iccp = fixtures::icc_profile("Display P3")})),
      fixtures::write_temp("c3.tif",
                           fixtures::tiff({.width = 1200, .height = 1030, .compression = 5})),
      fixtures::write_temp("c4.webp",
                           fixtures::webp(640, 480, true, fixtures::icc_profile("sRGB"))),
  };
  std::vector<std::string> alone;
  for (const auto& p : paths) alone.push_back(support::json::dump(tavrel_cek::to_json(measure(p))));
  for (int round = 0; round < 2; ++round) {
    // All four jobs of a round are started before any result is fetched, so they can overlap. The
    // async policy matters: a deferred job would run inside get(), one after another.
    std::vector<std::future<std::string>> jobs;
    for (const auto& p : paths)
      jobs.push_back(std::async(std::launch::async, [p] {
        return support::json::dump(tavrel_cek::to_json(measure(p)));
      }));
    // An exception thrown in a worker comes out of get() and fails the test.
    for (size_t i = 0; i < jobs.size(); ++i) EXPECT_EQ(alone[i], jobs[i].get()) << paths[i];
  }
}

}  // namespace
