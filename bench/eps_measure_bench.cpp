// Time of the EPS measurer per megabyte at two file sizes, beside a plain whole-file read of the
// same files in the same run. The measurer's time per MB should not grow with the size.
//   build/bench/eps_measure_bench   (bytes_per_second is the figure to compare)
//   eps_measure_bench --make OUT.eps MIB   writes the generated EPS of MIB mebibytes and exits
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "support/files.hpp"
#include "tavrel_cek/vector_eps.hpp"

namespace fs = std::filesystem;

namespace {

// An Illustrator-like EPS of about `size` bytes: header comments, a thumbnail, path operators
// with a comment line every so often and a few raster markers spread through the body.
std::string make_eps(size_t size) {
  std::string s =
      "%!PS-Adobe-3.1 EPSF-3.0\n%%Creator: Adobe Illustrator(R) 24.0\n"
      "%AI8_CreatorVersion: 24.1.0\n%%BoundingBox: 0 0 1000 800\n"
      "%%HiResBoundingBox: 0 0 1000 800\n%%DocumentNeededResources: font ArialMT\n"
      "%%+ font Helvetica\n%%DocumentFonts: ArialMT\n%%EndComments\n"
      "%AI7_Thumbnail: 128 96 8\n%%BeginData: 4 Hex Bytes\n%0000330000660000\n%%EndData\n"
      "%AI7_EndThumbnail\n";
  s.reserve(size + 64);
  size_t line = 0;
  while (s.size() < size) {
    s += "412.375 133.5 m 418.25 140.125 425.5 151.75 431.875 160.25 c f\n";
    if (++line % 64 == 0) s += "%AI5_EndLayer--\n";
    if (line % 200000 == 0) s += "%AI5_BeginRaster\n";
  }
  s += "%%EOF\n";
  return s;
}

// The benchmark files, written once per run and removed at its end.
class Files {
 public:
  ~Files() {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  const std::string& path(size_t mib) {
    auto it = paths_.find(mib);
    if (it != paths_.end()) return it->second;
    if (dir_.empty()) {
      dir_ = fs::temp_directory_path() / ("tavrel_eps_bench_" + std::to_string(::getpid()));
      fs::create_directories(dir_);
    }
    std::string p = (dir_ / (std::to_string(mib) + "mib.eps")).string();
    support::write_file_atomic(p, make_eps(mib << 20));
    return paths_[mib] = p;
  }

 private:
  fs::path dir_;
  std::map<size_t, std::string> paths_;
};

Files& files() {
  static Files f;
  return f;
}

void BM_ReadFile(benchmark::State& state) {
  const std::string& path = files().path(static_cast<size_t>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    std::string data = support::read_file(path);
    bytes = data.size();
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

void BM_MeasureEps(benchmark::State& state) {
  const std::string& path = files().path(static_cast<size_t>(state.range(0)));
  std::int64_t bytes = 0;
  for (auto _ : state) {
    auto f = tavrel_cek::vector_eps::measure(path);
    bytes = f.bytes;
    benchmark::DoNotOptimize(f.rasters);
  }
  state.SetBytesProcessed(bytes * state.iterations());
}

// Heads made of what the comment readers retry on: "font" after "font" in a needed-resources
// comment, bounding-box comments that fail on their last item, unterminated thumbnails. Each
// should take about as long as a plain head of the same size.
std::string adversarial_head(int kind) {
  std::string s = "%!PS-Adobe-3.0\n";
  const char* unit = kind == 0   ? "font"
                     : kind == 1 ? "%%BoundingBox: 1 2 3 \n"
                     : kind == 2 ? "%AI7_Thumbnail "
                     : kind == 3 ? "Adobe Illustrator(R)"
                                 : "0 0 0 0 \n";
  if (kind == 0) s += "%%DocumentNeededResources: ";
  if (kind == 3) s += "%%Creator: ";
  while (s.size() < 262144) s += unit;
  return s;
}

void BM_AdversarialHead(benchmark::State& state) {
  const std::string head = adversarial_head(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto f = tavrel_cek::vector_eps::detail::measure_bytes(head);
    benchmark::DoNotOptimize(f.rasters);
  }
  state.SetBytesProcessed(static_cast<int64_t>(head.size()) * state.iterations());
}
// 0 to 3 the patterns above, 4 a plain head.
BENCHMARK(BM_AdversarialHead)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

// 40 MiB and 149 MiB: both beyond the caches and below the size at which only the head is searched
// for markers.
BENCHMARK(BM_ReadFile)->Arg(40)->Arg(149)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MeasureEps)->Arg(40)->Arg(149)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--make") == 0) {
    if (argc != 4) {
      std::fprintf(stderr, "usage: %s --make OUT.eps MIB\n", argv[0]);
      return 2;
    }
    support::write_file_atomic(argv[2], make_eps(std::strtoull(argv[3], nullptr, 10) << 20));
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
