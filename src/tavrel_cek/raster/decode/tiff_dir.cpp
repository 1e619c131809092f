/*
 * Turns a TIFF header and the first directory after it into a list of entries, then answers
 * numeric lookups by tag. Parsing settles the byte order and the classic or BigTIFF layout, and
 * keeps an entry only if its whole value lies within the bytes; the lookups rely on that and check
 * no ranges themselves. Entry values are views into the caller's bytes, which must outlive them.
 */
#include "tavrel_cek/raster/decode/tiff_dir.hpp"

#include <tiff.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace tavrel_cek::raster::decode {

namespace {

// Takes the most significant byte first: bytes 01 02 give 258 big-endian and 513 little-endian.
// The caller must make sure that at + size stays within b.
std::uint64_t read_uint(std::string_view b, size_t at, int size, bool big) {
  std::uint64_t v = 0;
  for (int i = 0; i < size; ++i) {
    auto byte = static_cast<std::uint8_t>(b[at + (big ? i : size - 1 - i)]);
    v = (v << 8) | byte;
  }
  return v;
}

// Bytes per value; 0 marks a type not listed here, whose entries parse drops.
int type_size(std::uint16_t type) {
  switch (type) {
    case TIFF_BYTE:
    case TIFF_ASCII:
    case TIFF_SBYTE:
    case TIFF_UNDEFINED:
      return 1;
    case TIFF_SHORT:
    case TIFF_SSHORT:
      return 2;
    case TIFF_LONG:
    case TIFF_SLONG:
    case TIFF_FLOAT:
    case TIFF_IFD:
      return 4;
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL:
    case TIFF_DOUBLE:
    case TIFF_LONG8:
    case TIFF_SLONG8:
    case TIFF_IFD8:
      return 8;
    default:
      return 0;
  }
}

}  // namespace

std::optional<TiffDir> TiffDir::parse(std::string_view b) {
  if (b.size() < 8) return std::nullopt;
  TiffDir d;
  if (b.substr(0, 2) == "MM")
    d.big_endian_ = true;
  else if (b.substr(0, 2) != "II")
    return std::nullopt;
  const bool big = d.big_endian_;
  const auto magic = read_uint(b, 2, 2, big);
  const bool bigtiff = magic == TIFF_VERSION_BIG;
  if (magic != TIFF_VERSION_CLASSIC && !bigtiff) return std::nullopt;
  std::uint64_t ifd;
  if (bigtiff) {
    if (b.size() < 16) return std::nullopt;
    ifd = read_uint(b, 8, 8, big);
  } else {
    ifd = read_uint(b, 4, 4, big);
  }
  const size_t count_size = bigtiff ? 8 : 2, entry_size = bigtiff ? 20 : 12;
  const size_t inline_size = bigtiff ? 8 : 4;
  // A directory offset outside the data still gives a TiffDir, only without entries. Comparing ifd
  // first keeps the unsigned subtraction from wrapping.
  if (ifd > b.size() || b.size() - ifd < count_size) return d;
  const std::uint64_t n = read_uint(b, ifd, static_cast<int>(count_size), big);
  // The count n is taken from the data unchecked; the range check inside ends the loop once the
  // bytes run out.
  for (std::uint64_t k = 0; k < n; ++k) {
    const std::uint64_t at = ifd + count_size + k * entry_size;
    if (at > b.size() || b.size() - at < entry_size) break;  // the directory runs past the end
    Entry e;
    e.tag = static_cast<std::uint16_t>(read_uint(b, at, 2, big));
    e.type = static_cast<std::uint16_t>(read_uint(b, at + 2, 2, big));
    e.count = read_uint(b, at + 4, bigtiff ? 8 : 4, big);
    const int unit = type_size(e.type);
    if (unit == 0) continue;
    // A wrapped product would pass for a small size: in BigTIFF, 2^61 values of 8 bytes would come
    // to 0.
    if (e.count > std::numeric_limits<std::uint64_t>::max() / unit) continue;
    const std::uint64_t size = e.count * unit;
    const size_t field = at + (bigtiff ? 12 : 8);
    // A value that fits is stored in the entry itself, otherwise the field holds its offset: in
    // classic TIFF two SHORTs (4 bytes) are inline, three (6 bytes) are not.
    if (size <= inline_size) {
      e.value = b.substr(field, size);
    } else {
      const std::uint64_t off = read_uint(b, field, static_cast<int>(inline_size), big);
      if (off > b.size() || b.size() - off < size) continue;
      e.value = b.substr(off, size);
    }
    d.entries_.push_back(e);
  }
  return d;
}

// With duplicate tags the first entry kept by parse wins.
const TiffDir::Entry* TiffDir::find(std::uint16_t tag) const {
  for (const auto& e : entries_)
    if (e.tag == tag) return &e;
  return nullptr;
}

std::optional<Num> TiffDir::number(std::uint16_t tag) const {
  const Entry* e = find(tag);
  // A count of at least 1 means the value holds one whole unit, so the reads below stay inside it.
  if (!e || e->count == 0) return std::nullopt;
  const bool big = big_endian_;
  auto sign = [](std::uint64_t v, int bits) {
    // Extends the sign from the top bit: for 8 bits, 0xFE ^ 0x80 is 0x7E, and 126 - 128 is -2.
    const std::uint64_t m = 1ull << (bits - 1);
    return static_cast<std::int64_t>((v ^ m) - m);
  };
  switch (e->type) {
    case TIFF_BYTE:
    case TIFF_UNDEFINED:
      return Num(static_cast<std::int64_t>(read_uint(e->value, 0, 1, big)));
    case TIFF_SHORT:
      return Num(static_cast<std::int64_t>(read_uint(e->value, 0, 2, big)));
    case TIFF_LONG:
    case TIFF_IFD:
      return Num(static_cast<std::int64_t>(read_uint(e->value, 0, 4, big)));
    case TIFF_SBYTE:
      return Num(sign(read_uint(e->value, 0, 1, big), 8));
    case TIFF_SSHORT:
      return Num(sign(read_uint(e->value, 0, 2, big), 16));
    case TIFF_SLONG:
      return Num(sign(read_uint(e->value, 0, 4, big), 32));
    case TIFF_LONG8:
    case TIFF_SLONG8:
    case TIFF_IFD8:
      return Num(static_cast<std::int64_t>(read_uint(e->value, 0, 8, big)));
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL: {
      const bool plain = e->type == TIFF_RATIONAL;
      std::uint64_t num = read_uint(e->value, 0, 4, big), den = read_uint(e->value, 4, 4, big);
      double n = plain ? static_cast<double>(num) : static_cast<double>(sign(num, 32));
      double d = plain ? static_cast<double>(den) : static_cast<double>(sign(den, 32));
      if (d == 0) return Num(std::numeric_limits<double>::quiet_NaN());
      return Num(n / d);
    }
    case TIFF_FLOAT: {
      auto bits = static_cast<std::uint32_t>(read_uint(e->value, 0, 4, big));
      float f;
      std::memcpy(&f, &bits, 4);
      return Num(static_cast<double>(f));
    }
    case TIFF_DOUBLE: {
      std::uint64_t bits = read_uint(e->value, 0, 8, big);
      double f;
      std::memcpy(&f, &bits, 8);
      return Num(f);
    }
    default:
      return std::nullopt;
  }
}

}  // namespace tavrel_cek::raster::decode
