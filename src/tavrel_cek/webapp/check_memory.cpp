#include "tavrel_cek/webapp/check_memory.hpp"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "support/file_names.hpp"
#include "support/files.hpp"
#include "support/text.hpp"
#include "tavrel_cek/raster/decode/image.hpp"
#include "tavrel_cek/report/report.hpp"

namespace tavrel_cek::webapp {

namespace {

namespace decode = raster::decode;

// How much of a raster file is read to find its header: decoders find it near the start, and a
// TIFF often at the end.
constexpr std::size_t HEAD = std::size_t{4} << 20;
constexpr std::size_t TAIL = std::size_t{1} << 20;

int bytes_per_pixel(const std::string& mode) {
  if (mode == "1" || mode == "L" || mode == "P") return 1;
  if (mode == "LA" || mode == "PA" || support::starts_with(mode, "I;16")) return 2;
  if (mode == "RGB" || mode == "YCbCr" || mode == "LAB" || mode == "HSV") return 3;
  return 4;
}

// What the header of a raster file tells of its check's memory.
struct Header {
  std::optional<decode::Info> info;  // the header, when it could be read
  bool refused = false;              // the decoding layer refuses the file before any pixel
};

Header header_of(std::string_view data) {
  try {
    return {decode::Image::open(data).info(), false};
  } catch (const support::DecompressionBombError&) {
    return {std::nullopt, true};
  } catch (const std::exception&) {
    return {};
  }
}

// The header of a raster file. A file larger than the bytes read for it is seen through its first
// and last bytes: the bytes between them read as zeros, and a buffer from calloc takes no memory
// for them until they are written.
Header raster_header(const std::string& path, std::int64_t size) {
  auto n = static_cast<std::size_t>(size);
  if (n <= HEAD + TAIL) return header_of(support::read_file(path));
  std::unique_ptr<char, decltype(&std::free)> buf(static_cast<char*>(std::calloc(n, 1)),
                                                  &std::free);
  if (!buf) return {};
  std::string head = support::read_file_range(path, 0, HEAD);
  std::string tail = support::read_file_range(path, size - static_cast<std::int64_t>(TAIL), TAIL);
  if (head.size() != HEAD || tail.size() != TAIL) return {};
  std::memcpy(buf.get(), head.data(), HEAD);
  std::memcpy(buf.get() + n - TAIL, tail.data(), TAIL);
  return header_of(std::string_view(buf.get(), n));
}

}  // namespace

std::uint64_t check_memory(const std::string& path) {
  std::int64_t size = 0;
  try {
    size = support::file_size(path);
  } catch (const std::exception&) {
    return 0;  // the check fails at once
  }
  auto bytes = static_cast<std::uint64_t>(size);
  const std::string suffix = support::lower(support::suffix(support::last_component(path)));
  if (suffix == ".ai") return 0;  // judged without being read
  if (suffix == ".svg") return 3 * bytes;
  if (!report::RASTER_EXT().count(suffix)) return bytes;
  Header h;
  try {
    h = raster_header(path, size);
  } catch (const std::exception&) {
    h = {};
  }
  // Too many pixels, or a small file whose header no decoder takes, is refused before any pixel
  // memory exists. A large file whose header its first and last bytes do not show may need any
  // amount: its check runs alone.
  if (h.refused || (!h.info && size <= static_cast<std::int64_t>(HEAD + TAIL))) return bytes;
  if (!h.info) return UNKNOWN_MEMORY;
  const decode::Info& info = *h.info;
  return bytes + static_cast<std::uint64_t>(info.width) * static_cast<std::uint64_t>(info.height) *
                     static_cast<std::uint64_t>(bytes_per_pixel(info.mode));
}

}  // namespace tavrel_cek::webapp
