// The memory of checks run at once by browser mode's worker pool: copies of one file are added as
// jobs together, and the process's peak resident memory and the time until every check has ended
// are reported, with the memory estimate of one check and the budget the pool admits them by.
// bench/webapp_memory.sh runs it with the default budget and with a small one.
//
//   check_memory_bench FILE COPIES BUDGET_MIB    (BUDGET_MIB 0: a quarter of the physical memory)
//
// For bench/check_memory.sh, which sets the estimate beside the measured peak of a check:
//   check_memory_bench --estimate FILE           prints the estimate in bytes
//   check_memory_bench --write KIND OUT W H      writes a test image of W x H pixels; KIND is one
//     of png, png-interlaced, png-rgba16, tiff, tiff-tiled, webp, jpeg, jpeg-progressive,
//     jpeg-444-progressive, jpeg-grey-progressive, jpeg-restart (a restart marker every MCU row)
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tavrel_cek/webapp/app.hpp"
#include "tavrel_cek/webapp/check_memory.hpp"

namespace {

// A line of /proc/self/status in MiB ("VmHWM", "VmRSS").
double status_mib(const char* key) {
  // The kernel writes these lines in kB, so dividing by 1024 gives MiB: "VmHWM:  204800 kB"
  // becomes 200. The +1 steps over the colon, and atof skips the blanks after it. With no matching
  // line the result is -1.
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0)
      return std::atof(line.c_str() + std::string(key).size() + 1) / 1024.0;
  return -1;
}

// A pixel row with some texture, so that the encoders have something to code.
void texture_row(int y, int w, int channels, std::mt19937& rng, std::uint8_t* out) {
  // The cast keeps the low 8 bits, so the slope wraps into a sawtooth: x 700, c 2, y 0 gives 300,
  // and with noise 10 the byte is 310 - 256 = 54. The caller provides w * channels bytes at out.
  // Each writer seeds its generator with 7, so the same kind and size give the same pixels on
  // every run.
  for (int x = 0; x < w; ++x)
    for (int c = 0; c < channels; ++c)
      out[x * channels + c] = static_cast<std::uint8_t>((x * (c + 1) + y * 3) / 7 + rng() % 24);
}

// Gives 1 only when the file can't be opened; libjpeg's standard error handler ends the process on
// a later error.
int write_jpeg(const char* path, int w, int h, bool progressive, bool full_chroma, bool grey,
               bool restart = false) {
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return 1;
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = grey ? 1 : 3;
  c.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  // The defaults depend on the input colour space set above, and they overwrite quality, sampling
  // and scan settings, so the choices below have to follow this call.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  // By default the luma component of an RGB source is sampled 2x2 against the chroma; 1x1 makes
  // all three components full size (4:4:4).
  if (full_chroma) c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 1;
  if (progressive) jpeg_simple_progression(&c);
  if (restart) c.restart_in_rows = 1;
  jpeg_start_compress(&c, TRUE);
  // Sized for three channels in every case; a grey image fills only the first w bytes.
  std::vector<std::uint8_t> row(static_cast<size_t>(w) * 3);
  std::mt19937 rng(7);
  for (int y = 0; y < h; ++y) {
    texture_row(y, w, c.input_components, rng, row.data());
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&c, &p, 1);
  }
  // Writes out what libjpeg still buffers, which for a progressive file includes its scans, so the
  // file must stay open until this returns.
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(f);
  return 0;
}

int write_png(const char* path, int w, int h, bool interlaced, bool rgba16) {
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return 1;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) return 1;
  png_init_io(png, f);
  const int channels = rgba16 ? 4 : 3, depth = rgba16 ? 16 : 8;
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), depth,
               rgba16 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // For w = 1000 this is 3000 bytes for 8-bit RGB and 8000 for 16-bit RGBA.
  const size_t row_bytes = static_cast<size_t>(w) * channels * (depth / 8);
  std::mt19937 rng(7);
  std::vector<std::uint8_t> row(row_bytes);
  // An interlaced image is written from the whole image at once.
  std::vector<std::uint8_t> image(interlaced ? row_bytes * static_cast<size_t>(h) : 0);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* r = interlaced ? image.data() + row_bytes * static_cast<size_t>(y) : row.data();
    // The width passed is counted in bytes per channel, so that 16-bit rows are filled to their
    // end: 8000 / 4 = 2000 steps for 1000 RGBA pixels, each sample being made of two texture
    // bytes. For 8-bit RGB it is simply w.
    texture_row(y, static_cast<int>(row_bytes / channels), channels, rng, r);
    if (!interlaced) png_write_row(png, r);
  }
  // Adam7 goes over the image in seven passes, each taking pixels from rows all over it, so libpng
  // needs a pointer to every row up front.
  if (interlaced) {
    std::vector<png_bytep> rows(static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) rows[static_cast<size_t>(y)] = image.data() + row_bytes * y;
    png_write_image(png, rows.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
  return 0;
}

int write_tiff(const char* path, int w, int h, bool tiled) {
  TIFF* t = TIFFOpen(path, "w");
  if (!t) return 1;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(w));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(h));
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  std::mt19937 rng(7);
  if (!tiled) {
    // The 0 asks libtiff to choose the strip height. It works that out from the width and sample
    // layout, so those fields are set first.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    std::vector<std::uint8_t> row(static_cast<size_t>(w) * 3);
    // Rows go in ascending order because LZW data within a strip can't be written at random.
    for (int y = 0; y < h; ++y) {
      texture_row(y, w, 3, rng, row.data());
      TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(y), 0);
    }
  } else {
    // TIFF requires tile sides to be multiples of 16. One tile takes 256 * 256 * 3 = 196608 bytes.
    const std::uint32_t side = 256;
    TIFFSetField(t, TIFFTAG_TILEWIDTH, side);
    TIFFSetField(t, TIFFTAG_TILELENGTH, side);
    std::vector<std::uint8_t> tile(side * side * 3);
    // Tiles at the right and bottom edges are written at full size, and readers ignore what lies
    // beyond the image: 300 x 300 pixels take four tiles, starting at 0 and 256 each way.
    for (std::uint32_t y0 = 0; y0 < static_cast<std::uint32_t>(h); y0 += side)
      for (std::uint32_t x0 = 0; x0 < static_cast<std::uint32_t>(w); x0 += side) {
        // y runs on from tile to tile while x starts again at 0, so the slope repeats across the
        // image but the noise does not.
        for (std::uint32_t r = 0; r < side; ++r)
          texture_row(static_cast<int>(y0 + r), static_cast<int>(side), 3, rng,
                      tile.data() + r * side * 3);
        TIFFWriteTile(t, tile.data(), x0, y0, 0, 0);
      }
  }
  // Closing writes the last buffered data and the directory, without which the file can't be read.
  TIFFClose(t);
  return 0;
}

int write_webp(const char* path, int w, int h) {
  // The encoder takes the whole image at once, so all rows are held here. The cast comes first to
  // keep the product out of int arithmetic.
  std::vector<std::uint8_t> image(static_cast<size_t>(w) * h * 3);
  std::mt19937 rng(7);
  for (int y = 0; y < h; ++y)
    texture_row(y, w, 3, rng, image.data() + static_cast<size_t>(w) * 3 * y);
  std::uint8_t* out = nullptr;
  size_t size = WebPEncodeRGB(image.data(), w, h, w * 3, 80, &out);
  // The encoder gives 0 on failure, for example when a side is over WebP's limit of 16383 pixels.
  if (size == 0) return 1;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(out), static_cast<std::streamsize>(size));
  // The buffer was allocated by libwebp and is released with its own function.
  WebPFree(out);
  return 0;
}

// The result becomes the exit status of --write: 0 when written, 1 when the writer failed, 2 for
// an unknown kind. The three flags of the JPEG calls are progressive, full chroma and grey.
int write_image(const std::string& kind, const char* path, int w, int h) {
  if (kind == "png") return write_png(path, w, h, false, false);
  if (kind == "png-interlaced") return write_png(path, w, h, true, false);
  if (kind == "png-rgba16") return write_png(path, w, h, false, true);
  if (kind == "tiff") return write_tiff(path, w, h, false);
  if (kind == "tiff-tiled") return write_tiff(path, w, h, true);
  if (kind == "webp") return write_webp(path, w, h);
  if (kind == "jpeg") return write_jpeg(path, w, h, false, false, false);
  if (kind == "jpeg-progressive") return write_jpeg(path, w, h, true, false, false);
  if (kind == "jpeg-444-progressive") return write_jpeg(path, w, h, true, true, false);
  if (kind == "jpeg-grey-progressive") return write_jpeg(path, w, h, true, false, true);
  if (kind == "jpeg-restart") return write_jpeg(path, w, h, false, false, false, true);
  std::fprintf(stderr, "unknown kind %s\n", kind.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  namespace webapp = tavrel_cek::webapp;
  if (argc == 3 && std::strcmp(argv[1], "--estimate") == 0) {
    std::printf("%llu\n", static_cast<unsigned long long>(webapp::check_memory(argv[2])));
    return 0;
  }
  if (argc == 6 && std::strcmp(argv[1], "--write") == 0)
    return write_image(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s FILE COPIES BUDGET_MIB\n", argv[0]);
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path file = argv[1];
  const int copies = std::atoi(argv[2]);
  // The shift turns MiB into bytes, 512 into 536870912, and leaves 0 as 0.
  const std::uint64_t budget = std::strtoull(argv[3], nullptr, 10) << 20;
  // The process id keeps runs at the same time out of each other's folders.
  fs::path dir = fs::temp_directory_path() / ("tavrel_memory_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::vector<std::string> paths;
  for (int i = 0; i < copies; ++i) {
    // The number in front makes each copy's name distinct and keeps the extension: photo.jpg
    // becomes 0photo.jpg, 1photo.jpg and so on.
    paths.push_back((dir / (std::to_string(i) + file.filename().string())).string());
    fs::copy_file(file, paths.back());
  }

  webapp::App::Options o;
  o.settings_file = (dir / "settings.json").string();
  o.memory_budget = budget;
  webapp::App app(std::move(o));
  // Taken once the app exists but before any job is added, so the app's own start counts as memory
  // before the checks.
  const double before = status_mib("VmRSS");
  auto start = std::chrono::steady_clock::now();
  for (const auto& p : paths) app.add(p, fs::path(p).filename().string(), false);
  while (app.busy()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The wait above looks every 10 ms, so the time can be over by about that much.
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  int failed = 0;
  // Each comparison adds 0 or 1, so a job in any state other than done counts as failed.
  for (const auto& [id, st] : app.statuses()) failed += st.first != webapp::JobState::done;
  // VmHWM is the highest value over the life of the process, so it still holds the peak after the
  // jobs have ended. The budget is asked of the app because the argument may be 0.
  std::printf(
      "%d x %s: %.2f s, %d failed; peak resident memory %.0f MiB (%.0f MiB before the checks); "
      "estimate of one check %.0f MiB, budget %.0f MiB\n",
      copies, file.filename().c_str(), seconds, failed, status_mib("VmHWM"), before,
      static_cast<double>(webapp::check_memory(file.string())) / 1048576.0,
      static_cast<double>(app.memory_budget()) / 1048576.0);
  // Read before the finished jobs are forgotten, so that the two figures show what the clearing
  // gives back.
  const double after = status_mib("VmRSS");
  app.forget();  // "Hapus yang sudah selesai"
  std::printf("resident memory after the checks %.0f MiB, after the clear %.0f MiB\n", after,
              status_mib("VmRSS"));
  app.close();
  app.join();
  // Removed last, after the join, since the copies and the app's settings file lie in this folder.
  fs::remove_all(dir);
  return 0;
}
