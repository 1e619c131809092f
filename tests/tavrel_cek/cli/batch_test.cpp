// Terminal mode on several files: the checks may run side by side, yet standard output, standard
// error and the exit status are those of checking the files one after another.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/process.hpp"
#include "support/errors.hpp"
#include "tavrel_cek/cli.hpp"

namespace tavrel_cek::cli {
namespace {

namespace fs = std::filesystem;
using testing_support::ProcessResult;
using testing_support::run_process;

std::uint32_t hash(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
  std::uint32_t h = x * 374761393u + y * 668265263u + seed * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return h ^ (h >> 16);
}

// Smooth value noise in 0..1 with features of `cell` pixels.
double value_noise(double x, double y, double cell, std::uint32_t seed) {
  const double fx = x / cell, fy = y / cell;
  const auto ix = static_cast<std::uint32_t>(fx), iy = static_cast<std::uint32_t>(fy);
  const double tx = fx - ix, ty = fy - iy;
  auto v = [&](std::uint32_t a, std::uint32_t b) { return (hash(a, b, seed) & 0xffff) / 65535.0; };
  const double sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
  const double top = v(ix, iy) + (v(ix + 1, iy) - v(ix, iy)) * sx;
  const double bottom = v(ix, iy + 1) + (v(ix + 1, iy + 1) - v(ix, iy + 1)) * sx;
  return top + (bottom - top) * sy;
}

// A photo-like RGB picture: a sky over textured ground with detail down to the pixel, a few
// hard-edged blocks and a little grain.
std::vector<std::uint8_t> photo(int w, int h) {
  std::mt19937 rng(3);
  std::normal_distribution<double> grain(0.0, 1.0);
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double rgb[3];
      if (y < h * 0.45) {
        const double cloud = value_noise(x, y, 180, 1) * 0.6 + value_noise(x, y, 45, 2) * 0.4;
        const double t = y / (h * 0.45);
        rgb[0] = 90 + 80 * t + 60 * cloud;
        rgb[1] = 140 + 60 * t + 60 * cloud;
        rgb[2] = 220 - 20 * t + 30 * cloud;
      } else {
        const double tex = value_noise(x, y, 60, 3) * 0.45 + value_noise(x, y, 12, 4) * 0.3 +
                           value_noise(x, y, 3, 5) * 0.15 + value_noise(x, y, 1.5, 6) * 0.2;
        rgb[0] = 40 + 150 * tex;
        rgb[1] = 60 + 170 * tex;
        rgb[2] = 30 + 90 * tex;
      }
      if ((x / 400) % 3 == 1 && y > h / 4) rgb[0] = rgb[1] = rgb[2] = (x % 40 < 22) ? 200 : 110;
      const double shared = grain(rng);
      for (int c = 0; c < 3; ++c)
        px[(static_cast<std::size_t>(y) * w + x) * 3 + c] =
            static_cast<std::uint8_t>(std::clamp(rgb[c] + shared, 0.0, 255.0));
    }
  return px;
}

void write_jpeg(const fs::path& path, int w, int h, int quality, bool progressive = false) {
  const std::vector<std::uint8_t> px = photo(w, h);
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    auto* row = const_cast<JSAMPROW>(px.data() + static_cast<std::size_t>(c.next_scanline) * w * 3);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(mem), static_cast<std::streamsize>(size));
  std::free(mem);
}

std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

std::string png_chunk(const std::string& type, const std::string& data) {
  const std::string body = type + data;
  const auto crc =
      ::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  return be32(static_cast<std::uint32_t>(data.size())) + body +
         be32(static_cast<std::uint32_t>(crc));
}

// An 8-bit RGB PNG of the photo.
void write_png(const fs::path& path, int w, int h) {
  const std::vector<std::uint8_t> px = photo(w, h);
  std::string raw;
  for (int y = 0; y < h; ++y) {
    raw += '\0';  // no filter
    raw.append(reinterpret_cast<const char*>(px.data()) + static_cast<std::size_t>(y) * w * 3,
               static_cast<std::size_t>(w) * 3);
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
            reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()), 6);
  packed.resize(size);
  const std::string ihdr = be32(static_cast<std::uint32_t>(w)) +
                           be32(static_cast<std::uint32_t>(h)) + std::string{8, 2, 0, 0, 0};
  std::ofstream(path, std::ios::binary) << "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", ihdr) +
                                               png_chunk("IDAT", packed) + png_chunk("IEND", "");
}

// Files that are quick to make and to check, even under a thread sanitizer: fix verdicts over
// every kind of file, one that no decoder takes, and a photo big enough for several analysis
// windows.
void write_quick_files(const fs::path& dir) {
  fs::create_directories(dir);
  write_jpeg(dir / "small.jpg", 600, 400, 92, true);
  write_jpeg(dir / "medium.jpg", 1500, 1100, 90);
  write_png(dir / "pattern.png", 500, 300);
  std::ofstream(dir / "drawing.svg")
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"200\" height=\"100\">"
         "<rect width=\"10\" height=\"10\"/><path d=\"M0 0 L50 50 L0 50\" fill=\"red\"/></svg>";
  std::ofstream(dir / "art.eps") << "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: Adobe Illustrator(R) "
                                    "16.0\n%%BoundingBox: 0 0 4000 3000\n%%EndComments\n"
                                    "1 1 m 2 2 l S\n%%EOF\n";
  std::ofstream(dir / "logo.ai") << "x";
  std::ofstream(dir / "broken.png") << "this is not a picture";
}

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One folder of files for the tests of the program itself, since the photos take a moment to
// make: an ok, a warn and many fix verdicts, and files whose check fails.
class Batch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("tavrel_batch_" + std::to_string(::getpid()));
    write_quick_files(dir_);
    write_jpeg(dir_ / "ok.jpg", 2800, 2100, 96);
    write_jpeg(dir_ / "warn.jpg", 2500, 1900, 98);  // under the resolution one agency prefers
    // The first part of a big photo: the check fails only once the decoder has run out of it.
    const std::string whole = read_bytes(dir_ / "ok.jpg");
    std::ofstream(dir_ / "cut.jpg", std::ios::binary) << whole.substr(0, whole.size() / 2);
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  static ProcessResult run(std::vector<std::string> args) {
    args.insert(args.begin(), TAVREL_BINARY);
    return run_process(args, dir_.string());
  }
  // The run of the program on one file alone, made once per file.
  static const ProcessResult& alone(const std::string& file) {
    auto it = alone_.find(file);
    if (it == alone_.end()) it = alone_.emplace(file, run({file})).first;
    return it->second;
  }

  static inline fs::path dir_;
  static inline std::map<std::string, ProcessResult> alone_;
};

TEST_F(Batch, TheFilesGiveEveryVerdict) {
  // Without an ok, a warn and a fix among the files, the tests below would prove less.
  EXPECT_EQ(alone("ok.jpg").status, 0) << alone("ok.jpg").out;
  EXPECT_EQ(alone("warn.jpg").status, 1) << alone("warn.jpg").out;
  for (const char* f :
       {"small.jpg", "medium.jpg", "pattern.png", "drawing.svg", "art.eps", "logo.ai"}) {
    EXPECT_EQ(alone(f).status, 2) << f;
    EXPECT_EQ(alone(f).err, "") << f;
  }
  for (const char* f : {"broken.png", "cut.jpg", "gone.jpg"}) {
    EXPECT_EQ(alone(f).out, "") << f;
    EXPECT_NE(alone(f).err, "") << f;
    EXPECT_EQ(alone(f).status, 1) << f;
  }
}

TEST_F(Batch, ReportsAreThoseOfOneFileAtATimeInArgumentOrder) {
  const std::vector<std::vector<std::string>> cases = {
      // slow checks first, so that later files finish before them
      {"ok.jpg", "warn.jpg", "small.jpg", "pattern.png", "drawing.svg", "art.eps", "logo.ai"},
      {"logo.ai", "drawing.svg", "ok.jpg", "art.eps", "pattern.png", "warn.jpg", "medium.jpg",
       "small.jpg"},
      {"warn.jpg", "logo.ai", "ok.jpg", "ok.jpg", "small.jpg", "ok.jpg", "logo.ai", "warn.jpg",
       "pattern.png", "ok.jpg"},
      {"logo.ai", "warn.jpg"},
      {"ok.jpg"},
  };
  for (const auto& files : cases) {
    std::string expected;
    int worst = 0;
    for (const auto& f : files) {
      expected += alone(f).out;
      worst = std::max(worst, alone(f).status);
    }
    SCOPED_TRACE(testing::PrintToString(files));
    const auto r = run(files);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, worst);
  }
}

TEST_F(Batch, AnErrorEndsTheRunAfterTheReportsOfTheFilesBeforeIt) {
  struct Case {
    std::vector<std::string> files;
    std::size_t failing;  // the first argument whose check fails
  };
  const Case cases[] = {
      {{"ok.jpg", "warn.jpg", "gone.jpg", "small.jpg", "logo.ai"}, 2},
      {{"small.jpg", "broken.png", "ok.jpg", "warn.jpg", "pattern.png"}, 1},
      {{"gone.jpg", "ok.jpg", "logo.ai"}, 0},
      {{"logo.ai", "ok.jpg", "warn.jpg", "small.jpg", "drawing.svg", "cut.jpg"}, 5},
      // a slow failure after quick reports, and a quick one after slow reports
      {{"logo.ai", "art.eps", "cut.jpg", "drawing.svg", "logo.ai"}, 2},
      {{"ok.jpg", "ok.jpg", "warn.jpg", "broken.png", "ok.jpg"}, 3},
      // of two failures the first is told
      {{"warn.jpg", "cut.jpg", "gone.jpg", "logo.ai"}, 1},
      {{"ok.jpg", "broken.png", "gone.jpg", "cut.jpg"}, 1},
      // further than the checks that run at once
      {{"logo.ai", "small.jpg", "logo.ai", "art.eps", "drawing.svg", "logo.ai", "web", "ok.jpg"},
       6},
  };
  for (const auto& c : cases) {
    std::string expected;
    for (std::size_t i = 0; i < c.failing; ++i) expected += alone(c.files[i]).out;
    SCOPED_TRACE(testing::PrintToString(c.files));
    const auto r = run(c.files);
    EXPECT_EQ(r.out, expected);
    // After a file's report, as "web" stands for a file name only there.
    EXPECT_EQ(r.err, run({"logo.ai", c.files[c.failing]}).err);
    EXPECT_EQ(r.status, 1);
  }
}

// In the test's own process, where a thread sanitizer sees the threads of the checks.
TEST(BatchInProcess, ReportsAndErrorsAreThoseOfOneFileAtATime) {
  const fs::path dir =
      fs::temp_directory_path() / ("tavrel_batch_in_process_" + std::to_string(::getpid()));
  write_quick_files(dir);
  auto path = [&](const std::string& f) { return (dir / f).string(); };
  auto one = [&](const std::string& f) {
    std::ostringstream out;
    main({path(f)}, out);
    return out.str();
  };
  const std::vector<std::string> files = {"medium.jpg", "logo.ai",     "pattern.png", "art.eps",
                                          "small.jpg",  "drawing.svg", "medium.jpg",  "logo.ai"};
  std::vector<std::string> args;
  std::string expected;
  for (const auto& f : files) {
    args.push_back(path(f));
    expected += one(f);
  }
  std::ostringstream out;
  EXPECT_EQ(main(args, out), 2);
  EXPECT_EQ(out.str(), expected);

  std::string alone_error;
  try {
    std::ostringstream ignored;
    main({path("broken.png")}, ignored);
  } catch (const support::Error& e) {
    alone_error = e.kind() + ": " + e.what();
  }
  ASSERT_NE(alone_error, "");
  args.insert(args.begin() + 3, path("broken.png"));
  std::ostringstream partial;
  try {
    main(args, partial);
    ADD_FAILURE() << "no error";
  } catch (const support::Error& e) {
    EXPECT_EQ(e.kind() + ": " + e.what(), alone_error);
  }
  EXPECT_EQ(partial.str(), one("medium.jpg") + one("logo.ai") + one("pattern.png"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tavrel_cek::cli
