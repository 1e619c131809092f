// The checks' memory: the estimate made before a check starts, the admission by the worker pool's
// budget, and checks that found no file descriptor free.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "support/files.hpp"
#include "tavrel_cek/webapp/app.hpp"
#include "tavrel_cek/webapp/check_memory.hpp"
#include "tavrel_cek/webapp/worker_pool.hpp"

namespace tavrel_cek::webapp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TempFolder {
 public:
  TempFolder() {
    path_ = fs::temp_directory_path() /
            ("tavrel_admit_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempFolder() { fs::remove_all(path_); }
  std::string write(const std::string& name, const std::string& bytes) const {
    std::string p = (path_ / name).string();
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// A PNG header of the given size and colour type, then `filler` bytes of image data; its header
// is complete, its pixels are not (the estimate never decodes).
std::string chunk(const std::string& type, const std::string& data) {
  std::string body = type + data;
  auto crc =
      ::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  return be32(static_cast<std::uint32_t>(data.size())) + body +
         be32(static_cast<std::uint32_t>(crc));
}

std::string png(std::uint32_t w, std::uint32_t h, char color_type, std::size_t filler = 100,
                char depth = 8, char interlace = 0) {
  std::string ihdr = be32(w) + be32(h) + std::string{depth, color_type, 0, 0, interlace};
  return "\x89PNG\r\n\x1a\n" + chunk("IHDR", ihdr) + chunk("IDAT", std::string(filler, '\x5a'));
}

// A JPEG from libjpeg, with `padding` bytes of APP15 segments before its frame header: baseline,
// baseline with a restart marker every MCU row, or progressive with its chroma at half or full
// resolution.
enum class Jpeg { baseline, restarts, progressive, progressive_444 };
std::string jpeg(int w, int h, std::size_t padding, Jpeg kind = Jpeg::baseline) {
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
  if (kind == Jpeg::progressive_444)
    c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 1;
  if (kind == Jpeg::restarts) c.restart_in_rows = 1;
  if (kind == Jpeg::progressive || kind == Jpeg::progressive_444) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(static_cast<std::size_t>(w) * 3, 128);
  while (c.next_scanline < c.image_height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  std::string out(reinterpret_cast<char*>(mem), size);
  jpeg_destroy_compress(&c);
  std::free(mem);
  std::string app;
  while (app.size() < padding) {
    std::string body(65533, 'p');
    app += std::string("\xFF\xEF") + static_cast<char>(0xFF) + static_cast<char>(0xFF) + body;
  }
  return out.substr(0, 2) + app + out.substr(2);
}

std::string webp(int w, int h) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3, 90);
  std::uint8_t* out = nullptr;
  std::size_t size = WebPEncodeRGB(rgb.data(), w, h, w * 3, 80, &out);
  std::string bytes(reinterpret_cast<char*>(out), size);
  WebPFree(out);
  return bytes;
}

// An uncompressed RGB TIFF as libtiff writes it: the directory after the pixels, at the end.
std::string tiff(const std::string& path, std::uint32_t w, std::uint32_t h) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 64);
  std::vector<unsigned char> row(static_cast<std::size_t>(w) * 3, 7);
  for (std::uint32_t y = 0; y < h; ++y) TIFFWriteScanline(t, row.data(), y, 0);
  TIFFClose(t);
  return path;
}

TEST(CheckMemory, EstimatesByKindWithoutDecoding) {
  TempFolder dir;
  auto size = [](const std::string& p) { return static_cast<std::uint64_t>(fs::file_size(p)); };
  // What a check holds beside the file's bytes: the decoder's own buffer (two raw rows of a
  // PNG, the whole image of an interlaced PNG or a WebP, a row of a TIFF, every coefficient of a
  // progressive JPEG), and 6 bytes for each pixel of the analysis windows: the whole image when
  // both sides fit in 1024, else five of 1024 x 1024 (three of one row when the image is one).
  constexpr std::uint64_t per_window_pixel = 6,
                          five_windows = 5ull * 1024 * 1024 * per_window_pixel;
  auto one_window = [&](std::uint64_t w, std::uint64_t h) { return w * h * per_window_pixel; };
  auto png_rows = [](std::uint64_t row_bytes) { return 2 * (row_bytes + 1); };
  // Blocks of 64 coefficients of 2 bytes, per component.
  auto blocks = [](std::uint64_t n) { return n * 128; };

  std::string svg = dir.write("a.svg", std::string(1000, ' ') + "<svg/>");
  std::string eps = dir.write("a.EPS", "%!PS-Adobe-3.0 EPSF-3.0\n" + std::string(5000, '%'));
  std::string ai = dir.write("logo.ai", std::string(70000, 'x'));
  std::string not_image = dir.write("rusak.jpg", "not an image at all");
  std::string rgb = dir.write("rgb.png", png(2000, 1500, 2));
  std::string grey = dir.write("abu.png", png(1000, 800, 0));
  std::string rgba = dir.write("rgba.PNG", png(100, 100, 6));
  std::string rgba16 = dir.write("rgba16.png", png(200, 100, 6, 100, 16));
  std::string interlaced = dir.write("jalin.png", png(300, 200, 2, 100, 8, 1));
  std::string long_row = dir.write("baris.png", png(178956970, 1, 2));
  std::string bomb = dir.write("bom.png", png(100000, 100000, 2));
  std::string web = dir.write("foto.webp", webp(300, 200));
  std::string progressive = dir.write("prog.jpg", jpeg(640, 480, 0, Jpeg::progressive));
  std::string full_chroma = dir.write("prog444.jpg", jpeg(640, 480, 0, Jpeg::progressive_444));
  // Files bigger than what is read for the header: at their start, behind 8 MB of other
  // segments, and at their end; and one that no decoder takes.
  std::string big_png = dir.write("besar.png", png(4000, 3000, 2, 12u << 20));
  std::string deep_jpeg = dir.write("dalam.jpg", jpeg(640, 480, 8u << 20));
  std::string tif = tiff((dir.path() / "akhir.tif").string(), 2000, 1200);
  ASSERT_GT(fs::file_size(tif), 6u << 20);

  struct Case {
    std::string path;
    std::uint64_t want;
  } cases[] = {
      {svg, 3 * size(svg)},
      {eps, size(eps)},
      {ai, 0},
      {not_image, size(not_image)},
      {rgb, size(rgb) + png_rows(2000 * 3) + five_windows},
      {grey, size(grey) + png_rows(1000) + one_window(1000, 800)},
      {rgba, size(rgba) + png_rows(100 * 4) + one_window(100, 100)},
      {rgba16, size(rgba16) + png_rows(200 * 8) + one_window(200, 100)},
      {interlaced, size(interlaced) + 300 * 200 * 3 + one_window(300, 200)},
      {long_row, size(long_row) + png_rows(178956970ull * 3) + 3 * one_window(1024, 1)},
      {bomb, size(bomb)},  // refused by its header before any pixel memory
      {web, size(web) + 300 * 200 * 3 + one_window(300, 200)},
      // Luma at full size, the two chroma components at half size each way, or full.
      {progressive, size(progressive) + blocks(80 * 60 + 2 * 40 * 30) + one_window(640, 480)},
      {full_chroma, size(full_chroma) + blocks(3 * 80 * 60) + one_window(640, 480)},
      {big_png, size(big_png) + png_rows(4000 * 3) + five_windows},
      {deep_jpeg, size(deep_jpeg) + one_window(640, 480)},
      // A large file whose header the bytes read do not show runs alone.
      {dir.write("rusak-besar.jpg", std::string(6u << 20, 'x')), UNKNOWN_MEMORY},
      {tif, size(tif) + 2000 * 3 + five_windows},
      {(dir.path() / "hilang.png").string(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(check_memory(c.path), c.want) << c.path;

  // With restart markers and more than one processor, bands of the image are decoded side by
  // side, each held until it is handed on: more than a baseline JPEG, less than the image.
  const std::string restarts = dir.write("rst.jpg", jpeg(3000, 2000, 0, Jpeg::restarts));
  const std::uint64_t base = size(restarts) + five_windows;
  if (std::thread::hardware_concurrency() > 1) {
    EXPECT_GT(check_memory(restarts), base);
    EXPECT_LT(check_memory(restarts), base + 3000 * 2000 * 3);
  } else {
    EXPECT_EQ(check_memory(restarts), base);
  }
}

// Checks that each wait for their own release, recording the order in which they started.
class Gates {
 public:
  report::CheckResult operator()(const std::string& path) {
    std::unique_lock<std::mutex> lk(mu_);
    started_.push_back(fs::path(path).filename().string());
    changed_.notify_all();
    changed_.wait(lk, [&] { return released_.count(fs::path(path).filename().string()) > 0; });
    return report::judge(std::make_shared<const Facts>(AiFacts{1}));
  }
  void release(const std::string& name) {
    std::lock_guard<std::mutex> lk(mu_);
    released_[name] = true;
    changed_.notify_all();
  }
  // The names started so far, once `n` have started (or after a while).
  std::vector<std::string> started(std::size_t n, std::chrono::milliseconds limit = 10s) {
    std::unique_lock<std::mutex> lk(mu_);
    changed_.wait_for(lk, limit, [&] { return started_.size() >= n; });
    return started_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> started_;
  std::map<std::string, bool> released_;
};

TEST(Admission, ChecksStartInOrderOnlyWhileTheirEstimatesFitTheBudget) {
  TempFolder dir;
  Gates gates;
  const std::map<std::string, std::uint64_t> estimates = {
      {"big", 80}, {"s1", 30}, {"s2", 30}, {"huge", UNKNOWN_MEMORY}, {"s3", 30}};
  App::Options o;
  o.settings_file = (dir.path() / "settings.json").string();
  o.memory_budget = 100;
  o.check = [&](const std::string& p) { return gates(p); };
  o.estimate = [&](const std::string& p) { return estimates.at(fs::path(p).filename().string()); };
  App app(std::move(o));
  std::map<std::string, std::string> ids;
  for (const char* name : {"big", "s1", "s2", "huge", "s3"})
    ids[name] = app.add((dir.path() / name).string(), name, false);
  auto status = [&](const std::string& name) {
    for (const auto& [id, st] : app.statuses())
      if (id == ids[name]) return st.first;
    return JobState::failed;
  };
  using V = std::vector<std::string>;
  // s1 and s2 are admitted together: which of their threads enters its check first is open.
  auto in_admission_order = [&](size_t n) {
    V started = gates.started(n);
    if (started.size() >= 3) std::sort(started.begin() + 1, started.begin() + 3);
    return started;
  };

  // 80 + 30 is over the budget, so s1 waits, and everything behind it.
  EXPECT_EQ(gates.started(1), V({"big"}));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(gates.started(1), V({"big"}));
  EXPECT_EQ(status("s1"), JobState::queued);
  gates.release("big");
  // 30 + 30 fit; the one of unknown size does not.
  EXPECT_EQ(in_admission_order(3), V({"big", "s1", "s2"}));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(gates.started(3).size(), 3u);
  EXPECT_EQ(status("huge"), JobState::queued);
  // A check bigger than the whole budget runs once nothing else does, and alone.
  gates.release("s1");
  gates.release("s2");
  EXPECT_EQ(in_admission_order(4), V({"big", "s1", "s2", "huge"}));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(gates.started(4).size(), 4u);
  EXPECT_EQ(status("s3"), JobState::queued);
  gates.release("huge");
  EXPECT_EQ(in_admission_order(5), V({"big", "s1", "s2", "huge", "s3"}));
  gates.release("s3");
  for (int i = 0; i < 500 && app.busy(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(app.busy());
}

TEST(Admission, ACheckWaitingForMemoryIsCancelledByClose) {
  TempFolder dir;
  Gates gates;
  App::Options o;
  o.settings_file = (dir.path() / "settings.json").string();
  o.memory_budget = 100;
  o.check = [&](const std::string& p) { return gates(p); };
  o.estimate = [](const std::string&) -> std::uint64_t { return 60; };
  App app(std::move(o));
  app.add(dir.write("a.ai", "a"), "a.ai", true);
  std::string second = app.add(dir.write("b.ai", "b"), "b.ai", true);
  EXPECT_EQ(gates.started(1), std::vector<std::string>{"a.ai"});
  app.close();
  gates.release("a.ai");
  app.join();
  EXPECT_EQ(gates.started(2, 300ms), std::vector<std::string>{"a.ai"});
  EXPECT_EQ(app.statuses().back(),
            std::make_pair(second, std::make_pair(JobState::queued, std::string())));
  EXPECT_FALSE(fs::exists(dir.path() / "b.ai"));
}

TEST(Admission, TheDefaultBudgetIsAQuarterOfThePhysicalMemory) {
  WorkerPool pool(3, 0);
  EXPECT_EQ(pool.budget(), 0u);
  TempFolder dir;
  App::Options o;
  o.settings_file = (dir.path() / "settings.json").string();
  App app(std::move(o));
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::uint64_t kib = 0;
  meminfo >> key >> kib;
  ASSERT_EQ(key, "MemTotal:");
  // MemTotal leaves out what the kernel keeps for itself; the page count does not.
  EXPECT_GE(app.memory_budget(), kib * 1024 / 4);
  EXPECT_LE(app.memory_budget(), kib * 1024 / 4 * 11 / 10);
}

TEST(NoFileDescriptor, TheCheckIsTriedAgainAndTheFileNeverCalledBroken) {
  TempFolder dir;
  std::mutex mu;
  std::map<std::string, int> attempts;
  App::Options o;
  o.settings_file = (dir.path() / "settings.json").string();
  o.retry_delays = {1ms, 1ms, 1ms};
  o.check = [&](const std::string& p) {
    std::string name = fs::path(p).filename().string();
    int n;
    {
      std::lock_guard<std::mutex> lk(mu);
      n = ++attempts[name];
    }
    // "sebentar" finds descriptors again on its third try; "habis" never does.
    if (name == "habis.jpg" || n < 3)
      throw support::TooManyOpenFiles("[Errno 24] Too many open files: '" + p + "'");
    return report::judge(std::make_shared<const Facts>(AiFacts{1}));
  };
  App app(std::move(o));
  std::string later = app.add((dir.path() / "sebentar.jpg").string(), "sebentar.jpg", false);
  std::string never = app.add((dir.path() / "habis.jpg").string(), "habis.jpg", false);
  for (int i = 0; i < 500 && app.busy(); ++i) std::this_thread::sleep_for(10ms);
  auto st = app.statuses();
  ASSERT_EQ(st.size(), 2u);
  EXPECT_EQ(st[0].first, later);
  EXPECT_EQ(st[1].first, never);
  EXPECT_EQ(st[0].second.first, JobState::done);
  EXPECT_EQ(st[1].second, std::make_pair(JobState::failed, std::string(NO_FILE_DESCRIPTOR)));
  EXPECT_EQ(attempts["sebentar.jpg"], 3);
  EXPECT_EQ(attempts["habis.jpg"], 4);
}

}  // namespace
}  // namespace tavrel_cek::webapp
