// Measuring a large auto-traced SVG beside Expat alone with empty handlers on the same bytes, in
// the same run: the measurer's time over Expat's is the figure to watch.
//   build/bench/svg_measure_bench
// BM_MeasureOverExpat times the two in turn on the same document, pair after pair, and reports
// the median of the pairs' ratios ("ratio", the figure; at most 2.5) beside the medians of both
// times, so that a machine that slows down or speeds up during the run moves both alike. The
// other kernels time the parts on their own: Expat, the element tree, the reading of every path's
// data (the tree built beforehand, outside the timing) and the whole measurement.
// Two documents, both as image-trace tools write them (a style sheet of fill classes, layers of
// groups, a few with transforms, filled paths of relative curves with one or two decimals):
//   0 "short": 40,000 paths of 3 to 6 segments, about 5 MB;
//   1 "traced": 40,000 paths, most of 6 to 17 segments, one in ten an outline of 20 to 60,
//     about 15 MB.
//   svg_measure_bench --make OUT.svg short|traced PATHS   writes one such document and exits
#include <benchmark/benchmark.h>
#include <expat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.hpp"
#include "tavrel_cek/vector_svg/measure.hpp"
#include "tavrel_cek/vector_svg/reading/path.hpp"
#include "tavrel_cek/vector_svg/reading/xml_tree.hpp"

namespace {

struct Rng {
  unsigned seed = 12345;
  int operator()(int m) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 8) % static_cast<unsigned>(m));
  }
};

// A signed number with one or two decimals as such tools write them: "-2.35", ".4", "12.1".
std::string number(Rng& rnd, int range) {
  int v = rnd(2 * range * 100 + 1) - range * 100;  // hundredths
  std::string s;
  if (v < 0) {
    s += '-';
    v = -v;
  }
  char buf[32];
  if (v % 10 == 0)
    std::snprintf(buf, sizeof buf, "%d.%d", v / 100, v % 100 / 10);
  else
    std::snprintf(buf, sizeof buf, "%d.%02d", v / 100, v % 100);
  s += buf[0] == '0' ? buf + 1 : buf;
  return s;
}

// segments(rnd) gives the number of segments of each path.
template <class Segments>
std::string traced_document(int paths, Segments segments) {
  Rng rnd;
  char buf[160];
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!-- Generator: an image-trace tool -->\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
      "version=\"1.1\" x=\"0px\" y=\"0px\" width=\"4000px\" height=\"3000px\" "
      "viewBox=\"0 0 4000 3000\">\n<style type=\"text/css\">\n";
  constexpr int kClasses = 24;
  for (int c = 0; c < kClasses; ++c) {
    std::snprintf(buf, sizeof buf, "\t.st%d{fill:#%06X;}\n", c, rnd(0xFFFFFF));
    s += buf;
  }
  s += "</style>\n";
  constexpr int kLayer = 2500;
  for (int i = 0; i < paths; ++i) {
    if (i % kLayer == 0) {
      if (i) s += "</g>\n";
      const int layer = i / kLayer;
      if (layer % 4 == 3)
        std::snprintf(buf, sizeof buf,
                      "<g id=\"layer%d\" transform=\"matrix(0.98 0.02 -0.02 0.98 %d.5 -%d.25)\">\n",
                      layer, 10 + layer, 5 + layer);
      else if (layer % 4 == 1)
        std::snprintf(buf, sizeof buf, "<g id=\"layer%d\" transform=\"translate(%d.5 %d)\">\n",
                      layer, layer, 2 * layer);
      else
        std::snprintf(buf, sizeof buf, "<g id=\"layer%d\">\n", layer);
      s += buf;
    }
    // Fills as a class of the style sheet mostly, some as attributes.
    if (rnd(4))
      std::snprintf(buf, sizeof buf, "<path class=\"st%d\" d=\"M%d.%d,%d.%d", rnd(kClasses),
                    rnd(4000), rnd(100), rnd(3000), rnd(10));
    else
      std::snprintf(buf, sizeof buf, "<path fill=\"#%06X\" d=\"M%d.%d,%d.%d", rnd(0xFFFFFF),
                    rnd(4000), rnd(100), rnd(3000), rnd(10));
    s += buf;
    const int n = segments(rnd);
    for (int k = 0; k < n; ++k) {
      bool line = k % 4 == 3;
      s += line ? 'l' : 'c';
      for (int j = 0; j < (line ? 2 : 6); ++j) {
        std::string v = number(rnd, 20);
        if (j && v[0] != '-') s += ',';  // a minus sign separates by itself
        s += v;
      }
    }
    s += "z\"/>\n";
  }
  s += "</g>\n</svg>\n";
  return s;
}

std::string short_document(int paths) {
  return traced_document(paths, [](Rng& rnd) { return 3 + rnd(4); });
}
std::string traced_long_document(int paths) {
  return traced_document(paths, [](Rng& rnd) { return rnd(10) == 0 ? 20 + rnd(41) : 6 + rnd(12); });
}

const std::string& document(int which) {
  static const std::string docs[2] = {short_document(40000), traced_long_document(40000)};
  return docs[which];
}

void XMLCALL no_start(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL no_end(void*, const XML_Char*) {}
void XMLCALL no_text(void*, const XML_Char*, int) {}

int expat_alone(const std::string& doc) {
  XML_Parser p = XML_ParserCreateNS(nullptr, '}');
  XML_SetElementHandler(p, no_start, no_end);
  XML_SetCharacterDataHandler(p, no_text);
  int ok = XML_Parse(p, doc.data(), static_cast<int>(doc.size()), XML_TRUE);
  XML_ParserFree(p);
  return ok;
}

void BM_ExpatEmptyHandlers(benchmark::State& state) {
  const std::string& doc = document(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(expat_alone(doc));
  state.SetBytesProcessed(static_cast<int64_t>(doc.size()) * state.iterations());
  state.counters["MB"] = static_cast<double>(doc.size()) / 1e6;
}

void BM_MeasureSvg(benchmark::State& state) {
  const std::string& doc = document(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto facts = tavrel_cek::vector_svg::detail::measure_bytes(doc);
    benchmark::DoNotOptimize(facts.anchors);
  }
  state.SetBytesProcessed(static_cast<int64_t>(doc.size()) * state.iterations());
  state.counters["MB"] = static_cast<double>(doc.size()) / 1e6;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Expat alone, then the whole measurement, on the same bytes, once per iteration.
void BM_MeasureOverExpat(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const std::string& doc = document(static_cast<int>(state.range(0)));
  std::vector<double> expat, measure, ratio;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(expat_alone(doc));
    const auto t1 = Clock::now();
    auto facts = tavrel_cek::vector_svg::detail::measure_bytes(doc);
    benchmark::DoNotOptimize(facts.anchors);
    const auto t2 = Clock::now();
    const double e = std::chrono::duration<double>(t1 - t0).count();
    const double m = std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(m);
    expat.push_back(e);
    measure.push_back(m);
    ratio.push_back(m / e);
  }
  state.counters["expat_ms"] = median(expat) * 1e3;
  state.counters["measure_ms"] = median(measure) * 1e3;
  state.counters["ratio"] = median(ratio);
  state.counters["MB"] = static_cast<double>(doc.size()) / 1e6;
}

// The two parts of the measurement that lie under the walk: the element tree, and reading the path
// data of every path (the tree built beforehand, outside the timing).
void BM_ParseXmlTree(benchmark::State& state) {
  const std::string& doc = document(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto tree = tavrel_cek::vector_svg::parse_xml(doc);
    benchmark::DoNotOptimize(tree.root());
  }
  state.SetBytesProcessed(static_cast<int64_t>(doc.size()) * state.iterations());
}

// A receiver of the path parser that counts subpaths and samples and keeps none of them.
struct CountingSink {
  size_t subpaths = 0, samples_seen = 0;
  std::vector<tavrel_cek::vector_svg::Point> buffer;
  void start(tavrel_cek::vector_svg::Point) { ++subpaths; }
  std::vector<tavrel_cek::vector_svg::Point>& samples() { return buffer; }
  void segment_end(tavrel_cek::vector_svg::Point) {
    samples_seen += buffer.size();
    buffer.clear();
  }
  void close() {}
};

void BM_ReadPathData(benchmark::State& state) {
  using namespace tavrel_cek::vector_svg;
  const std::string& doc = document(static_cast<int>(state.range(0)));
  auto tree = parse_xml(doc);
  // The path data of every element, in document order.
  std::vector<std::string_view> data;
  std::vector<Element::Attribute> attrs;
  std::vector<XmlTree::Node> open;
  for (XmlTree::Node n = tree.root(); n;) {
    XmlTree::Node child;
    tree.read(n, attrs, &child);
    if (const auto d = tree.attribute(n, "d")) data.push_back(*d);
    if (child) {
      open.push_back(n);
      n = child;
      continue;
    }
    n = tree.next_sibling(n);
    while (!n && !open.empty()) {
      n = tree.next_sibling(open.back());
      open.pop_back();
    }
  }
  for (auto _ : state) {
    CountingSink sink;
    for (std::string_view d : data) detail::parse_path_to(d, sink);
    benchmark::DoNotOptimize(sink.samples_seen);
  }
  state.SetBytesProcessed(static_cast<int64_t>(doc.size()) * state.iterations());
}

// 0: short paths, 1: traced.
BENCHMARK(BM_MeasureOverExpat)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(15)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpatEmptyHandlers)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeasureSvg)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseXmlTree)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPathData)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--make") == 0) {
    const bool is_short = argc == 5 && std::strcmp(argv[3], "short") == 0;
    if (argc != 5 || (!is_short && std::strcmp(argv[3], "traced") != 0)) {
      std::fprintf(stderr, "usage: %s --make OUT.svg short|traced PATHS\n", argv[0]);
      return 2;
    }
    const int paths = std::atoi(argv[4]);
    support::write_file_atomic(argv[2],
                               is_short ? short_document(paths) : traced_long_document(paths));
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
