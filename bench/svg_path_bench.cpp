// Path-data reading speed: the path parser over a long path of lines, curves and arcs, beside a
// plain strtod loop over the same numbers (the floor any reader of this text pays), in one run.
// Also the style-sheet reader on large sheets, to show that its time grows linearly with the text.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tavrel_cek/vector_svg/reading/path.hpp"
#include "tavrel_cek/vector_svg/reading/style.hpp"

namespace {

using tavrel_cek::vector_svg::Point;

// A receiver of the path parser that keeps every sample, as a reader of whole paths would.
struct KeepingSink {
  std::vector<Point> points;
  size_t subpaths = 0;
  void start(Point p) {
    ++subpaths;
    points.push_back(p);
  }
  std::vector<Point>& samples() { return points; }
  void segment_end(Point) {}
  void close() {}
};

struct PathText {
  std::string d;        // the path data
  std::string numbers;  // the same numbers, one blank between them
  size_t count = 0;
};

// What a drawing program writes: relative commands, two or three decimals, arcs with flags.
const PathText& long_path() {
  static const PathText text = [] {
    PathText t;
    std::mt19937 rng(20240611);
    std::uniform_real_distribution<double> coord(-200, 200);
    std::uniform_int_distribution<int> pick(0, 99);
    char buf[64];
    auto num = [&](double v, int decimals) {
      std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
      t.numbers += buf;
      t.numbers += ' ';
      ++t.count;
      return std::string(buf);
    };
    auto pair = [&](bool comma) {
      std::string a = num(coord(rng), 3);
      std::string b = num(coord(rng), 3);
      return a + (comma ? "," : " ") + b;
    };
    while (t.d.size() < (1u << 20)) {
      t.d += "M" + pair(true);
      for (int k = 0; k < 40; ++k) {
        int p = pick(rng);
        if (p < 30) {
          t.d += "l" + pair(true);
        } else if (p < 40) {
          t.d += (p < 35 ? "h" : "v") + num(coord(rng), 2);
        } else if (p < 70) {
          t.d += "c" + pair(true) + " " + pair(true) + " " + pair(true);
        } else if (p < 80) {
          t.d += "s" + pair(true) + " " + pair(true);
        } else if (p < 88) {
          t.d += "q" + pair(true) + " " + pair(true);
        } else {
          std::string rx = num(std::abs(coord(rng)) + 1, 2), ry = num(std::abs(coord(rng)) + 1, 2);
          std::string rot = num(coord(rng) / 4, 1);
          std::string fa = num(pick(rng) % 2, 0), fs = num(pick(rng) % 2, 0);
          t.d += "a" + rx + " " + ry + " " + rot + " " + fa + " " + fs + " " + pair(false);
        }
      }
      t.d += "z";
    }
    return t;
  }();
  return text;
}

void BM_ParsePath(benchmark::State& state) {
  const PathText& t = long_path();
  for (auto _ : state) {
    KeepingSink sink;
    tavrel_cek::vector_svg::detail::parse_path_to(t.d, sink);
    benchmark::DoNotOptimize(sink.points.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.d.size()));
  state.counters["numbers/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * t.count), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParsePath)->Unit(benchmark::kMillisecond);

// Bytes counted are those of the path data, so the two rates compare time for the same numbers.
void BM_StrtodSameNumbers(benchmark::State& state) {
  const PathText& t = long_path();
  for (auto _ : state) {
    const char* p = t.numbers.c_str();
    char* end = nullptr;
    double sum = 0;
    for (size_t k = 0; k < t.count; ++k) {
      sum += std::strtod(p, &end);
      p = end;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.d.size()));
  state.counters["numbers/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * t.count), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StrtodSameNumbers)->Unit(benchmark::kMillisecond);

// A sheet with no brace at all, and one of many small blocks: both must stay linear.
void BM_ParseCssNoBraces(benchmark::State& state) {
  std::string text(static_cast<size_t>(state.range(0)), 'a');
  for (auto _ : state) benchmark::DoNotOptimize(tavrel_cek::vector_svg::detail::parse_css(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParseCssNoBraces)->RangeMultiplier(4)->Range(1 << 18, 1 << 24)->Complexity();

void BM_ParseCssBlocks(benchmark::State& state) {
  std::string text;
  for (int64_t k = 0; k < state.range(0); ++k)
    text += ".st" + std::to_string(k) + "{fill:#1a2b3c;stroke:none;stroke-width:0.5}\n";
  for (auto _ : state) benchmark::DoNotOptimize(tavrel_cek::vector_svg::detail::parse_css(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParseCssBlocks)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity();

}  // namespace

BENCHMARK_MAIN();
