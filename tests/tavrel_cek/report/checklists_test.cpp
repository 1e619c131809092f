/*
 * Checks how facts about a raster, SVG or EPS file become the list of findings shown to the user,
 * down to the exact Indonesian wording. No file is read: photo, drawing and poster build facts by
 * hand, and a test changes the fields it is about before calling raster_items, svg_items or
 * eps_items with an agency's rules. by_id then picks out one finding, and its absence is often the
 * thing being checked. Many cases sit on both sides of a limit, so a changed rule, rounding or
 * phrase shows up here. The tests share no mutable state and can run in any order.
 */
#include <gtest/gtest.h>

#include "tavrel_cek/report/report.hpp"

namespace tavrel_cek::report {
namespace {

// Returns a reference into the agency's own rules, not a copy. A test that needs different rules
// has to copy the spec first, as the one without EPS does.
const rules::RasterSpec& raster_spec(const char* key) {
  return rules::agency(key).raster;
}
const rules::VectorSpec& vector_spec(const char* key) {
  return rules::agency(key).vector;
}

// A copy, so that it may be taken from a temporary list.
std::optional<Finding> by_id(const std::vector<Finding>& items, std::string_view id) {
  // The first match wins, so a second finding with the same id would go unseen. A test that cares
  // about this has to count, as the colour test does.
  for (const auto& f : items)
    if (f.id == id) return f;
  // An empty result lets a test state that a finding must not be there.
  return std::nullopt;
}

// A JPEG that passes each of Adobe's checks when its size is within the limits. The megapixels are
// passed in and not worked out from w and h, so a test can give a rounded value or one that does
// not match the sides.
RasterFacts photo(std::int64_t w, std::int64_t h, double mp) {
  RasterFacts f;
  f.format = "JPEG";
  f.mode = "RGB";
  f.width = w;
  f.height = h;
  f.mp = mp;
  f.bytes = 5 * rules::MB;
  f.profile = "sRGB";
  f.jpeg_quality = 95;
  f.detail = 0.5;
  f.noise = 0.5;
  return f;
}

// The order is part of the contract: other tests take items[0] to be the format finding.
TEST(RasterItems, EmitsSevenFindingsInOrder) {
  auto items = raster_items(photo(2000, 2000, 4.0), raster_spec("adobe"));
  std::vector<std::string> got;
  for (const auto& f : items) got.push_back(f.id);
  EXPECT_EQ(got, (std::vector<std::string>{"format", "resolution", "filesize", "color",
                                           "compression", "sharpness", "noise"}));
  for (const auto& f : items) EXPECT_EQ(f.status, Status::ok) << f.id;
}

// The verdict follows the megapixel value, not the product of the sides: 1999 x 2000 is 3.998 MP,
// yet passes because the facts say 4.0. Both limits are inclusive, with 4 and 100 accepted and
// 100.01 refused. Shutterstock's 4 MP is a case of its own, enough for the minimum but below the
// advised 5, hence a warning.
TEST(RasterItems, Resolution) {
  struct Case {
    const char* agency;
    std::int64_t w, h;
    double mp;
    std::optional<Status> status;
    const char* title;
    const char* why;
    // Only a part of the advice is compared. The enlargement factor is the square root of wanted
    // over present megapixels, since it applies to each side: sqrt(4 / 1.5) is 1.63, shown as
    // 1.6x, and sqrt(4 / 2.07) is 1.39, shown as 1.4x. The empty image expects 2000.0x, which is
    // sqrt(4 / 0.000001), so zero megapixels must still give a finite number.
    const char* how_part;
  } cases[] = {
      {"adobe", 2000, 2000, 4, Status::ok, "Resolusi 4 MP", "2000 x 2000 piksel, di dalam batas.",
       ""},
      {"freepik", 2000, 2000, 4, Status::ok, "Resolusi 4 MP", "2000 x 2000 piksel, di dalam batas.",
       ""},
      {"shutterstock", 2000, 2000, 4, Status::warn, "Resolusi 4 MP, di bawah yang dianjurkan",
       "Minimal 4 MP terpenuhi, tapi agensi ini menganjurkan 5 MP atau lebih.", "Kalau bisa"},
      {"adobe", 1999, 2000, 4.0, Status::ok, "Resolusi 4 MP", "1999 x 2000 piksel, di dalam batas.",
       ""},
      {"adobe", 1500, 1000, 1.5, Status::fix, "Resolusi terlalu kecil (1,5 MP)",
       "1500 x 1000 piksel. Minimal 4 MP.", "sekitar 1.6x bisa"},
      {"adobe", 1920, 1080, 2.07, Status::fix, "Resolusi terlalu kecil (2,07 MP)",
       "1920 x 1080 piksel. Minimal 4 MP.", "sekitar 1.4x"},
      {"adobe", 10000, 10000, 100, Status::ok, "Resolusi 100 MP",
       "10000 x 10000 piksel, di dalam batas.", ""},
      {"adobe", 10001, 10000, 100.01, Status::fix, "Resolusi terlalu besar (100,01 MP)",
       "Maksimal 100 MP.", "Perkecil gambar"},
      {"adobe", 0, 0, 0, Status::fix, "Resolusi terlalu kecil (0 MP)",
       "0 x 0 piksel. Minimal 4 MP.", "sekitar 2000.0x"},
  };
  for (const auto& c : cases) {
    auto items = raster_items(photo(c.w, c.h, c.mp), raster_spec(c.agency));
    std::optional<Finding> f = by_id(items, "resolution");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->status, c.status) << c.title;
    EXPECT_EQ(f->title, c.title);
    EXPECT_EQ(f->why, c.why);
    EXPECT_NE(f->how.find(c.how_part), std::string::npos) << f->how;
    // A source is given just where there is something to complain about.
    EXPECT_EQ(f->source.has_value(), f->status != Status::ok);
  }
}

// The comparison uses bytes, the title a rounded size, so the two sides of a limit can read the
// same: 45 MB passes and one byte more fails, both shown as 45,0 MB. Freepik's minimum of 1572864
// is 1.5 x 1048576. Below one megabyte the size is shown in KB, 500000 / 1024 giving 488. Adobe
// accepts that size, having no such lower limit.
TEST(RasterItems, FileSizeLimitsAreInclusive) {
  struct Case {
    const char* agency;
    std::int64_t bytes;
    std::optional<Status> status;
    const char* title;
    const char* why;
  } cases[] = {
      {"adobe", 45 * rules::MB, Status::ok, "Ukuran file 45,0 MB", "Di dalam batas."},
      {"adobe", 45 * rules::MB + 1, Status::fix, "File terlalu besar (45,0 MB)",
       "Maksimal 45,0 MB."},
      {"freepik", 1572864, Status::ok, "Ukuran file 1,5 MB", "Di dalam batas."},
      {"freepik", 1572863, Status::fix, "File terlalu kecil (1,5 MB)", "Minimal 1,5 MB."},
      {"freepik", 500000, Status::fix, "File terlalu kecil (488 KB)", "Minimal 1,5 MB."},
      {"adobe", 500000, Status::ok, "Ukuran file 488 KB", "Di dalam batas."},
  };
  for (const auto& c : cases) {
    RasterFacts f = photo(3000, 2000, 6);
    f.bytes = c.bytes;
    std::optional<Finding> got = by_id(raster_items(f, raster_spec(c.agency)), "filesize");
    EXPECT_EQ(got->status, c.status) << c.title;
    EXPECT_EQ(got->title, c.title);
    EXPECT_EQ(got->why, c.why);
  }
}

// The same profile is judged by how strict the agency is. Adobe RGB is a fix where sRGB is
// required, a warning where it is only advised, and fine where it is on the accepted list. A CMYK
// image is reported for its mode even though its profile is sRGB. Mode L is not reported as a
// wrong mode; that case fails on its profile.
TEST(RasterItems, Colour) {
  struct Case {
    const char* agency;
    const char* mode;
    const char* profile;
    std::optional<Status> status;
    const char* title;
    const char* why;
  } cases[] = {
      {"adobe", "CMYK", "sRGB", Status::fix, "Mode warna CMYK", "Agensi meminta gambar RGB."},
      {"adobe", "RGB", "", Status::info, "Tanpa profil warna",
       "Tidak ada profil warna yang tertanam, jadi gambar dibaca sebagai sRGB."},
      {"adobe", "RGB", "tidak terbaca", Status::fix, "Profil warna tidak terbaca",
       "Agensi ini meminta sRGB."},
      {"shutterstock", "RGB", "tidak terbaca", Status::warn, "Profil warna tidak terbaca",
       "Agensi ini menganjurkan sRGB."},
      {"freepik", "RGB", "Adobe RGB", Status::ok, "Profil warna Adobe RGB",
       "Profil yang diterima."},
      {"shutterstock", "RGB", "Adobe RGB", Status::warn, "Profil warna Adobe RGB",
       "Agensi ini menganjurkan sRGB."},
      {"adobe", "RGB", "Adobe RGB", Status::fix, "Profil warna Adobe RGB",
       "Agensi ini meminta sRGB."},
      {"adobe", "L", "srgb", Status::fix, "Profil warna srgb",
       "Agensi ini meminta sRGB."},  // exact, letter case included
  };
  for (const auto& c : cases) {
    RasterFacts f = photo(3000, 2000, 6);
    f.mode = c.mode;
    f.profile = c.profile;
    auto items = raster_items(f, raster_spec(c.agency));
    // Counted because a wrong mode and a wrong profile share one id, and by_id would hide a second
    // finding.
    int colours = 0;
    for (const auto& x : items) colours += x.id == "color";
    EXPECT_EQ(colours, 1);
    std::optional<Finding> got = by_id(items, "color");
    EXPECT_EQ(got->status, c.status) << c.title;
    EXPECT_EQ(got->title, c.title);
    EXPECT_EQ(got->why, c.why);
  }
}

TEST(RasterItems, CompressionSharpnessAndNoiseThresholds) {
  struct Case {
    const char* agency;
    std::optional<std::int64_t> quality;
    std::optional<double> detail, noise;
    const char* id;
    std::optional<Status> status;  // none: no finding
    const char* title;
  } cases[] = {
      {"adobe", 85, 0.5, 0.5, "compression", Status::ok, "Kualitas JPEG sekitar 85"},
      {"adobe", 84, 0.5, 0.5, "compression", Status::warn,
       "Kompresi JPEG tinggi (kualitas sekitar 84)"},
      {"shutterstock", 90, 0.5, 0.5, "compression", Status::ok, "Kualitas JPEG sekitar 90"},
      {"freepik", 89, 0.5, 0.5, "compression", Status::warn,
       "Kompresi JPEG tinggi (kualitas sekitar 89)"},
      {"adobe", std::nullopt, 0.5, 0.5, "compression", std::nullopt, ""},
      {"adobe", 95, 0.3, 0.5, "sharpness", Status::warn, "Gambar agak lembut"},
      {"adobe", 95, 0.2999, 0.5, "sharpness", Status::fix, "Gambar sangat lembut"},
      {"adobe", 95, 0.0, 0.5, "sharpness", Status::fix, "Gambar sangat lembut"},
      {"adobe", 95, 0.42, 0.5, "sharpness", Status::ok, "Ketajaman wajar"},
      {"adobe", 95, std::nullopt, 0.5, "sharpness", std::nullopt, ""},
      {"adobe", 95, 0.5, 1.5, "noise", Status::warn, "Ada sedikit noise"},
      {"adobe", 95, 0.5, 3.0, "noise", Status::fix, "Noise tinggi"},
      {"adobe", 95, 0.5, 1.49, "noise", Status::ok, "Noise rendah"},
      {"adobe", 95, 0.5, 0.0, "noise", Status::ok, "Noise rendah"},
      {"adobe", 95, 0.5, std::nullopt, "noise", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    RasterFacts f = photo(3000, 2000, 6);
    f.jpeg_quality = c.quality;
    f.detail = c.detail;
    f.noise = c.noise;
    std::optional<Finding> got = by_id(raster_items(f, raster_spec(c.agency)), c.id);
    // A value that could not be measured must leave its finding out, so there is nothing further
    // to compare.
    if (!c.status) {
      EXPECT_FALSE(got) << c.id;
      continue;
    }
    ASSERT_TRUE(got) << c.title;
    EXPECT_EQ(got->status, c.status) << c.title;
    EXPECT_EQ(got->title, c.title);
  }
}

// A file that is not a JPEG has no quality estimate, so the refused format must not be followed by
// a compression finding.
TEST(RasterItems, FormatOtherThanJpeg) {
  RasterFacts f = photo(3000, 2000, 6);
  f.format = "MPO";
  f.jpeg_quality = std::nullopt;
  auto items = raster_items(f, raster_spec("adobe"));
  EXPECT_EQ(items[0].title, "Format MPO tidak diterima");
  EXPECT_EQ(items[0].status, Status::fix);
  EXPECT_EQ(items[0].source, rules::source_link("adobe_illustration"));
  EXPECT_FALSE(by_id(items, "compression"));
}

// A preview is judged by its longer side, whichever that is: 300 x 10000 passes on its height.
// 2000 and 10000 are both allowed, 1999 and 10001 are not. A JPEG gets no format finding at all,
// so the list then holds just the size.
TEST(RasterItems, PreviewModeJudgesFormatAndLongestSideOnly) {
  struct Case {
    const char* format;
    std::int64_t w, h;
    std::vector<std::pair<const char*, Status>> want;  // (id, status)
    const char* size_why;
  } cases[] = {
      {"JPEG", 2000, 100, {{"preview_size", Status::ok}}, "Sisi terpanjang 2000 px."},
      {"JPEG", 300, 10000, {{"preview_size", Status::ok}}, "Sisi terpanjang 10000 px."},
      {"JPEG",
       1999,
       1000,
       {{"preview_size", Status::fix}},
       "Sisi terpanjang 1999 px; Freepik meminta 2000-10000 px."},
      {"JPEG",
       10001,
       10,
       {{"preview_size", Status::fix}},
       "Sisi terpanjang 10001 px; Freepik meminta 2000-10000 px."},
      {"PNG",
       3000,
       2000,
       {{"preview_format", Status::fix}, {"preview_size", Status::ok}},
       "Sisi terpanjang 3000 px."},
  };
  for (const auto& c : cases) {
    RasterFacts f = photo(c.w, c.h, 0.1);
    f.format = c.format;
    // CMYK, zero detail and 0.1 MP would each bring a complaint in the normal mode. Here they must
    // leave no trace.
    f.mode = "CMYK";
    f.detail = 0.0;
    auto items =
        raster_items(f, raster_spec("adobe"), true);  // the limits always come from Freepik
    ASSERT_EQ(items.size(), c.want.size());
    for (size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items[i].id, c.want[i].first);
      EXPECT_EQ(items[i].status, c.want[i].second);
    }
    // The size finding comes last, whether or not a format finding precedes it.
    EXPECT_EQ(items.back().why, c.size_why);
  }
  // Wrong in both format and size, to show that the two findings point to different source pages.
  RasterFacts png = photo(1500, 1000, 1.5);
  png.format = "PNG";
  auto items = raster_items(png, raster_spec("freepik"), true);
  EXPECT_EQ(items[0].why, "Freepik meminta pratinjau .jpg untuk file EPS. File ini PNG.");
  EXPECT_EQ(items[0].source, rules::source_link("fp_vector"));
  EXPECT_EQ(items[1].source, rules::source_link("fp_psd"));
}

// A drawing with nothing to mark and few anchors, on which the SVG tests build.
SvgFacts drawing() {
  SvgFacts f;
  f.bytes = 2000;
  // 5000 x 4000 px is 20 MP, inside Adobe's range of 15 to 65. These numbers are independent
  // fields, so a test that changes the size has to set px_w, px_h and mp together.
  f.artboard = Artboard{0, 0, 5000, 4000, 5000, 4000, 20.0, true};
  f.shapes = 10;
  f.anchors = 100;
  f.max_anchors = 20;
  return f;
}

// An agency that refuses SVG still gets the full check, because the user can export an EPS from
// the same drawing. The reason names what that agency wants instead, and the advice says how to
// save it.
TEST(SvgItems, FormatFindingPerAgency) {
  SvgFacts f = drawing();
  auto adobe = svg_items(f, "adobe", vector_spec("adobe"));
  EXPECT_EQ(adobe[0].status, Status::ok);
  EXPECT_EQ(adobe[0].title, "Format SVG");
  auto ss = svg_items(f, "shutterstock", vector_spec("shutterstock"));
  EXPECT_EQ(ss[0].title, "Shutterstock tidak menerima SVG");
  EXPECT_EQ(ss[0].why,
            "Shutterstock meminta EPS 8 atau EPS 10. Hasil pemeriksaan di bawah tetap berlaku "
            "untuk file EPS yang "
            "Anda buat dari SVG ini.");
  EXPECT_EQ(ss[0].how, "Simpan sebagai EPS 10.");
  auto fp = svg_items(f, "freepik", vector_spec("freepik"));
  EXPECT_EQ(fp[0].why,
            "Freepik meminta EPS beserta pratinjau JPG dengan nama yang sama. Hasil pemeriksaan di "
            "bawah tetap "
            "berlaku untuk file EPS yang Anda buat dari SVG ini.");
  EXPECT_EQ(fp[0].how, "Simpan sebagai EPS. Sertakan JPG pratinjau dengan nama yang sama.");
  EXPECT_EQ(fp[0].source, rules::source_link("fp_vector"));
}

// 15 and 65 MP are both accepted, 14.99 and 65.01 are not. The factor is again a square root:
// sqrt(15 / 3) is 2.24, shown as 2.2x. At 14.99 MP it rounds to 1.0x although the artboard is
// still refused. The zero size expects 3873.0x, which is sqrt(15 / 0.000001).
TEST(SvgItems, ArtboardSizeAndOrigin) {
  struct Case {
    double px_w, px_h, mp;
    std::optional<Status> status;
    const char* title;
    const char* how;
  } cases[] = {
      {2000, 1500, 3, Status::fix, "Artboard 2000 x 1500 px (3 MP)",
       "Perbesar artboard dan isinya sekitar 2.2x. Vektor tidak kehilangan kualitas saat "
       "diperbesar."},
      {5000, 3000, 15, Status::ok, "Artboard 15 MP", ""},
      {8000, 8125, 65, Status::ok, "Artboard 65 MP", ""},
      {4999, 2999, 14.99, Status::fix, "Artboard 4999 x 2999 px (14,99 MP)",
       "Perbesar artboard dan isinya sekitar 1.0x."},
      {8000, 8127, 65.01, Status::fix, "Artboard terlalu besar (65,01 MP)",
       "Perkecil artboard dan isinya."},
      {0, 0, 0, Status::fix, "Artboard 0 x 0 px (0 MP)",
       "Perbesar artboard dan isinya sekitar 3873.0x."},
  };
  for (const auto& c : cases) {
    SvgFacts f = drawing();
    f.artboard.px_w = c.px_w;
    f.artboard.px_h = c.px_h;
    f.artboard.mp = c.mp;
    auto items = svg_items(f, "adobe", vector_spec("adobe"));
    std::optional<Finding> a = by_id(items, "artboard");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, c.status);
    EXPECT_EQ(a->title, c.title);
    // Compares the beginning of the advice only, so some rows can leave out the sentence about
    // vectors keeping their quality.
    EXPECT_EQ(a->how.rfind(c.how, 0), 0u) << a->how;
    // The reason about refused uploads is for artboards that are too small; one that is too large
    // is left out here.
    if (a->status == Status::fix && c.mp < 15) {
      EXPECT_EQ(
          a->why,
          "Adobe Stock menetapkan artboard 15-65 MP dan menolak upload artboard yang lebih kecil.");
    }
    // Shutterstock measures the artwork instead, so the artboard must not be mentioned there
    // whatever its size.
    EXPECT_FALSE(by_id(svg_items(f, "shutterstock", vector_spec("shutterstock")), "artboard"));
  }
  SvgFacts f = drawing();
  f.artboard.x = 0.5;
  f.artboard.y = -2;
  // The flag is set by hand along with x and y, as nothing in these facts derives it from them.
  // The coordinates are printed with a decimal point, while megapixels use a comma.
  f.artboard.origin_zero = false;
  std::optional<Finding> o = by_id(svg_items(f, "adobe", vector_spec("adobe")), "origin");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->status, Status::warn);
  EXPECT_EQ(o->why,
            "Artboard dimulai di (0.5, -2). Adobe Stock meminta titik awal di pojok kiri atas.");
  EXPECT_FALSE(by_id(svg_items(f, "freepik", vector_spec("freepik")), "origin"));
}

// Both limits, 4 and 25 MP, are inclusive.
TEST(SvgItems, ArtworkSizeForShutterstockOnly) {
  struct Case {
    std::optional<double> mp;
    std::optional<Status> status;
  } cases[] = {{4.0, Status::ok},
               {25.0, Status::ok},
               {3.99, Status::fix},
               {25.01, Status::fix},
               {std::nullopt, std::nullopt}};
  for (const auto& c : cases) {
    SvgFacts f = drawing();
    // The box stays 10 x 10 while the megapixels vary, so the finding has to follow the megapixel
    // value. In the last case no artwork is set, and no finding may appear.
    if (c.mp) f.artwork = Artwork{0, 0, 10, 10, *c.mp};
    std::optional<Finding> a =
        by_id(svg_items(f, "shutterstock", vector_spec("shutterstock")), "artwork_size");
    if (!c.status) {
      EXPECT_FALSE(a);
      continue;
    }
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, c.status);
    if (a->status == Status::fix) {
      EXPECT_EQ(
          a->why,
          "Shutterstock mengukur kotak di sekeliling karya (bukan artboard) dan meminta 4-25 MP.");
    }
    EXPECT_FALSE(by_id(svg_items(f, "adobe", vector_spec("adobe")), "artwork_size"));
  }
}

// The marks key tells which list of positions belongs to a finding, and it need not equal the id:
// the raster finding points to images. The lists are filled here in another order than the one
// expected, so the result can't just echo the order of filling.
TEST(SvgItems, MarksListsInTableOrderWithTheirKeys) {
  SvgFacts f = drawing();
  f.stray.assign(300, PointMark{1, 2});
  f.images.push_back(BoxMark{});
  f.duplicates.push_back(BoxMark{});
  f.hidden.push_back(BoxMark{});
  auto items = svg_items(f, "adobe", vector_spec("adobe"));
  std::vector<std::string> got;
  // Findings without positions, such as format and file size, carry no key and are skipped.
  for (const auto& x : items)
    if (x.marks) got.push_back(x.id + ":" + *x.marks);
  EXPECT_EQ(got, (std::vector<std::string>{"raster:images", "stray:stray", "hidden:hidden",
                                           "duplicates:duplicates"}));
  // The title counts all 300 points.
  EXPECT_EQ(by_id(items, "stray")->title, "Titik nyasar (300)");
  EXPECT_EQ(by_id(items, "raster")->source, rules::source_link("adobe_vector"));
  // The source page can belong to another agency: here Adobe's list cites a Shutterstock page.
  EXPECT_EQ(by_id(items, "hidden")->source, rules::source_link("ss_vector_quality"));
  EXPECT_FALSE(by_id(items, "stray")->source);
  EXPECT_EQ(by_id(items, "duplicates")->status, Status::warn);
}

// Two limits apply, 120000 anchors in total and 1500 in one path, and passing either is enough for
// a warning. The numbers are also written differently: the warning groups the path's count as
// 1.500, while the accepted text leaves it as 1500.
TEST(SvgItems, Anchors) {
  struct Case {
    std::int64_t total, max, shapes;
    std::optional<Status> status;
    const char* title;
    const char* why;
  } cases[] = {
      {120000, 1500, 80, Status::ok, "Jumlah anchor wajar (120.000)",
       "80 objek, paling banyak 1500 anchor per objek."},
      {120001, 1500, 80, Status::warn, "Jumlah anchor tinggi (120.001 total)",
       "Satu path berisi sampai 1.500 anchor. Reviewer menganjurkan jumlah anchor secukupnya."},
      {120000, 1501, 80, Status::warn, "Jumlah anchor tinggi (120.000 total)",
       "Satu path berisi sampai 1.501 anchor. Reviewer menganjurkan jumlah anchor secukupnya."},
      {0, 0, 0, Status::ok, "Jumlah anchor wajar (0)",
       "0 objek, paling banyak 0 anchor per objek."},
  };
  for (const auto& c : cases) {
    SvgFacts f = drawing();
    f.anchors = c.total;
    f.max_anchors = c.max;
    f.shapes = c.shapes;
    std::optional<Finding> a = by_id(svg_items(f, "adobe", vector_spec("adobe")), "anchors");
    EXPECT_EQ(a->status, c.status);
    EXPECT_EQ(a->title, c.title);
    EXPECT_EQ(a->why, c.why);
  }
}

TEST(SvgItems, EffectsTransparencyStrokesGradients) {
  SvgFacts f = drawing();
  // Clipping paths alone must not count as effects.
  f.clips = 4;
  EXPECT_FALSE(by_id(svg_items(f, "adobe", vector_spec("adobe")), "effects"));
  f.filters = 1;
  f.masks = 2;
  f.blend = 1;
  f.transparency = 3;
  f.open_stroked = 2;
  f.gradients = 5;
  auto adobe = svg_items(f, "adobe", vector_spec("adobe"));
  EXPECT_EQ(by_id(adobe, "effects")->status, Status::warn);
  // The 4 is one filter, two masks and one blend mode. Counting the four clips as well would give
  // 8.
  EXPECT_EQ(by_id(adobe, "effects")->title, "Efek, mask, atau blend mode (4)");
  // Transparency is reported to Shutterstock users but not for Adobe, and the same effects are a
  // warning for one and a fix for the other.
  EXPECT_FALSE(by_id(adobe, "transparency"));
  auto ss = svg_items(f, "shutterstock", vector_spec("shutterstock"));
  EXPECT_EQ(by_id(ss, "effects")->status, Status::fix);
  EXPECT_EQ(by_id(ss, "transparency")->title, "Transparansi (3 objek)");
  EXPECT_EQ(by_id(ss, "open_strokes")->status, Status::info);
  EXPECT_EQ(by_id(ss, "open_strokes")->title, "Garis terbuka (2)");
  EXPECT_EQ(by_id(ss, "gradients")->source, rules::source_link("ss_vector_quality"));
  EXPECT_EQ(ss.back().id, "gradients");
}

// Ten bytes pass for an SVG at Freepik, although the same agency sets a minimum of 512 KB for EPS.
// The upper limit still applies, and 80 MB plus one byte is refused.
TEST(SvgItems, FileSizeHasNoLowerBound) {
  SvgFacts f = drawing();
  f.bytes = 10;
  EXPECT_EQ(by_id(svg_items(f, "freepik", vector_spec("freepik")), "filesize")->status, Status::ok);
  f.bytes = 80 * rules::MB + 1;
  std::optional<Finding> big = by_id(svg_items(f, "freepik", vector_spec("freepik")), "filesize");
  EXPECT_EQ(big->status, Status::fix);
  EXPECT_EQ(big->why, "Maksimal 80,0 MB.");
}

// An EPS that Adobe's rules accept. Its version 10 suits Shutterstock but not Freepik, so a
// Freepik test finds a version complaint unless it changes that field.
EpsFacts poster() {
  EpsFacts f;
  f.bytes = 2 * rules::MB;
  f.header = "%!PS-Adobe-3.0 EPSF-3.0";
  f.creator = "Adobe Illustrator(R) 10.0";
  // The version is built from digits, not from an integer, which is what allows the very long
  // numbers in the version test.
  f.illustrator = Version::from_digits("10");
  f.artwork = EpsArtwork{5000, 4000, 20};
  return f;
}

// Shutterstock takes certain versions, so 24 is refused although it is newer than 10. Freepik sets
// a lower bound and Adobe has no version rule. An unreadable version is a warning for Shutterstock
// and passes silently for Freepik. Leading zeros don't count, so the long string ending in 10 is
// read and shown as 10. The 23-digit version is too large for a 64-bit integer and must still
// compare as higher and print in full.
TEST(EpsItems, VersionRules) {
  struct Case {
    const char* agency;
    std::optional<const char*> version;
    const char* creator;
    std::optional<Status> status;  // none: no eps_version finding
    const char* title;
    const char* why;
  } cases[] = {
      {"shutterstock", std::nullopt, "", Status::warn, "Versi EPS tidak terbaca",
       "File ini dibuat oleh: tidak diketahui. Shutterstock meminta EPS 8 atau EPS 10."},
      {"shutterstock", std::nullopt, "cairo", Status::warn, "Versi EPS tidak terbaca",
       "File ini dibuat oleh: cairo. Shutterstock meminta EPS 8 atau EPS 10."},
      {"shutterstock", "10", "", Status::ok, "EPS versi Illustrator 10", "Versi yang diterima."},
      {"shutterstock", "24", "", Status::fix, "EPS versi Illustrator 24",
       "Shutterstock meminta EPS 8 atau EPS 10."},
      {"shutterstock", "000000000000000000000000000010", "", Status::ok, "EPS versi Illustrator 10",
       "Versi yang diterima."},
      {"freepik", std::nullopt, "", std::nullopt, "", ""},
      {"freepik", "10", "", Status::fix, "EPS versi Illustrator 10",
       "Freepik meminta EPS dari Illustrator CS6 atau CC 2017 ke atas."},
      {"freepik", "16", "", Status::ok, "EPS versi Illustrator 16", "Versi yang diterima."},
      {"freepik", "99999999999999999999999", "", Status::ok,
       "EPS versi Illustrator 99999999999999999999999", "Versi yang diterima."},
      {"adobe", "24", "", std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    EpsFacts f = poster();
    f.creator = c.creator;
    f.illustrator =
        c.version ? std::optional<Version>(Version::from_digits(*c.version)) : std::nullopt;
    std::optional<Finding> v = by_id(eps_items(f, c.agency, vector_spec(c.agency)), "eps_version");
    if (!c.status) {
      // No finding is the expected outcome here, so the text comparisons below have to be skipped.
      EXPECT_FALSE(v) << c.agency;
      continue;
    }
    ASSERT_TRUE(v) << c.title;
    EXPECT_EQ(v->status, c.status);
    EXPECT_EQ(v->title, c.title);
    EXPECT_EQ(v->why, c.why);
  }
}

TEST(EpsItems, SizesArtworkAndArtboard) {
  EpsFacts f = poster();
  // 524288 is 512 x 1024, Freepik's minimum. One byte less is refused, yet rounds to the same 512
  // KB in the title. 600000 / 1024 is 585.9, shown as 586.
  f.bytes = 524288;
  EXPECT_EQ(by_id(eps_items(f, "freepik", vector_spec("freepik")), "filesize")->title,
            "Ukuran file 512 KB");
  f.bytes = 524287;
  std::optional<Finding> small = by_id(eps_items(f, "freepik", vector_spec("freepik")), "filesize");
  EXPECT_EQ(small->title, "File terlalu kecil (512 KB)");
  EXPECT_EQ(small->why, "Minimal 512 KB.");
  f.bytes = 600000;
  EXPECT_EQ(by_id(eps_items(f, "freepik", vector_spec("freepik")), "filesize")->title,
            "Ukuran file 586 KB");
  f.bytes = 45 * rules::MB + 1;
  EXPECT_EQ(by_id(eps_items(f, "adobe", vector_spec("adobe")), "filesize")
                ->title.rfind("File terlalu besar (", 0),
            0u);

  // Starts again from fresh facts, since the size set above would add a finding of its own.
  f = poster();
  f.artwork->mp = 3.99;
  std::optional<Finding> aw =
      by_id(eps_items(f, "shutterstock", vector_spec("shutterstock")), "artwork_size");
  EXPECT_EQ(aw->title, "Ukuran karya 3,99 MP");
  EXPECT_EQ(aw->why, "Shutterstock meminta kotak karya 4-25 MP.");
  f.artwork->mp = 14.99;
  std::optional<Finding> ab = by_id(eps_items(f, "adobe", vector_spec("adobe")), "artboard");
  EXPECT_EQ(ab->title, "Ukuran 14,99 MP");
  EXPECT_EQ(
      ab->why,
      "Adobe Stock menetapkan artboard 15-65 MP dan menolak upload artboard yang lebih kecil.");
  // 15 MP meets the minimum, and 100 MP is not reported either. An SVG artboard is judged
  // differently, with anything over 65 MP refused.
  for (double mp : {15.0, 100.0}) {
    f.artwork->mp = mp;
    EXPECT_FALSE(by_id(eps_items(f, "adobe", vector_spec("adobe")), "artboard"));
  }
  // Zero is a measured size and has to be reported as too small. A size that is not known, as
  // after the reset below, must give no finding at all.
  f.artwork->mp = 0;
  EXPECT_EQ(by_id(eps_items(f, "adobe", vector_spec("adobe")), "artboard")->title, "Ukuran 0 MP");
  EXPECT_EQ(by_id(eps_items(f, "shutterstock", vector_spec("shutterstock")), "artwork_size")->title,
            "Ukuran karya 0 MP");
  f.artwork.reset();
  for (const char* a : {"adobe", "shutterstock", "freepik"}) {
    auto items = eps_items(f, a, vector_spec(a));
    EXPECT_FALSE(by_id(items, "artboard"));
    EXPECT_FALSE(by_id(items, "artwork_size"));
  }
}

// Seven fonts are listed but the reason names the first five. The geometry note comes last in the
// list as built.
TEST(EpsItems, FontsRastersAndTheGeometryNote) {
  EpsFacts f = poster();
  f.fonts = {"A", "B", "C", "D", "E", "F", "G"};
  f.rasters = 1;
  auto items = eps_items(f, "adobe", vector_spec("adobe"));
  EXPECT_EQ(by_id(items, "text")->why, "File menyebut font: A, B, C, D, E.");
  EXPECT_EQ(by_id(items, "raster")->title, "Ada gambar raster di dalam EPS (1)");
  EXPECT_EQ(items.back().id, "geometry");
  EXPECT_EQ(items.back().status, Status::info);

  f = poster();
  items = eps_items(f, "adobe", vector_spec("adobe"));
  // For Adobe, a good file leaves format, file size and the geometry note; the version and the
  // artboard add nothing.
  ASSERT_EQ(items.size(), 3u);
  // Sorting moves the note from last to first, since information ranks before what is fine. It
  // does not lower the verdict, which stays ok.
  sort_items(items);
  EXPECT_EQ(items[0].id, "geometry");
  EXPECT_EQ(verdict(items), Verdict::ok);

  // A copy, so that taking EPS off the list does not touch the shared rules. The refusal takes the
  // place of the accepted format finding, which is why the list is still three long.
  rules::VectorSpec no_eps = vector_spec("adobe");
  no_eps.formats = {"SVG"};
  items = eps_items(f, "adobe", no_eps);
  EXPECT_EQ(items[0].title, "Adobe Stock tidak menerima EPS");
  EXPECT_EQ(items[0].why, "");
  EXPECT_EQ(items[0].how, "");
  EXPECT_EQ(items.size(), 3u);
}

}  // namespace
}  // namespace tavrel_cek::report
