// Measuring a large auto-traced SVG beside Expat alone with empty handlers on the same bytes, in
// the same run: the measurer's time over Expat's is the figure to watch. The element tree and the
// reading of every path's data are timed on their own as well, so the walk's share is the rest.
//   build/bench/svg_measure_bench
// Two documents of 40,000 filled paths: "short" (6 MB, argument 0) of three curves and a line
// each, as in the tree benchmark; "traced" (15 MB, argument 1) of 6 to 17 relative curves and
// lines with one or two decimals, as an image-trace tool writes them.
#include <benchmark/benchmark.h>
#include <expat.h>

#include <cstdio>
#include <string>

#include "tavrel_cek/vector_svg/measure.hpp"
#include "tavrel_cek/vector_svg/path.hpp"
#include "tavrel_cek/vector_svg/xml_tree.hpp"

namespace {

struct Rng {
  unsigned seed = 12345;
  int operator()(int m) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 8) % static_cast<unsigned>(m));
  }
};

const char* kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
    "version=\"1.1\" width=\"4000\" height=\"3000\" viewBox=\"0 0 4000 3000\">\n";

std::string short_paths(int paths) {
  std::string s = kHead;
  char buf[512];
  Rng rnd;
  for (int i = 0; i < paths; ++i) {
    if (i % 5000 == 0) s += i ? "</g>\n<g>\n" : "<g>\n";
    int x = rnd(4000), y = rnd(3000);
    std::snprintf(buf, sizeof buf,
                  "<path fill=\"#%06X\" opacity=\"1.00\" d=\"M%d.%d %d.%d C%d.%d %d.%d %d.%d %d.%d "
                  "%d.%d %d.%d L%d %d C%d.5 %d.25 %d.75 %d.5 %d %d Z\"/>\n",
                  rnd(0xFFFFFF), x, rnd(10), y, rnd(10), x + rnd(9), rnd(10), y + rnd(9), rnd(10),
                  x + rnd(9), rnd(10), y + rnd(9), rnd(10), x + rnd(9), rnd(10), y + rnd(9),
                  rnd(10), x + rnd(9), y + rnd(9), x, y, x + 1, y + 1, x, y);
    s += buf;
  }
  s += "</g>\n</svg>\n";
  return s;
}

// A signed number with one or two decimals as such tools write it: "-2.35", ".4", "12.1".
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

std::string traced(int paths) {
  std::string s = kHead;
  s += "<g id=\"trace\">\n";
  Rng rnd;
  char buf[64];
  for (int i = 0; i < paths; ++i) {
    std::snprintf(buf, sizeof buf, "<path fill=\"#%06X\" d=\"M%d.%d,%d.%d", rnd(0xFFFFFF),
                  rnd(4000), rnd(10), rnd(3000), rnd(10));
    s += buf;
    int segments = 6 + rnd(12);
    for (int k = 0; k < segments; ++k) {
      bool line = k % 4 == 3;
      s += line ? 'l' : 'c';
      for (int j = 0; j < (line ? 2 : 6); ++j) {
        std::string n = number(rnd, 20);
        if (j && n[0] != '-') s += ',';  // a minus sign separates by itself
        s += n;
      }
    }
    s += "z\"/>\n";
  }
  s += "</g>\n</svg>\n";
  return s;
}

const std::string& document(int which) {
  static const std::string docs[2] = {short_paths(40000), traced(40000)};
  return docs[which];
}

void XMLCALL no_start(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL no_end(void*, const XML_Char*) {}
void XMLCALL no_text(void*, const XML_Char*, int) {}

void BM_ExpatEmptyHandlers(benchmark::State& state) {
  const std::string& doc = document(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    XML_Parser p = XML_ParserCreateNS(nullptr, '}');
    XML_SetElementHandler(p, no_start, no_end);
    XML_SetCharacterDataHandler(p, no_text);
    int ok = XML_Parse(p, doc.data(), static_cast<int>(doc.size()), XML_TRUE);
    benchmark::DoNotOptimize(ok);
    XML_ParserFree(p);
  }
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

// The two parts of the measurement that lie under the walk: the element tree, and reading the path
// data of every path (the tree built beforehand, outside the timing).
void BM_ParseXmlTree(benchmark::State& state) {
  const std::string& doc = document(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto root = tavrel_cek::vector_svg::parse_xml(doc);
    benchmark::DoNotOptimize(root.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(doc.size()) * state.iterations());
}

void BM_ReadPathData(benchmark::State& state) {
  using namespace tavrel_cek::vector_svg;
  const std::string& doc = document(static_cast<int>(state.range(0)));
  auto root = parse_xml(doc);
  std::vector<std::string_view> data;
  for_each_element(*root, [&](const Element& e) {
    if (const std::string_view* d = e.get("d")) data.push_back(*d);
  });
  for (auto _ : state) {
    size_t n = 0;
    for (std::string_view d : data) n += parse_path(d).size();
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(doc.size()) * state.iterations());
}

// 0: short paths, 1: traced.
BENCHMARK(BM_ExpatEmptyHandlers)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseXmlTree)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPathData)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeasureSvg)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
