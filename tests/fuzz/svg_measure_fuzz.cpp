// libFuzzer entry for the SVG measurer: any bytes give a facts record or one of the errors the
// measurer names (the parser's, a refusal, a number conversion, the reading functions'), and the
// record keeps its invariants: counts not negative, no marks list longer than MAX_MARKS. Shapes
// queued and measured in batches, on several threads, paths measured ahead while the document is
// parsed, and the document parsed in pieces side by side, give the same record or error as shapes
// one by one after a whole parse. Run: scripts/fuzz SECONDS svg_measure
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/errors.hpp"
#include "support/json.hpp"
#include "tavrel_cek/facts.hpp"
#include "tavrel_cek/vector_svg/measure.hpp"
#include "tavrel_cek/vector_svg/walk/state.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// The record's JSON or the error's kind and message.
std::string outcome(const std::string& bytes,
                    const tavrel_cek::vector_svg::detail::ShapeBatching& batching,
                    const tavrel_cek::vector_svg::XmlPieces& pieces = {}) {
  try {
    return support::json::dump(tavrel_cek::to_json(
        tavrel_cek::vector_svg::detail::measure_bytes(bytes, batching, pieces)));
  } catch (const support::Error& e) {
    return e.kind() + ": " + e.what();
  }
}

template <typename L>
void check_marks(const L& list) {
  check(list.size() <= tavrel_cek::vector_svg::MAX_MARKS);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  try {
    tavrel_cek::SvgFacts f = tavrel_cek::vector_svg::detail::measure_bytes(bytes);
    check(f.bytes == static_cast<std::int64_t>(size));
    for (std::int64_t n :
         {f.shapes, f.subpaths, f.anchors, f.max_anchors, f.open_stroked, f.filters, f.masks,
          f.clips, f.transparency, f.blend, f.gradients, f.strokes, f.empty_groups, f.uses})
      check(n >= 0);
    check(f.max_anchors <= f.anchors);
    check(f.subpaths >= static_cast<std::int64_t>(f.stray.size()));
    check_marks(f.open_filled);
    check_marks(f.stray);
    check_marks(f.specks);
    check_marks(f.overnoded);
    check_marks(f.outside_full);
    check_marks(f.outside_partial);
    check_marks(f.hidden);
    check_marks(f.images);
    check_marks(f.texts);
    check_marks(f.duplicates);
    std::string json = support::json::dump(tavrel_cek::to_json(f));
    check((json.find("nan") == std::string::npos && json.find("inf") == std::string::npos) ||
          json.find("\"text\"") != std::string::npos);
  } catch (const support::Error& e) {
    static constexpr std::string_view kKinds[] = {"ValueError", "OverflowError",
                                                  "ZeroDivisionError", "ParseError"};
    bool known = false;
    for (std::string_view k : kKinds) known = known || e.kind() == k;
    check(known);
  }
  using tavrel_cek::vector_svg::detail::ShapeBatching;
  const std::string one_by_one = outcome(bytes, ShapeBatching{});
  check(
      one_by_one ==
      outcome(bytes, ShapeBatching{
                         .queued = true, .shapes = 3, .bytes = 1 << 20, .side_by_side_from = 512}));
  const ShapeBatching ahead{
      .ahead = true, .ahead_paths = 2, .ahead_bytes = 1 << 20, .ahead_every_path = true};
  check(one_by_one == outcome(bytes, ahead));
  // Pieces as small as the cut makes them, and of a few elements.
  using tavrel_cek::vector_svg::XmlPieces;
  check(one_by_one == outcome(bytes, ShapeBatching{}, XmlPieces{3, 1}));
  check(one_by_one == outcome(bytes, ahead, XmlPieces{2, 200}));
  return 0;
}
