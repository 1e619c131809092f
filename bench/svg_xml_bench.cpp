// Building the element tree of a large auto-traced SVG beside Expat alone with empty handlers on
// the same bytes, in the same run: the tree's own cost is the difference.
//   build/bench/svg_xml_bench
#include <benchmark/benchmark.h>
#include <expat.h>

#include <cstdio>
#include <string>

#include "tavrel_cek/vector_svg/reading/xml_tree.hpp"

namespace {

// Tens of thousands of filled paths in a few groups, as a tracing tool writes them.
std::string traced_svg(int paths) {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
      "version=\"1.1\" width=\"4000\" height=\"3000\" viewBox=\"0 0 4000 3000\">\n";
  char buf[512];
  unsigned seed = 12345;
  auto rnd = [&](int m) {
    // Unsigned arithmetic wraps by definition, and the fixed seed starts the same sequence in
    // every run.
    seed = seed * 1103515245u + 12345u;
    // The low bits of such a generator repeat after short cycles, so eight are dropped; the result
    // lies in 0 to m - 1.
    return static_cast<int>((seed >> 8) % static_cast<unsigned>(m));
  };
  for (int i = 0; i < paths; ++i) {
    // Path 0 only opens a group; 5000, 10000 and so on close one first, so 40000 paths make 8
    // groups. The last is closed after the loop, so paths must be at least 1.
    if (i % 5000 == 0) s += i ? "</g>\n<g>\n" : "<g>\n";
    int x = rnd(4000), y = rnd(3000);
    // The compiler chooses the order of the rnd calls among these arguments, so the numbers may
    // differ between builds.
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

const std::string& document() {
  // Built once, on the first call, which both benchmarks make before their timed loop.
  static const std::string doc = traced_svg(40000);
  return doc;
}

void XMLCALL no_start(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL no_end(void*, const XML_Char*) {}
void XMLCALL no_text(void*, const XML_Char*, int) {}

void BM_ExpatEmptyHandlers(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    // The separator turns on namespace processing, with names reported as uri}local, so that work
    // is part of the baseline.
    XML_Parser p = XML_ParserCreateNS(nullptr, '}');
    XML_SetElementHandler(p, no_start, no_end);
    XML_SetCharacterDataHandler(p, no_text);
    // The whole text goes in as one final buffer, so its size must fit an int.
    int ok = XML_Parse(p, doc.data(), static_cast<int>(doc.size()), XML_TRUE);
    benchmark::DoNotOptimize(ok);
    XML_ParserFree(p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(doc.size()) * state.iterations());
}

void BM_ParseXmlTree(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    // The tree is destroyed within each iteration, so freeing it is timed too, like XML_ParserFree
    // above.
    auto tree = tavrel_cek::vector_svg::parse_xml(doc);
    benchmark::DoNotOptimize(tree.root());
  }
  state.SetBytesProcessed(static_cast<int64_t>(doc.size()) * state.iterations());
}

BENCHMARK(BM_ExpatEmptyHandlers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseXmlTree)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
