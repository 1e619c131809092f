// libFuzzer entry for the EPS measurer: any bytes give a facts record or the measurer's value
// error (not an EPS file, a bounding-box item that is no number), and the record keeps its
// invariants: the size is the input's, the texts are UTF-8, the fonts are distinct, non-empty,
// free of white space and in order, versions are plain digits, and the record writes as JSON.
// The bytes taken in small pieces give the same record or error as taken whole. The bounding-box
// reader is given the same bytes as a whole text too.
// Run: scripts/fuzz SECONDS eps
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "support/errors.hpp"
#include "support/json.hpp"
#include "support/text.hpp"
#include "tavrel_cek/facts.hpp"
#include "tavrel_cek/vector_eps.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void check_version(const std::optional<tavrel_cek::Version>& v) {
  if (!v) return;
  const std::string& d = v->digits;
  check(!d.empty() && std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; }));
  check(d == "0" || d[0] != '0');
}

// The record's JSON, or the error's kind and text.
std::string outcome(std::string_view bytes, size_t piece) {
  try {
    return support::json::dump(
        tavrel_cek::to_json(tavrel_cek::vector_eps::detail::measure_bytes(bytes, piece)));
  } catch (const support::Error& e) {
    return e.kind() + ": " + e.what();
  }
}

template <typename F>
void expect_value_error_only(F f) {
  try {
    f();
  } catch (const support::Error& e) {
    check(e.kind() == "ValueError");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  expect_value_error_only([&] {
    const tavrel_cek::EpsFacts f = tavrel_cek::vector_eps::detail::measure_bytes(bytes);
    check(f.bytes == static_cast<std::int64_t>(size));
    check(f.rasters >= 0);
    check(support::is_valid_utf8(f.header) && support::is_valid_utf8(f.creator));
    check(f.header.starts_with("%!PS-Adobe"));
    check_version(f.illustrator);
    check_version(f.illustrator_app);
    for (size_t k = 0; k < f.fonts.size(); ++k) {
      const std::string& name = f.fonts[k];
      check(!name.empty() && support::is_valid_utf8(name));
      check(support::split_ws(name).size() == 1 && support::trim(name) == name);
      if (k > 0) check(f.fonts[k - 1] < name);
    }
    support::json::dump(tavrel_cek::to_json(f));
  });
  if (size > 0) check(outcome(bytes, 1 + data[0] % 37) == outcome(bytes, size));
  expect_value_error_only([&] {
    for (std::string_view key : {"BoundingBox", "HiResBoundingBox"})
      tavrel_cek::vector_eps::detail::bbox(bytes, key);
  });
  return 0;
}
