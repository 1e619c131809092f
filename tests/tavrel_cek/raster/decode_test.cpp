#include "tavrel_cek/raster/decode/image.hpp"

#include <gtest/gtest.h>

#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/encode.h>
#include <zlib.h>
#include <array>
#include <cstdarg>
#include <fstream>
#include <iterator>

#include <cmath>
#include <cstring>

#include "fixtures.hpp"
#include "support/errors.hpp"
#include "tavrel_cek/raster/windows.hpp"

namespace {

using namespace tavrel_cek::raster::decode;
using tavrel_cek::Num;

constexpr int APP0 = 0xE0;  // the first application marker

// Every decoded row, converted to RGB.
class Capture : public RowSink {
 public:
  void start(const RowFormat& f) override { format = f; }
  void row(std::int64_t y, const std::uint8_t* px) override {
    EXPECT_EQ(static_cast<std::int64_t>(rgb.size()), y);
    std::vector<std::uint8_t> out(3 * width);
    const int bpp = bytes_per_pixel(format.layout);
    for (std::int64_t x = 0; x < width; ++x) pixel_to_rgb(format, px + bpp * x, &out[3 * x]);
    rgb.push_back(std::move(out));
  }
  std::int64_t width = 0;
  RowFormat format;
  std::vector<std::vector<std::uint8_t>> rgb;
};

Capture decode_all(const std::string& bytes) {
  const Image im = Image::open(bytes);
  Capture c;
  c.width = im.info().width;
  im.decode(c);
  EXPECT_EQ(im.info().height, static_cast<std::int64_t>(c.rgb.size()));
  return c;
}

template <class E>
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("other error: ") + e.what();
  }
  return "no error";
}

std::string open_error(const std::string& bytes) {
  return error_of<support::Error>([&] {
    const Image im = Image::open(bytes);
    Capture c;
    c.width = im.info().width;
    im.decode(c);
  });
}

std::string dpi_text(const std::optional<std::pair<Num, Num>>& dpi) {
  if (!dpi) return "none";
  auto one = [](const Num& n) {
    return std::holds_alternative<std::int64_t>(n) ? std::to_string(std::get<std::int64_t>(n))
                                                   : std::to_string(std::get<double>(n)) + "f";
  };
  return one(dpi->first) + "," + one(dpi->second);
}

std::string patch_png_size(std::string png, std::uint32_t w, std::uint32_t h) {
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = static_cast<char>((w >> (24 - 8 * i)) & 0xff);
    png[20 + i] = static_cast<char>((h >> (24 - 8 * i)) & 0xff);
  }
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17);
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<char>((crc >> (24 - 8 * i)) & 0xff);
  return png;
}

std::string patch_jpeg_size(std::string jpg, std::uint16_t w, std::uint16_t h) {
  const size_t sof = jpg.find("\xFF\xC0");
  jpg[sof + 5] = static_cast<char>(h >> 8);
  jpg[sof + 6] = static_cast<char>(h & 0xff);
  jpg[sof + 7] = static_cast<char>(w >> 8);
  jpg[sof + 8] = static_cast<char>(w & 0xff);
  return jpg;
}

TEST(Open, FindsTheFormatFromTheContent) {
  struct Case {
    std::string bytes, format, mode;
  } cases[] = {
      {fixtures::png({}), "PNG", "RGB"},
      {fixtures::jpeg({}), "JPEG", "RGB"},
      {fixtures::tiff({}), "TIFF", "RGB"},
      {fixtures::webp(8, 8, false), "WEBP", "RGB"},
  };
  for (const auto& c : cases) {
    const Image im = Image::open(c.bytes);
    EXPECT_EQ(c.format, im.info().format);
    EXPECT_EQ(c.mode, im.info().mode);
  }
}

TEST(Open, RefusesWhatNoDecoderTakes) {
  const std::string texts[] = {
      "",
      "This is plain text, not a JPEG image.\n",
      std::string("\x89PNG\r\n\x1a\n", 8) + "garbage after the signature",
      std::string("II*\0\x08\0\0\0\xff\xff", 10) + "not a directory",
      "RIFF\x10\0\0\0WEBPVP8 garbage",
      std::string("\xFF\xD8\xFF\x01\x02", 5),  // no marker where one must be
      // Nothing to open: no frame header, no directory.
      std::string("\xFF\xD8\xFF\xD9", 4),
      fixtures::jpeg({}).substr(0, 20),  // SOI and the JFIF segment, then the end
      std::string("II*\0\x08\0\0\0", 8),
      std::string("MM\0*\0\0\0\x08", 8),
      std::string("II*\0\0\x10\0\0", 8) + std::string(16, '\0'),  // directory past the end
      // libtiff writes the directory last: cut short, the file has none.
      fixtures::tiff({.width = 64, .height = 64}).substr(0, 6000),
  };
  for (const auto& t : texts)
    EXPECT_EQ("cannot identify image file",
              error_of<support::UnidentifiedImageError>([&] { Image::open(t); }))
        << t;
}

TEST(Open, RefusesTooManyPixelsBeforeDecoding) {
  const std::string want =
      "Image size (200000000 pixels) exceeds limit of 178956970 pixels, could be decompression "
      "bomb DOS attack.";
  const std::string png = patch_png_size(fixtures::png({}), 20000, 10000);
  EXPECT_EQ(want, error_of<support::DecompressionBombError>([&] { Image::open(png); }));
  const std::string tiff = fixtures::patch_tiff_size(
      fixtures::tiff({.samples = 1, .photometric = 1, .rows_per_strip = 8}), 20000, 10000);
  EXPECT_EQ(want, error_of<support::DecompressionBombError>([&] { Image::open(tiff); }));
  // A JPEG can claim at most 65535 x 65535.
  const std::string jpg = patch_jpeg_size(fixtures::jpeg({}), 65535, 65535);
  EXPECT_EQ(
      "Image size (4294836225 pixels) exceeds limit of 178956970 pixels, could be decompression "
      "bomb DOS attack.",
      error_of<support::DecompressionBombError>([&] { Image::open(jpg); }));
}

TEST(Open, TakesExactlyThePixelLimit) {
  // 178956970 = 2 x 5 x 17 x 1052688... any factorisation will do: 89478485 x 2.
  const std::string png = patch_png_size(fixtures::png({}), 89478485, 2);
  const Image im = Image::open(png);
  EXPECT_EQ(89478485, im.info().width);
  // The data holds far less than those pixels: the decoding says so, without holding them.
  EXPECT_EQ("image file is truncated", open_error(png));
}

TEST(Decode, TruncatedDataSaysSo) {
  const std::string jpg = fixtures::jpeg({.width = 64, .height = 64});
  const std::string cut = jpg.substr(0, jpg.size() / 2);
  EXPECT_EQ(0u, open_error(cut).find("image file is truncated ("));
  EXPECT_NE(std::string::npos, open_error(cut).find(" bytes not processed)"));
  const std::string progressive = fixtures::jpeg({.width = 64, .height = 64, .progressive = true});
  EXPECT_EQ(0u, open_error(progressive.substr(0, progressive.size() * 2 / 3))
                    .find("image file is truncated"));
  EXPECT_EQ("image file is truncated", open_error(jpg.substr(0, 100)));  // inside the header

  const std::string png = fixtures::png({.width = 64, .height = 64});
  EXPECT_EQ("image file is truncated", open_error(png.substr(0, png.size() / 2)));
  const std::string tiff = fixtures::tiff_directory_first(64, 64);
  EXPECT_EQ("no error", open_error(tiff));
  EXPECT_EQ("image file is truncated", open_error(tiff.substr(0, tiff.size() / 2)));
  // A frame header and then the end, where the next marker should stand.
  const size_t sos = jpg.find("\xFF\xDA");
  EXPECT_EQ("image file is truncated", open_error(jpg.substr(0, sos)));
  const std::string webp = fixtures::webp(64, 64, false);
  EXPECT_EQ("image file is truncated", open_error(webp.substr(0, webp.size() / 2)));
}

// Whether a PNG's data ended early is a question of its rows, not of its chunk lengths.
TEST(Decode, PngWhoseImageDataIsAllThereIsWhole) {
  // The last image data chunk claims `more` bytes beyond its own and the file ends `drop` bytes
  // before that chunk's data does (negative: bytes of its CRC and beyond are kept).
  auto cut = [](std::string png, std::uint32_t more, std::ptrdiff_t drop) {
    const size_t at = png.rfind("IDAT") - 4;
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n = (n << 8) | static_cast<std::uint8_t>(png[at + i]);
    const std::uint32_t claimed = n + more;
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>((claimed >> (24 - 8 * i)) & 0xff);
    return png.substr(0, static_cast<size_t>(static_cast<std::ptrdiff_t>(at + 8 + n) - drop));
  };
  for (const bool interlaced : {false, true}) {
    // Random pixels: the compressed data spans several chunks of libpng's read size.
    const std::string png = fixtures::png({.width = 64, .height = 64, .interlaced = interlaced});
    const auto whole = decode_all(png).rgb;
    struct Case {
      std::uint32_t more;
      std::ptrdiff_t drop;
      std::string want;
    } cases[] = {
        {0, -4, "no error"},    // no IEND
        {0, 0, "no error"},     // nor the last CRC
        {1000, 0, "no error"},  // the chunk claims more than the file holds
        {1000, -4, "no error"},
        {1000, 10, "image file is truncated"},  // the compressed data is cut short
        {0, 10, "image file is truncated"},
    };
    for (const auto& c : cases) {
      const std::string bytes = cut(png, c.more, c.drop);
      ASSERT_EQ(c.want, open_error(bytes)) << interlaced << " " << c.more << " " << c.drop;
      if (c.want == "no error") {
        EXPECT_EQ(whole, decode_all(bytes).rgb);
      }
    }
  }
}

TEST(Decode, CorruptDataFailsCleanly) {
  // Broken compressed data inside the image data of a PNG.
  std::string png = fixtures::png({.width = 32, .height = 32});
  const size_t idat = png.find("IDAT");
  for (size_t i = idat + 8; i < idat + 40; ++i) png[i] = static_cast<char>(png[i] ^ 0x5a);
  EXPECT_NE("no error", open_error(png));
  // A Huffman table that cannot be built.
  std::string jpg = fixtures::jpeg({.width = 32, .height = 32});
  const size_t dht = jpg.find("\xFF\xC4");
  for (size_t i = dht + 5; i < dht + 21; ++i) jpg[i] = '\xff';
  EXPECT_NE("no error", open_error(jpg));
  // Where the library says nothing of its own, the text says the data is broken.
  std::string webp = fixtures::webp(32, 32, false);
  for (size_t i = 30; i < webp.size(); i += 3) webp[i] = static_cast<char>(webp[i] ^ 0xa5);
  EXPECT_EQ("data gambar di file ini rusak", open_error(webp));
  // Scrambled entropy-coded data decodes to garbage without failing, as JPEG decoders do.
  std::string scrambled = fixtures::jpeg({.width = 32, .height = 32});
  const size_t sos = scrambled.find("\xFF\xDA");
  for (size_t i = sos + 20; i < scrambled.size() - 10; i += 7)
    if (scrambled[i] != '\xff' && scrambled[i - 1] != '\xff') scrambled[i] = 0x55;
  EXPECT_EQ("no error", open_error(scrambled));
}

TEST(Decode, OnePixel) {
  for (const std::string& bytes :
       {fixtures::png({.width = 1, .height = 1}), fixtures::jpeg({.width = 1, .height = 1}),
        fixtures::tiff({.width = 1, .height = 1}), fixtures::webp(1, 1, true)}) {
    const Capture c = decode_all(bytes);
    ASSERT_EQ(1u, c.rgb.size());
    EXPECT_EQ(3u, c.rgb[0].size());
  }
}

TEST(Png, ModesAlphaAndTransparency) {
  struct Case {
    fixtures::PngSpec spec;
    std::string mode;
    bool transparency;
  } cases[] = {
      {{.color_type = PNG_COLOR_TYPE_GRAY, .bit_depth = 1}, "1", false},
      {{.color_type = PNG_COLOR_TYPE_GRAY, .bit_depth = 4}, "L", false},
      {{.color_type = PNG_COLOR_TYPE_GRAY, .bit_depth = 8}, "L", false},
      {{.color_type = PNG_COLOR_TYPE_GRAY, .bit_depth = 16}, "I;16", false},
      {{.color_type = PNG_COLOR_TYPE_GRAY_ALPHA, .bit_depth = 8}, "LA", false},
      {{.color_type = PNG_COLOR_TYPE_GRAY_ALPHA, .bit_depth = 16}, "RGBA", false},
      {{.color_type = PNG_COLOR_TYPE_RGB, .bit_depth = 16}, "RGB", false},
      {{.color_type = PNG_COLOR_TYPE_RGB_ALPHA}, "RGBA", false},
      {{.color_type = PNG_COLOR_TYPE_PALETTE, .palette = {0, 0, 0, 255, 0, 0}}, "P", false},
      {{.color_type = PNG_COLOR_TYPE_PALETTE,
        .palette = {0, 0, 0, 255, 0, 0},
        .trns = std::string("\x00", 1)},
       "P",
       true},
      {{.color_type = PNG_COLOR_TYPE_GRAY, .trns = std::string("\x00\x07", 2)}, "L", true},
      {{.color_type = PNG_COLOR_TYPE_RGB, .trns = std::string(6, '\0')}, "RGB", true},
      {{.color_type = PNG_COLOR_TYPE_RGB, .interlaced = true}, "RGB", false},
  };
  for (const auto& c : cases) {
    const std::string bytes = fixtures::png(c.spec);
    const Image im = Image::open(bytes);
    EXPECT_EQ(c.mode, im.info().mode) << c.spec.color_type << "/" << c.spec.bit_depth;
    EXPECT_EQ(c.transparency, im.info().transparency) << c.mode;
    decode_all(bytes);
  }
}

TEST(Png, PixelsConvertLikeTheModeSays) {
  // Grey 1, 2 and 16 bits; a palette; 16-bit samples keep their high byte.
  {
    const Capture c = decode_all(fixtures::png({.width = 2,
                                                .height = 1,
                                                .color_type = PNG_COLOR_TYPE_GRAY,
                                                .bit_depth = 1,
                                                .pixels = {0x80}}));
    EXPECT_EQ((std::vector<std::uint8_t>{255, 255, 255, 0, 0, 0}), c.rgb[0]);
  }
  {
    const Capture c = decode_all(fixtures::png({.width = 2,
                                                .height = 1,
                                                .color_type = PNG_COLOR_TYPE_GRAY,
                                                .bit_depth = 2,
                                                .pixels = {0x60}}));  // 1, 2
    EXPECT_EQ((std::vector<std::uint8_t>{85, 85, 85, 170, 170, 170}), c.rgb[0]);
  }
  {
    // I;16 values above 255 read as 255.
    const Capture c = decode_all(fixtures::png({.width = 2,
                                                .height = 1,
                                                .color_type = PNG_COLOR_TYPE_GRAY,
                                                .bit_depth = 16,
                                                .pixels = {0x00, 0x7f, 0x01, 0x00}}));
    EXPECT_EQ((std::vector<std::uint8_t>{127, 127, 127, 255, 255, 255}), c.rgb[0]);
  }
  {
    const Capture c =
        decode_all(fixtures::png({.width = 2,
                                  .height = 1,
                                  .color_type = PNG_COLOR_TYPE_RGB,
                                  .bit_depth = 16,
                                  .pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}}));
    EXPECT_EQ((std::vector<std::uint8_t>{1, 3, 5, 7, 9, 11}), c.rgb[0]);
  }
  {
    const Capture c = decode_all(fixtures::png({.width = 2,
                                                .height = 1,
                                                .color_type = PNG_COLOR_TYPE_PALETTE,
                                                .pixels = {1, 0},
                                                .palette = {10, 20, 30, 200, 100, 50}}));
    EXPECT_EQ((std::vector<std::uint8_t>{200, 100, 50, 10, 20, 30}), c.rgb[0]);
  }
  {
    // Alpha is dropped, not composited.
    const Capture c = decode_all(fixtures::png({.width = 1,
                                                .height = 1,
                                                .color_type = PNG_COLOR_TYPE_RGB_ALPHA,
                                                .pixels = {200, 100, 50, 0}}));
    EXPECT_EQ((std::vector<std::uint8_t>{200, 100, 50}), c.rgb[0]);
  }
}

TEST(Png, ResolutionOnlyInMetres) {
  EXPECT_EQ("72.009000f,72.009000f",
            dpi_text(Image::open(fixtures::png({.phys = std::pair{2835u, 2835u}})).info().dpi));
  EXPECT_EQ("none",
            dpi_text(Image::open(fixtures::png({.phys = std::pair{2835u, 2835u}, .phys_unit = 0}))
                         .info()
                         .dpi));
  EXPECT_EQ("none", dpi_text(Image::open(fixtures::png({})).info().dpi));
}

TEST(Png, ProfileIsTheDecompressedChunkAsItStands) {
  const std::string icc = fixtures::icc_profile("Some profile");
  EXPECT_EQ(icc, Image::open(fixtures::png({.iccp = icc})).info().icc);
  // Bytes that are no profile are still the embedded profile; naming them is not the layer's job.
  EXPECT_EQ(std::string("junk"),
            Image::open(fixtures::png({.iccp = std::string("junk")})).info().icc);
  EXPECT_FALSE(Image::open(fixtures::png({})).info().icc);
  std::string broken = "name";
  broken.push_back('\0');
  broken.push_back('\0');
  broken += "not zlib data";
  EXPECT_FALSE(Image::open(fixtures::png({.iccp_raw = broken})).info().icc);
}

TEST(Jpeg, ModesAndCmykInAdobeConvention) {
  EXPECT_EQ("L", Image::open(fixtures::jpeg({.components = 1})).info().mode);
  // Stored CMYK is inverted: 255 is no ink. All 255 is white; no black ink removed is black.
  const std::vector<std::uint8_t> white(4 * 16 * 16, 255);
  std::vector<std::uint8_t> black = white;
  for (size_t i = 3; i < black.size(); i += 4) black[i] = 0;
  const Capture w = decode_all(fixtures::jpeg({.components = 4, .quality = 100, .pixels = white}));
  const Capture b = decode_all(fixtures::jpeg({.components = 4, .quality = 100, .pixels = black}));
  EXPECT_GE(w.rgb[5][0], 254);
  EXPECT_LE(b.rgb[5][0], 1);
  EXPECT_EQ("CMYK", Image::open(fixtures::jpeg({.components = 4})).info().mode);
}

TEST(Jpeg, QuantizationTablesInFileOrder) {
  std::vector<unsigned> t0(64, 2), t1(64, 300);
  // The first component uses table 1, so the file defines table 1 before table 0.
  const Image im =
      Image::open(fixtures::jpeg({.tables = {{0, t0}, {1, t1}}, .component_tables = {1, 0, 0}}));
  const auto& q = im.info().quantization;
  ASSERT_EQ(2u, q.size());
  EXPECT_EQ(1, q[0].number);
  EXPECT_EQ(std::vector<int>(64, 300), q[0].values);  // 16-bit entries
  EXPECT_EQ(0, q[1].number);
  EXPECT_EQ(std::vector<int>(64, 2), q[1].values);
  const Image single = Image::open(fixtures::jpeg({.tables = {{1, t1}}, .table_for_all = 1}));
  ASSERT_EQ(1u, single.info().quantization.size());
  EXPECT_EQ(1, single.info().quantization[0].number);
}

TEST(Jpeg, ResolutionFromJfifThenExif) {
  struct Case {
    fixtures::JpegSpec spec;
    std::string want;
  } cases[] = {
      {{.density_unit = 1, .x_density = 300, .y_density = 300}, "300,300"},
      {{.density_unit = 1, .x_density = 300, .y_density = 200}, "300,200"},
      {{.density_unit = 2, .x_density = 118, .y_density = 118}, "299.720000f,299.720000f"},
      {{.density_unit = 0}, "none"},
      {{.jfif = false}, "none"},
      {{.jfif = false, .segments = {{APP0 + 1, fixtures::exif({{{350, 1}}, RESUNIT_INCH})}}},
       "350.000000f,350.000000f"},
      {{.jfif = false, .segments = {{APP0 + 1, fixtures::exif({{{200, 1}}, RESUNIT_CENTIMETER})}}},
       "508.000000f,508.000000f"},
      {{.jfif = false, .segments = {{APP0 + 1, fixtures::exif({{{350, 1}}, std::nullopt})}}},
       "72,72"},
      {{.jfif = false, .segments = {{APP0 + 1, fixtures::exif({std::nullopt, RESUNIT_INCH})}}},
       "72,72"},
      {{.jfif = false, .segments = {{APP0 + 1, fixtures::exif({{{350, 0}}, RESUNIT_INCH})}}},
       "72,72"},
      {{.jfif = false, .segments = {{APP0 + 1, std::string("Exif\0\0not a TIFF header", 23)}}},
       "72,72"},
      // A JFIF header without a unit leaves the question to EXIF.
      {{.density_unit = 0, .segments = {{APP0 + 1, fixtures::exif({{{96, 1}}, RESUNIT_INCH})}}},
       "96.000000f,96.000000f"},
      {{.density_unit = 1,
        .x_density = 72,
        .y_density = 72,
        .segments = {{APP0 + 1, fixtures::exif({{{96, 1}}, RESUNIT_INCH})}}},
       "72,72"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.want, dpi_text(Image::open(fixtures::jpeg(c.spec)).info().dpi)) << c.want;
}

TEST(Jpeg, IccProfileFromItsSegmentsBeforeTheFirstScan) {
  const std::string icc = fixtures::icc_profile("Chunked");
  const auto three = fixtures::icc_chunks(icc, 3);
  const auto miscounted = fixtures::icc_chunks(icc, 3, 4);
  const std::string whole = fixtures::icc_chunks(icc, 1)[0];
  const std::string other = fixtures::icc_chunks("profile", 1)[0];
  auto app2 = [](const std::vector<std::string>& chunks, std::vector<int> order) {
    std::vector<std::pair<int, std::string>> out;
    for (int i : order) out.push_back({APP0 + 2, chunks[i]});
    return out;
  };
  struct Case {
    const char* what;
    std::vector<std::pair<int, std::string>> before, after;  // the frame header
    std::optional<std::string> want;
  } cases[] = {
      {"sorted by sequence number", app2(three, {2, 0, 1}), {}, icc},
      {"all after the frame header", {}, app2(three, {1, 0, 2}), icc},
      {"on both sides of the frame header", app2(three, {2}), app2(three, {0, 1}), icc},
      {"one segment", {{APP0 + 2, whole}}, {}, icc},
      {"the first says 4 of 3", app2(miscounted, {0, 1, 2}), {}, std::nullopt},
      {"two that each say 1 of 1", {{APP0 + 2, other}}, {{APP0 + 2, whole}}, std::nullopt},
      {"none", {}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string bytes = fixtures::jpeg({.segments = c.before, .late_segments = c.after});
    EXPECT_EQ(c.want, Image::open(bytes).info().icc) << c.what;
    decode_all(bytes);
  }
}

TEST(Jpeg, MultiPictureIsMpoUnlessItCarriesAGainMap) {
  const std::string gain_map =
      std::string("http://ns.adobe.com/xap/1.0/\0", 29) + "<x:xmpmeta hdrgm:Version=\"1.0\"/>";
  struct Case {
    std::vector<std::pair<int, std::string>> segments;
    std::string format;
  } cases[] = {
      {{{APP0 + 2, fixtures::mpf(2)}}, "MPO"},
      {{{APP0 + 2, fixtures::mpf(1)}}, "JPEG"},
      {{{APP0 + 1, gain_map}, {APP0 + 2, fixtures::mpf(2)}}, "JPEG"},
      {{{APP0 + 2, std::string("MPF\0", 4) + "broken"}}, "JPEG"},
  };
  for (const auto& c : cases) {
    const std::string bytes = fixtures::jpeg({.segments = c.segments});
    EXPECT_EQ(c.format, Image::open(bytes).info().format);
    decode_all(bytes);
  }
}

// What the analysis windows see of an image: a hash of each row of each window, and the error
// when the decode fails. With `partial` the sink reads only the windows' region, so the decoder
// may leave out the rest.
struct WindowRows : RowSink {
  WindowRows(std::int64_t h, std::int64_t w, bool partial)
      : height(h), width(w), partial(partial), corners(tavrel_cek::raster::detail::windows(h, w)) {}
  void start(const RowFormat& f) override {
    bpp = bytes_per_pixel(f.layout);
    hashes.assign(corners.size() * tavrel_cek::raster::CROP, 0);
    next = 0;
    ++starts;
  }
  void row(std::int64_t y, const std::uint8_t* px) override {
    ASSERT_EQ(next, y);
    next = y + 1;
    for (size_t k = 0; k < corners.size(); ++k) {
      const auto& c = corners[k];
      if (y < c.y || y >= c.y + tavrel_cek::raster::CROP) continue;
      const std::int64_t cols = std::min<std::int64_t>(tavrel_cek::raster::CROP, width - c.x);
      std::uint64_t h = 14695981039346656037ull;  // FNV-1a
      for (std::int64_t i = c.x * bpp; i < (c.x + cols) * bpp; ++i)
        h = (h ^ px[i]) * 1099511628211ull;
      hashes[k * tavrel_cek::raster::CROP + static_cast<size_t>(y - c.y)] = h;
    }
  }
  void skip(std::int64_t y, std::int64_t n) override {
    ASSERT_EQ(next, y);
    next = y + n;
    skipped += n;
  }
  std::optional<Region> region() const override {
    if (!partial) return std::nullopt;
    return tavrel_cek::raster::window_region(height, width);
  }
  std::int64_t height, width;
  bool partial;
  std::vector<tavrel_cek::raster::detail::Corner> corners;
  int bpp = 1;
  std::vector<std::uint64_t> hashes;
  std::int64_t next = 0, skipped = 0;
  int starts = 0;  // more than one when the decoder started over from the top
  std::string error;
};

WindowRows window_rows(const std::string& bytes, bool partial) {
  const Image im = Image::open(bytes);
  WindowRows w(im.info().height, im.info().width, partial);
  try {
    im.decode(w);
    EXPECT_EQ(w.height, w.next);  // every row given or skipped
  } catch (const support::Error& e) {
    w.error = e.what();
  }
  return w;
}

// Reading only the windows' rows and columns gives every window pixel of a full decode, and
// a truncated or corrupt file fails exactly as it does in a full decode.
TEST(Jpeg, WindowsReadAloneMatchAFullDecode) {
  constexpr std::pair<int, int> S444{1, 1}, S422{2, 1}, S440{1, 2};
  // Tall images leave out rows above, between and below the windows, wide ones columns.
  const std::string tall = fixtures::jpeg({.width = 1203, .height = 4117});
  auto cut = [&](double f) { return tall.substr(0, static_cast<size_t>(tall.size() * f)); };
  auto flipped = [&](double f) {
    std::string b = tall;
    const size_t at = static_cast<size_t>(b.size() * f);
    b[at] = static_cast<char>(b[at] ^ 0x5A);
    b[at + 1] = static_cast<char>(b[at + 1] ^ 0x33);
    return b;
  };
  const std::string progressive =
      fixtures::jpeg({.width = 700, .height = 4100, .progressive = true});
  // With restart markers, bands between them are decoded side by side.
  const std::string restarts = fixtures::jpeg({.width = 1203, .height = 4117, .restart_rows = 1});
  // Windows whose margins start and end on MCU rows, so that the bands at both ends of the
  // windows' rows begin and end an interval beyond their own.
  const std::string aligned = fixtures::jpeg({.width = 1203, .height = 4096, .restart_rows = 1});
  // Windows far apart: bands between them have no rows to show.
  const std::string apart =
      fixtures::jpeg({.width = 700, .height = 9000, .components = 1, .restart_rows = 1});
  auto damaged = [&](std::string b, double f, unsigned char mask) {
    const size_t at = b.find("\xFF\xD3", static_cast<size_t>(b.size() * f));
    b[at + (mask == 0 ? 1 : 5)] = static_cast<char>(b[at + (mask == 0 ? 1 : 5)] ^ (mask | 0x04));
    return b;
  };
  struct Case {
    const char* what;
    std::string bytes;
    bool skips;  // rows outside the windows are left out
  };
  const Case cases[] = {
      {"4:2:0 tall, odd sides", tall, true},
      {"4:2:0 wide, odd sides", fixtures::jpeg({.width = 4133, .height = 611}), false},
      {"4:2:0 both ways", fixtures::jpeg({.width = 2600, .height = 2600}), true},
      {"4:2:2 tall", fixtures::jpeg({.width = 600, .height = 4100, .sampling = S422}), true},
      {"4:4:0 wide", fixtures::jpeg({.width = 4100, .height = 600, .sampling = S440}), false},
      {"4:4:4 tall", fixtures::jpeg({.width = 601, .height = 4099, .sampling = S444}), true},
      {"grey wide", fixtures::jpeg({.width = 4301, .height = 530, .components = 1}), false},
      {"4:1:1 tall", fixtures::jpeg({.width = 700, .height = 4100, .sampling = {4, 1}}), true},
      {"YCCK 4:2:0 wide",
       fixtures::jpeg({.width = 4100, .height = 700, .components = 4, .ycck = true}), false},
      {"CMYK tall", fixtures::jpeg({.width = 530, .height = 4301, .components = 4}), true},
      {"progressive", progressive, true},
      {"cut above the windows", cut(0.02), false},
      {"cut inside the windows", cut(0.4), false},
      {"cut below the windows", cut(0.98), false},
      {"end marker missing", tall.substr(0, tall.size() - 2), false},
      {"last byte missing", tall.substr(0, tall.size() - 1), false},
      {"corrupt above the windows", flipped(0.02), true},
      {"corrupt inside the windows", flipped(0.5), true},
      {"corrupt below the windows", flipped(0.985), true},
      {"progressive cut", progressive.substr(0, progressive.size() * 3 / 4), false},
      {"restart every row", restarts, true},
      {"restart every 3 rows, 4:2:2, wide",
       fixtures::jpeg({.width = 4133, .height = 1211, .sampling = S422, .restart_rows = 3}), false},
      {"restart every 2 rows, grey",
       fixtures::jpeg({.width = 1100, .height = 4100, .components = 1, .restart_rows = 2}), true},
      {"restart every row, CMYK",
       fixtures::jpeg({.width = 700, .height = 4100, .components = 4, .restart_rows = 1}), true},
      {"restart every 7 MCUs, across rows",
       fixtures::jpeg({.width = 1203, .height = 4117, .restart_mcus = 7}), true},
      {"restart every 100 MCUs, 4:4:4",
       fixtures::jpeg({.width = 1000, .height = 4100, .sampling = S444, .restart_mcus = 100}),
       true},
      {"restart every row, both ways",
       fixtures::jpeg({.width = 2600, .height = 2600, .restart_rows = 1}), true},
      {"restart every row, margins on MCU rows", aligned, true},
      {"restart every row, windows far apart", apart, true},
      {"restarts cut in the first band of the windows", restarts.substr(0, restarts.size() / 8),
       false},
      {"restarts cut between windows far apart", apart.substr(0, apart.size() * 35 / 100), false},
      {"restarts cut inside the windows", restarts.substr(0, restarts.size() / 2), false},
      {"restarts cut below the windows", restarts.substr(0, restarts.size() * 97 / 100), false},
      {"restarts without the end marker", restarts.substr(0, restarts.size() - 2), false},
      {"restart marker damaged above the windows", damaged(restarts, 0.03, 0), true},
      {"restart marker damaged inside the windows", damaged(restarts, 0.5, 0), true},
      {"data damaged after a restart marker", damaged(restarts, 0.5, 0x51), true},
      {"data damaged below the windows", damaged(restarts, 0.97, 0x51), true},
      {"data damaged in the first band of the windows", damaged(restarts, 0.12, 0x51), true},
      {"data damaged in the last band of the windows", damaged(restarts, 0.86, 0x51), true},
      {"data damaged between windows far apart", damaged(apart, 0.35, 0x51), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const WindowRows full = window_rows(c.bytes, false);
    const WindowRows part = window_rows(c.bytes, true);
    EXPECT_EQ(full.error, part.error);
    EXPECT_TRUE(full.hashes == part.hashes);
    EXPECT_EQ(0, full.skipped);
    if (c.skips) {
      EXPECT_GT(part.skipped, 0);
    }
  }
  EXPECT_EQ(0u, window_rows(cut(0.4), false).error.find("image file is truncated ("));
  // Whole files are read in one go: a band path that failed on them would start over.
  for (const std::string* whole : {&restarts, &aligned, &apart})
    EXPECT_EQ(1, window_rows(*whole, true).starts);
}

TEST(Tiff, ModesOfTheCommonLayouts) {
  std::vector<std::uint16_t> map(3 * 256);
  for (int i = 0; i < 256; ++i)
    map[i] = map[256 + i] = map[512 + i] = static_cast<std::uint16_t>(i * 257);
  struct Case {
    fixtures::TiffSpec spec;
    std::string mode;
  } cases[] = {
      {{.samples = 1, .bits = 1, .photometric = PHOTOMETRIC_MINISWHITE}, "1"},
      {{.samples = 1, .bits = 8, .photometric = PHOTOMETRIC_MINISBLACK}, "L"},
      {{.samples = 2,
        .bits = 8,
        .photometric = PHOTOMETRIC_MINISBLACK,
        .extra_sample = EXTRASAMPLE_UNASSALPHA},
       "LA"},
      {{.samples = 1, .bits = 16, .photometric = PHOTOMETRIC_MINISBLACK}, "I;16"},
      {{.samples = 1, .bits = 16, .photometric = PHOTOMETRIC_MINISBLACK, .big_endian = true},
       "I;16B"},
      {{.samples = 4, .extra_sample = EXTRASAMPLE_UNASSALPHA}, "RGBA"},
      {{.samples = 4, .extra_sample = EXTRASAMPLE_UNSPECIFIED}, "RGBX"},
      {{.samples = 3, .bits = 16}, "RGB"},
      {{.samples = 1, .bits = 8, .photometric = PHOTOMETRIC_PALETTE, .colormap = map}, "P"},
      {{.samples = 4, .photometric = PHOTOMETRIC_SEPARATED}, "CMYK"},
      {{.compression = COMPRESSION_LZW}, "RGB"},
      {{.width = 40, .height = 24, .tiled = true}, "RGB"},
      {{.width = 32,
        .height = 32,
        .photometric = PHOTOMETRIC_YCBCR,
        .compression = COMPRESSION_JPEG},
       "RGB"},
  };
  for (const auto& c : cases) {
    const std::string bytes = fixtures::tiff(c.spec);
    EXPECT_EQ(c.mode, Image::open(bytes).info().mode) << c.mode;
    decode_all(bytes);
  }
}

TEST(Tiff, StoredSamplesDecodeAsTheyAre) {
  const auto px = fixtures::picture(40, 24, 3);
  const Capture strips = decode_all(fixtures::tiff({.width = 40, .height = 24, .pixels = px}));
  const Capture tiles =
      decode_all(fixtures::tiff({.width = 40, .height = 24, .tiled = true, .pixels = px}));
  const Capture lzw = decode_all(
      fixtures::tiff({.width = 40, .height = 24, .compression = COMPRESSION_LZW, .pixels = px}));
  for (int y = 0; y < 24; ++y) {
    const std::vector<std::uint8_t> want(px.begin() + 120 * y, px.begin() + 120 * (y + 1));
    EXPECT_EQ(want, strips.rgb[y]);
    EXPECT_EQ(want, tiles.rgb[y]);
    EXPECT_EQ(want, lzw.rgb[y]);
  }
  // Min-is-white grey is inverted; associated alpha is taken out of the colour.
  const Capture white = decode_all(fixtures::tiff({.width = 2,
                                                   .height = 1,
                                                   .samples = 1,
                                                   .photometric = PHOTOMETRIC_MINISWHITE,
                                                   .pixels = {0, 200}}));
  EXPECT_EQ((std::vector<std::uint8_t>{255, 255, 255, 55, 55, 55}), white.rgb[0]);
  const Capture premultiplied = decode_all(fixtures::tiff({.width = 1,
                                                           .height = 1,
                                                           .samples = 4,
                                                           .extra_sample = EXTRASAMPLE_ASSOCALPHA,
                                                           .pixels = {50, 100, 0, 128}}));
  EXPECT_EQ((std::vector<std::uint8_t>{99, 199, 0}), premultiplied.rgb[0]);
}

// Contiguous or in planes, strips or tiles: the same samples give the same pixels.
TEST(Tiff, EveryLayoutTakesTheSameRoad) {
  constexpr int W = 20, H = 18;  // partial tiles at the right and at the bottom
  struct Layout {
    bool planes, tiles;
  };
  const Layout layouts[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  // Straight colour and an alpha of at least half, so that taking the alpha out of a
  // premultiplied colour comes back within two levels.
  const auto colour = fixtures::picture(W, H, 3, 4);
  const auto alpha = fixtures::picture(W, H, 1, 5);
  auto a_of = [&](size_t i) { return static_cast<std::uint32_t>(128 + alpha[i] / 2); };
  for (const int channels : {1, 3})
    for (const int bits : {8, 16})
      for (const int extra : {EXTRASAMPLE_ASSOCALPHA, EXTRASAMPLE_UNASSALPHA}) {
        const bool assoc = extra == EXTRASAMPLE_ASSOCALPHA;
        const std::uint32_t one = bits == 8 ? 1 : 257;  // 8 bits to `bits`
        const std::uint32_t full = 255 * one;
        std::vector<std::uint8_t> px;
        std::vector<std::vector<std::uint8_t>> want(H);
        for (int y = 0; y < H; ++y) {
          std::vector<std::uint32_t> row;
          for (int x = 0; x < W; ++x) {
            const size_t i = static_cast<size_t>(y) * W + x;
            const std::uint32_t a = a_of(i) * one;
            for (int c = 0; c < channels; ++c) {
              const std::uint32_t v = colour[3 * i + c] * one;
              row.push_back(assoc ? (v * a + full / 2) / full : v);
            }
            row.push_back(a);
            for (int c = 0; c < 3; ++c) want[y].push_back(colour[3 * i + (channels == 3 ? c : 0)]);
          }
          const auto packed = fixtures::pack_row(row, bits);
          px.insert(px.end(), packed.begin(), packed.end());
        }
        std::vector<std::vector<std::uint8_t>> first;
        for (const auto& l : layouts) {
          SCOPED_TRACE(testing::Message() << channels << " channels, " << bits << " bits, "
                                          << (assoc ? "associated" : "unassociated") << ", "
                                          << (l.planes ? "planes" : "contiguous") << ", "
                                          << (l.tiles ? "tiles" : "strips"));
          const std::string bytes = fixtures::tiff(
              {.width = W,
               .height = H,
               .samples = channels + 1,
               .bits = bits,
               .photometric = channels == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK,
               .tiled = l.tiles,
               .separate_planes = l.planes,
               .extra_sample = extra,
               .pixels = px});
          if (channels == 1 && bits == 16) {
            EXPECT_EQ("I;16", Image::open(bytes).info().mode);
            continue;  // 16-bit grey reads its values as they stand, clipped to 255
          }
          EXPECT_EQ(channels == 3 ? "RGBA" : "LA", Image::open(bytes).info().mode);
          const auto rgb = decode_all(bytes).rgb;
          if (first.empty()) first = rgb;
          EXPECT_EQ(first, rgb);
          for (int y = 0; y < H; ++y)
            for (int k = 0; k < 3 * W; ++k)
              ASSERT_NEAR(want[y][k], rgb[y][k], assoc ? 2 : 0) << y << " " << k;
        }
      }
}

// Depths other than 1, 8 and 16: grey up to 8 bits scaled to 8, grey above 8 bits kept as stored
// in the 16-bit grey mode, colour brought to 8 bits.
TEST(Tiff, SamplesOfAnyDepthUpToSixteenBits) {
  constexpr int W = 8;
  struct Case {
    int bits, photometric, samples;
    bool planes = false, tiles = false, big_endian = false;
    std::string mode;
  } cases[] = {
      {2, PHOTOMETRIC_MINISBLACK, 1, false, false, false, "L"},
      {3, PHOTOMETRIC_MINISBLACK, 1, false, false, false, "L"},
      {5, PHOTOMETRIC_MINISWHITE, 1, false, false, false, "L"},
      {7, PHOTOMETRIC_MINISBLACK, 1, false, true, false, "L"},
      {10, PHOTOMETRIC_MINISBLACK, 1, false, false, false, "I;16"},
      {12, PHOTOMETRIC_MINISBLACK, 1, false, false, false, "I;16"},
      {12, PHOTOMETRIC_MINISBLACK, 1, false, true, true, "I;16B"},
      {12, PHOTOMETRIC_MINISWHITE, 1, false, false, false, "I;16"},
      {14, PHOTOMETRIC_MINISBLACK, 1, false, false, false, "I;16"},
      {4, PHOTOMETRIC_RGB, 3, false, false, false, "RGB"},
      {6, PHOTOMETRIC_RGB, 3, true, false, false, "RGB"},
      {10, PHOTOMETRIC_RGB, 3, false, false, true, "RGB"},
      {12, PHOTOMETRIC_RGB, 3, false, true, false, "RGB"},
      {12, PHOTOMETRIC_RGB, 3, true, true, false, "RGB"},
      {14, PHOTOMETRIC_RGB, 3, true, false, false, "RGB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.samples << " samples, "
                                    << c.photometric << (c.planes ? ", planes" : "")
                                    << (c.tiles ? ", tiles" : "") << (c.big_endian ? ", MM" : ""));
    const std::uint32_t maxv = (1u << c.bits) - 1;
    const bool white = c.photometric == PHOTOMETRIC_MINISWHITE;
    std::vector<std::uint8_t> px;
    std::vector<std::vector<std::uint8_t>> want;
    for (int y = 0; y < 3; ++y) {
      std::vector<std::uint32_t> row;
      std::vector<std::uint8_t> rgb;
      for (int x = 0; x < W; ++x) {
        std::uint8_t grey = 0;
        for (int k = 0; k < c.samples; ++k) {
          // From 0 to the largest value, and a few in between.
          // (Grey above 8 bits mostly below 256, where its values show as they are.)
          const std::uint32_t v = x == W - 1 && y == 0 ? maxv
                                  : c.samples == 1 && c.bits > 8
                                      ? static_cast<std::uint32_t>(37 * x + 5 * y)
                                      : (maxv * static_cast<std::uint32_t>(x + y + k)) / (W + 3);
          row.push_back(v);
          std::uint8_t out;
          if (c.samples == 1 && c.bits > 8)
            out = static_cast<std::uint8_t>(std::min<std::uint32_t>(white ? maxv - v : v, 255));
          else if (c.bits <= 8)
            out = static_cast<std::uint8_t>(v * 255 / maxv);
          else
            out = static_cast<std::uint8_t>(v >> (c.bits - 8));
          if (white && c.bits <= 8) out = static_cast<std::uint8_t>(255 - out);
          if (c.samples == 1)
            grey = out;
          else
            rgb.push_back(out);
        }
        if (c.samples == 1) rgb.insert(rgb.end(), {grey, grey, grey});
      }
      const auto packed = fixtures::pack_row(row, c.bits);
      px.insert(px.end(), packed.begin(), packed.end());
      want.push_back(rgb);
    }
    const std::string bytes = fixtures::tiff({.width = W,
                                              .height = 3,
                                              .samples = c.samples,
                                              .bits = c.bits,
                                              .photometric = c.photometric,
                                              .big_endian = c.big_endian,
                                              .tiled = c.tiles,
                                              .separate_planes = c.planes,
                                              .pixels = px});
    EXPECT_EQ(c.mode, Image::open(bytes).info().mode);
    EXPECT_EQ(want, decode_all(bytes).rgb);
  }
  // A palette of 3 bits looks its indexes up.
  std::vector<std::uint16_t> map(3 * 8, 0);
  for (int i = 0; i < 8; ++i) map[i] = static_cast<std::uint16_t>(i * 30 << 8);
  const std::string pal = fixtures::tiff({.width = 4,
                                          .height = 1,
                                          .samples = 1,
                                          .bits = 3,
                                          .photometric = PHOTOMETRIC_PALETTE,
                                          .pixels = fixtures::pack_row({7, 0, 3, 5}, 3),
                                          .colormap = map});
  EXPECT_EQ("P", Image::open(pal).info().mode);
  EXPECT_EQ((std::vector<std::uint8_t>{210, 0, 0, 0, 0, 0, 90, 0, 0, 150, 0, 0}),
            decode_all(pal).rgb[0]);
}

// A tile width against the rule (a multiple of 16) can leave tiles in the middle of a byte of the
// row: such tiles are not put side by side as bytes, which would place them wrongly and write
// past the row.
TEST(Tiff, TilesOfANonstandardWidth) {
  TIFFSetWarningHandler(nullptr);  // libtiff's own reading below warns of the width
  int read = 0;
  for (const int bits : {1, 4, 12})
    for (const int width : {1, 3, 5}) {
      SCOPED_TRACE(testing::Message() << bits << " bits, tiles " << width << " wide");
      const std::string bytes = fixtures::tiff_tiled_raw(37, 21, bits, width, 16);
      const std::string error = open_error(bytes);
      EXPECT_EQ(std::string::npos, error.find("other error")) << error;
      if (error != "no error") continue;  // not every layout is one libtiff reads
      // Where it reads, the pixels are libtiff's own reading of the whole image.
      const std::string path = fixtures::write_temp("tiles.tif", bytes);
      TIFF* t = TIFFOpen(path.c_str(), "r");
      ASSERT_TRUE(t);
      std::vector<std::uint32_t> whole(37 * 21);
      ASSERT_TRUE(TIFFReadRGBAImageOriented(t, 37, 21, whole.data(), ORIENTATION_TOPLEFT, 0));
      TIFFClose(t);
      const auto rgb = decode_all(bytes).rgb;
      for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 37; ++x)
          ASSERT_EQ(TIFFGetR(whole[static_cast<size_t>(y) * 37 + x]), rgb[y][3 * x])
              << y << " " << x;
      ++read;
    }
  EXPECT_GT(read, 0);
}

// The first message libtiff gives reading the tiles one after the other, band by band and plane
// by plane within a band, as a plain reader of the file would: the text a failure must report.
std::string first_tile_error(const std::string& bytes) {
  static std::string first;
  first.clear();
  TIFFErrorHandler before =
      TIFFSetErrorHandler([](const char* module, const char* fmt, va_list ap) {
        if (!first.empty()) return;
        char text[200];
        std::vsnprintf(text, sizeof text, fmt, ap);
        first = std::string(module ? module : "TIFF") + ": " + text;
      });
  const std::string path = fixtures::write_temp("first.tif", bytes);
  TIFF* t = TIFFOpen(path.c_str(), "r");
  std::uint32_t w = 0, h = 0, tw = 0, th = 0;
  std::uint16_t spp = 1, planar = 1;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
  TIFFGetField(t, TIFFTAG_TILELENGTH, &th);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
  const int planes = planar == PLANARCONFIG_SEPARATE ? spp : 1;
  std::vector<std::uint8_t> tile(static_cast<size_t>(TIFFTileSize(t)));
  bool failed = false;
  for (std::uint32_t y = 0; y < h && !failed; y += th)
    for (int c = 0; c < planes && !failed; ++c)
      for (std::uint32_t x = 0; x < w && !failed; x += tw)
        failed = TIFFReadTile(t, tile.data(), x, y, 0, static_cast<std::uint16_t>(c)) < 0;
  TIFFClose(t);
  TIFFSetErrorHandler(before);
  return failed ? first : "no error";
}

// Spoils the compressed data of the tile at (x, y) of plane c: its first bytes, which fails the
// tile at once, or its last, the checksum, which fails it once it is all decoded.
std::string spoil_tile(const std::string& bytes, std::uint32_t x, std::uint32_t y, int c,
                       bool at_end = false) {
  const std::string path = fixtures::write_temp("spoil.tif", bytes);
  TIFF* t = TIFFOpen(path.c_str(), "r");
  const std::uint32_t tile = TIFFComputeTile(t, x, y, 0, static_cast<std::uint16_t>(c));
  std::uint64_t at = TIFFGetStrileOffset(t, tile);
  if (at_end) at += TIFFGetStrileByteCount(t, tile) - 2;
  TIFFClose(t);
  std::string out = bytes;
  for (std::uint64_t i = at; i < at + 2; ++i) out[i] = static_cast<char>(out[i] ^ 0x5a);
  return out;
}

// An RGB image of 128 x 128 deflate tiles holding noise, whose tiles take a while to decode.
std::string noisy_tiles(std::uint32_t w, std::uint32_t h) {
  const std::string path = fixtures::write_temp("noisy.tif", "");
  TIFF* t = TIFFOpen(path.c_str(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(t, TIFFTAG_TILEWIDTH, 128);
  TIFFSetField(t, TIFFTAG_TILELENGTH, 128);
  std::vector<std::uint8_t> tile(128 * 128 * 3);
  std::uint32_t seed = 1;
  for (std::uint32_t y = 0; y < h; y += 128)
    for (std::uint32_t x = 0; x < w; x += 128) {
      for (auto& v : tile)
        v = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
      TIFFWriteTile(t, tile.data(), x, y, 0, 0);
    }
  TIFFClose(t);
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Images of many tiles are read on several threads: the same pixels as their strips give, and
// where tiles are broken, the failure one pass over the tiles meets first, whatever the order in
// which the threads came upon them; a file cut short in its tiles is truncated.
TEST(Tiff, TilesReadSideBySideAsInOnePass) {
  TIFFSetWarningHandler(nullptr);
  for (const bool separate : {false, true}) {
    SCOPED_TRACE(separate ? "planes" : "contiguous");
    // 16 x 16 tiles: 13 across and 7 bands.
    const fixtures::TiffSpec spec{.width = 200,
                                  .height = 100,
                                  .compression = COMPRESSION_ADOBE_DEFLATE,
                                  .tiled = true,
                                  .separate_planes = separate};
    const std::string tiles = fixtures::tiff(spec);
    fixtures::TiffSpec strips_spec = spec;
    strips_spec.tiled = false;
    ASSERT_EQ(decode_all(fixtures::tiff(strips_spec)).rgb, decode_all(tiles).rgb);

    struct Case {
      const char* what;
      std::vector<std::array<std::uint32_t, 4>> spoiled;  // x, y, plane, at the end
    } cases[] = {
        {"one tile", {{48, 32, 0, 0}}},
        {"an earlier band's tile spoiled too", {{160, 64, 0, 0}, {16, 32, separate ? 2u : 0u, 0}}},
        {"two in one band", {{176, 48, 0, 0}, {32, 48, separate ? 1u : 0u, 0}}},
        {"the earlier one fails later", {{16, 32, 0, 1}, {48, 32, 0, 0}, {80, 32, 0, 0}}},
        {"the first tile", {{0, 0, 0, 0}}},
    };
    for (const auto& c : cases) {
      std::string bytes = tiles;
      for (const auto& [x, y, plane, end] : c.spoiled)
        bytes = spoil_tile(bytes, x, y, static_cast<int>(plane), end != 0);
      const std::string want = first_tile_error(bytes);
      ASSERT_NE("no error", want) << c.what;
      for (int i = 0; i < 5; ++i) ASSERT_EQ(want, open_error(bytes)) << c.what;
    }
    // A tile of the fifth band that starts ten bytes before the end of the file.
    const std::string cut = fixtures::patch_tiff_offset(
        tiles, TIFFTAG_TILEOFFSETS, 5 * 13 + 3, static_cast<std::uint32_t>(tiles.size() - 10));
    EXPECT_EQ("image file is truncated", open_error(cut));
    const std::string both = spoil_tile(cut, 64, 16, 0);
    EXPECT_EQ(first_tile_error(both), open_error(both));
  }
  // A tile that fails only once it is all decoded, and the next ones at once: the threads
  // taking the later ones come upon their failures first.
  const std::string noisy = noisy_tiles(1024, 512);
  ASSERT_EQ("no error", open_error(noisy));
  std::string bytes = spoil_tile(noisy, 128, 128, 0, true);
  for (std::uint32_t x = 256; x < 1024; x += 128) bytes = spoil_tile(bytes, x, 128, 0);
  const std::string want = first_tile_error(bytes);
  ASSERT_NE(std::string::npos, want.find("scanline 128")) << want;
  for (int i = 0; i < 20; ++i) ASSERT_EQ(want, open_error(bytes));
}

// What goes through libtiff's RGBA reader is read a band of rows at a time: the same pixels as
// libtiff's own reading of the whole image.
TEST(Tiff, RgbaReaderBandByBand) {
  for (const bool tiles : {false, true}) {
    const std::string bytes = fixtures::tiff({.width = 40,
                                              .height = 37,
                                              .photometric = PHOTOMETRIC_CIELAB,
                                              .tiled = tiles,
                                              .rows_per_strip = 5});
    EXPECT_EQ("LAB", Image::open(bytes).info().mode);
    const auto rgb = decode_all(bytes).rgb;
    const std::string path = fixtures::write_temp("lab.tif", bytes);
    TIFF* t = TIFFOpen(path.c_str(), "r");
    ASSERT_TRUE(t);
    std::vector<std::uint32_t> whole(40 * 37);
    ASSERT_TRUE(TIFFReadRGBAImageOriented(t, 40, 37, whole.data(), ORIENTATION_TOPLEFT, 0));
    TIFFClose(t);
    for (int y = 0; y < 37; ++y)
      for (int x = 0; x < 40; ++x) {
        const std::uint32_t p = whole[static_cast<size_t>(y) * 40 + x];
        ASSERT_EQ(TIFFGetR(p), rgb[y][3 * x]) << tiles << " " << y << " " << x;
        ASSERT_EQ(TIFFGetG(p), rgb[y][3 * x + 1]);
        ASSERT_EQ(TIFFGetB(p), rgb[y][3 * x + 2]);
      }
  }
}

// libtiff's RGBA reader goes on past a strip it cannot read, unless told to stop; such a file
// is corrupt or cut short, never whole.
TEST(Tiff, RgbaReaderStopsAtAStripItCannotRead) {
  const std::string lab = fixtures::tiff(
      {.width = 40, .height = 37, .photometric = PHOTOMETRIC_CIELAB, .rows_per_strip = 19});
  ASSERT_EQ("no error", open_error(lab));
  // A compression scheme that libtiff does not know.
  const std::string unknown = fixtures::patch_tiff_tag(lab, TIFFTAG_COMPRESSION, 1536);
  EXPECT_EQ("LAB", Image::open(unknown).info().mode);
  EXPECT_NE(std::string::npos, open_error(unknown).find("not implemented")) << open_error(unknown);
  // The second of the two strips starts 100 bytes before the end of the file.
  std::uint32_t strips = 0;
  const std::string cut = fixtures::patch_tiff_offset(
      lab, TIFFTAG_STRIPOFFSETS, 1, static_cast<std::uint32_t>(lab.size() - 100), &strips);
  ASSERT_EQ(2u, strips);
  ASSERT_NE(lab, cut);
  EXPECT_EQ("image file is truncated", open_error(cut));
  // Tiles of a width against the rule go through the RGBA reader too; the last one is cut short.
  const std::string tiled = fixtures::tiff_tiled_raw(45, 33, 4, 13, 7);
  ASSERT_EQ("no error", open_error(tiled));
  EXPECT_EQ("image file is truncated", open_error(tiled.substr(0, tiled.size() - 20)));
}

// Old-style JPEG gives the picture in RGB, as new-style JPEG does.
TEST(Tiff, OldStyleJpegIsRgbLikeNewStyle) {
  const auto px = fixtures::picture(48, 32, 3);
  const std::string old_style = fixtures::tiff_old_jpeg(48, 32);
  const std::string new_style = fixtures::tiff({.width = 48,
                                                .height = 32,
                                                .photometric = PHOTOMETRIC_YCBCR,
                                                .compression = COMPRESSION_JPEG,
                                                .pixels = px});
  for (const std::string* bytes : {&old_style, &new_style}) {
    EXPECT_EQ("RGB", Image::open(*bytes).info().mode);
    const auto rgb = decode_all(*bytes).rgb;
    double diff = 0;
    for (int y = 0; y < 32; ++y)
      for (int k = 0; k < 3 * 48; ++k) diff += std::abs(rgb[y][k] - px[3 * 48 * y + k]);
    EXPECT_LT(diff / (32 * 48 * 3), 8.0);  // the picture, up to JPEG's losses
  }
}

TEST(Tiff, WideSamplesClipToEightBits) {
  const float f[] = {-2.0f, 100.7f, 300.5f, 255.0f};
  std::vector<std::uint8_t> fbytes(sizeof f);
  std::memcpy(fbytes.data(), f, sizeof f);
  const std::string ftiff = fixtures::tiff({.width = 4,
                                            .height = 1,
                                            .samples = 1,
                                            .bits = 32,
                                            .photometric = PHOTOMETRIC_MINISBLACK,
                                            .sample_format = SAMPLEFORMAT_IEEEFP,
                                            .pixels = fbytes});
  EXPECT_EQ("F", Image::open(ftiff).info().mode);
  EXPECT_EQ((std::vector<std::uint8_t>{0, 0, 0, 100, 100, 100, 255, 255, 255, 255, 255, 255}),
            decode_all(ftiff).rgb[0]);
  const std::int32_t i[] = {-7, 42, 256, 255};
  std::vector<std::uint8_t> ibytes(sizeof i);
  std::memcpy(ibytes.data(), i, sizeof i);
  const std::string itiff = fixtures::tiff({.width = 4,
                                            .height = 1,
                                            .samples = 1,
                                            .bits = 32,
                                            .photometric = PHOTOMETRIC_MINISBLACK,
                                            .sample_format = SAMPLEFORMAT_INT,
                                            .pixels = ibytes});
  EXPECT_EQ("I", Image::open(itiff).info().mode);
  EXPECT_EQ((std::vector<std::uint8_t>{0, 0, 0, 42, 42, 42, 255, 255, 255, 255, 255, 255}),
            decode_all(itiff).rgb[0]);
}

TEST(Tiff, ResolutionTagsInInches) {
  struct Case {
    std::optional<std::pair<double, double>> res;
    std::optional<int> unit;
    std::string want;
  } cases[] = {
      {std::pair{200.0, 150.0}, RESUNIT_INCH, "200.000000f,150.000000f"},
      {std::pair{200.0, 150.0}, std::nullopt, "200.000000f,150.000000f"},
      {std::pair{100.0, 100.0}, RESUNIT_CENTIMETER, "254.000000f,254.000000f"},
      {std::pair{100.0, 100.0}, RESUNIT_NONE, "none"},
      // Zero is reported as it stands, not taken for a missing value.
      {std::pair{0.0, 0.0}, std::nullopt, "0.000000f,0.000000f"},
      {std::pair{0.0, 0.0}, RESUNIT_INCH, "0.000000f,0.000000f"},
      {std::pair{0.0, 72.0}, RESUNIT_CENTIMETER, "0.000000f,182.880000f"},
      // Without the tags, each value reads as 1.
      {std::nullopt, RESUNIT_INCH, "1,1"},
      {std::nullopt, std::nullopt, "1,1"},
      {std::nullopt, RESUNIT_CENTIMETER, "2.540000f,2.540000f"},
      {std::nullopt, RESUNIT_NONE, "none"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.want,
              dpi_text(Image::open(fixtures::tiff({.resolution = c.res, .resolution_unit = c.unit}))
                           .info()
                           .dpi))
        << c.want;
}

TEST(Tiff, ProfileFromItsTag) {
  const std::string icc = fixtures::icc_profile("Tagged");
  EXPECT_EQ(icc, Image::open(fixtures::tiff({.icc = icc})).info().icc);
}

TEST(Webp, ModeAlphaAndProfile) {
  const Image rgb = Image::open(fixtures::webp(12, 9, false));
  EXPECT_EQ("RGB", rgb.info().mode);
  EXPECT_FALSE(rgb.info().dpi);
  EXPECT_EQ("RGBA", Image::open(fixtures::webp(12, 9, true)).info().mode);
  const std::string icc = fixtures::icc_profile("In WebP");
  const std::string with_icc = fixtures::webp(12, 9, true, icc);
  EXPECT_EQ(icc, Image::open(with_icc).info().icc);
  const Capture c = decode_all(with_icc);
  const auto px = fixtures::picture(12, 9, 4);
  EXPECT_EQ((std::vector<std::uint8_t>(px.begin(), px.begin() + 3)),
            (std::vector<std::uint8_t>(c.rgb[0].begin(), c.rgb[0].begin() + 3)));
}

// Still images of every kind, lossless and lossy, with and without alpha, large enough that the
// decoder works through their data in several steps: every row as libwebp's own one-call decode
// gives it, and data that ends early, anywhere, is truncated.
TEST(Webp, RowsAsTheLibraryDecodesThemAndCutsAreTruncated) {
  const int w = 640, h = 480;
  for (bool alpha : {false, true})
    for (bool lossy : {false, true}) {
      SCOPED_TRACE(::testing::Message() << (alpha ? "RGBA" : "RGB") << (lossy ? " lossy" : ""));
      const auto px = fixtures::picture(w, h, alpha ? 4 : 3, 5);
      std::uint8_t* out = nullptr;
      const int stride = w * (alpha ? 4 : 3);
      const size_t n = lossy ? (alpha ? WebPEncodeRGBA(px.data(), w, h, stride, 90, &out)
                                      : WebPEncodeRGB(px.data(), w, h, stride, 90, &out))
                             : (alpha ? WebPEncodeLosslessRGBA(px.data(), w, h, stride, &out)
                                      : WebPEncodeLosslessRGB(px.data(), w, h, stride, &out));
      const std::string file(reinterpret_cast<const char*>(out), n);
      WebPFree(out);
      int dw = 0, dh = 0;
      std::uint8_t* want =
          WebPDecodeRGB(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), &dw, &dh);
      ASSERT_TRUE(want);
      const Capture c = decode_all(file);
      ASSERT_EQ(static_cast<size_t>(h), c.rgb.size());
      for (int y = 0; y < h; ++y)
        ASSERT_EQ(0, std::memcmp(want + 3 * w * y, c.rgb[y].data(), 3 * w)) << "row " << y;
      WebPFree(want);
      for (double f : {0.05, 0.3, 0.6, 0.95})
        EXPECT_EQ("image file is truncated",
                  open_error(file.substr(0, static_cast<size_t>(file.size() * f))))
            << f;
      EXPECT_EQ("image file is truncated", open_error(file.substr(0, file.size() - 1)));
    }
}

TEST(Webp, AnimationGivesItsFirstFrameOnTheCanvas) {
  const std::string anim = fixtures::webp_animated(10, 6, 3);
  const Image im = Image::open(anim);
  EXPECT_EQ("WEBP", im.info().format);
  EXPECT_EQ("RGBA", im.info().mode);
  EXPECT_EQ(10, im.info().width);
  const Capture c = decode_all(anim);
  const auto first = fixtures::picture(10, 6, 4, 1);
  for (int x = 0; x < 10; ++x)
    for (int k = 0; k < 3; ++k) ASSERT_EQ(first[4 * x + k], c.rgb[0][3 * x + k]) << x;
  EXPECT_EQ("image file is truncated", open_error(anim.substr(0, anim.size() - 40)));
}

TEST(Convert, GreyByTheItuR601Weights) {
  EXPECT_EQ(0, grey_of(0, 0, 0));
  EXPECT_EQ(255, grey_of(255, 255, 255));
  EXPECT_EQ(76, grey_of(255, 0, 0));   // 76.245
  EXPECT_EQ(150, grey_of(0, 255, 0));  // 149.685
  EXPECT_EQ(29, grey_of(0, 0, 255));   // 29.07
  for (int v = 0; v < 256; ++v) {
    const auto u = static_cast<std::uint8_t>(v);
    ASSERT_EQ(u, grey_of(u, u, u));
  }
  const RowFormat cmyk{Layout::CMYK8, {}};
  const std::uint8_t ink[] = {0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 255, 128, 0, 0, 128};
  std::uint8_t rgb[12];
  for (int x = 0; x < 4; ++x) pixel_to_rgb(cmyk, ink + 4 * x, rgb + 3 * x);
  EXPECT_EQ((std::vector<std::uint8_t>{255, 255, 255, 0, 255, 255, 0, 0, 0, 63, 127, 127}),
            std::vector<std::uint8_t>(rgb, rgb + 12));
}

// The grey conversion has its own loops for the common layouts; each must give the luma of the
// pixel's RGB, from the first pixel asked for on.
TEST(Convert, GreyOfEveryLayoutIsTheLumaOfItsRgb) {
  std::vector<std::uint8_t> palette(3 * 256);
  for (size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<std::uint8_t>(i * 7 + 3);
  std::vector<std::uint8_t> row(4 * 9);
  for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<std::uint8_t>(i * 37 + 11);
  for (Layout l : {Layout::G8, Layout::GA8, Layout::G16, Layout::I32, Layout::F32, Layout::P8,
                   Layout::PA8, Layout::RGB8, Layout::RGBA8, Layout::CMYK8}) {
    const RowFormat f{l, palette};
    const int bpp = bytes_per_pixel(l);
    std::uint8_t grey[5];
    to_grey(f, row.data(), 2, 5, grey);
    for (int i = 0; i < 5; ++i) {
      std::uint8_t rgb[3];
      pixel_to_rgb(f, row.data() + bpp * (2 + i), rgb);
      EXPECT_EQ(grey_of(rgb[0], rgb[1], rgb[2]), grey[i]) << static_cast<int>(l) << " pixel " << i;
    }
  }
}

}  // namespace
