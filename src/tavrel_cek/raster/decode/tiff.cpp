// TIFF over libtiff, first page only. Grey, palette, RGB and CMYK samples of 1 to 16 bits (and
// 32-bit grey) are read as they are stored, scanline by scanline or tile by tile, contiguous or
// one plane per sample, and all take the same conversion; the rest, such as subsampled YCbCr,
// CIE L*a*b* or old-style JPEG, go through libtiff's RGBA reader, a band of rows at a time. The
// resolution tags are read from the directory directly, so that their rational values keep
// double precision.
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <tiffio.h>

#include "support/processors.hpp"
#include "tavrel_cek/raster/decode/codec.hpp"
#include "tavrel_cek/raster/decode/tiff_dir.hpp"

namespace tavrel_cek::raster::decode {

namespace {

// The size of the message buffer that libtiff's RGBA reader writes into.
constexpr size_t RGBA_MESSAGE = 1024;

struct Context {
  const char* data = nullptr;
  std::uint64_t size = 0;
  std::uint64_t pos = 0;
  char message[256] = {};
};

tmsize_t on_read(thandle_t h, void* buf, tmsize_t n) {
  auto* c = static_cast<Context*>(h);
  if (n <= 0 || c->pos >= c->size) return 0;
  const std::uint64_t k = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), c->size - c->pos);
  std::memcpy(buf, c->data + c->pos, k);
  c->pos += k;
  return static_cast<tmsize_t>(k);
}

tmsize_t on_write(thandle_t, void*, tmsize_t) {
  return 0;
}

toff_t on_seek(thandle_t h, toff_t off, int whence) {
  auto* c = static_cast<Context*>(h);
  std::uint64_t base = whence == SEEK_CUR ? c->pos : whence == SEEK_END ? c->size : 0;
  c->pos = base + off;
  return c->pos;
}

int on_close(thandle_t) {
  return 0;
}
toff_t on_size(thandle_t h) {
  return static_cast<Context*>(h)->size;
}
// The data is in memory already: libtiff reads strips and tiles straight from it (never writing
// there) instead of copying each one into a buffer of its own.
int on_map(thandle_t h, void** base, toff_t* size) {
  auto* c = static_cast<Context*>(h);
  *base = const_cast<char*>(c->data);
  *size = c->size;
  return 1;
}
void on_unmap(thandle_t, void*, toff_t) {}

int on_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* c = static_cast<Context*>(user);
  if (c->message[0] == '\0') {
    char text[200];
    std::vsnprintf(text, sizeof text, fmt, ap);
    std::snprintf(c->message, sizeof c->message, "%s: %s", module ? module : "TIFF", text);
  }
  return 1;
}

int on_warning(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

TiffPtr open_tiff(std::string_view data, Context& ctx) {
  ctx.data = data.data();
  ctx.size = data.size();
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  if (!opts) throw support::OSError(OUT_OF_MEMORY);
  TIFFOpenOptionsSetErrorHandlerExtR(opts, on_error, &ctx);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, on_warning, &ctx);
  TIFF* t = TIFFClientOpenExt("image", "r", &ctx, on_read, on_write, on_seek, on_close, on_size,
                              on_map, on_unmap, opts);
  TIFFOpenOptionsFree(opts);
  return TiffPtr(t);
}

// What the first directory says about the samples, and how they are read.
struct Samples {
  std::uint32_t width = 0, height = 0;
  std::uint16_t bps = 1, spp = 1, photometric = 0, sampleformat = 1, planar = 1, compression = 1;
  std::uint16_t extras = 0, extra0 = 0, inkset = 1, orientation = 1;
  bool big_endian = false;
  bool tiled = false;
  bool separate = false;  // one plane per sample
  std::string mode;       // empty: not an image this reader takes
  bool native = false;    // read as stored; otherwise through the RGBA reader
};

Samples describe(TIFF* t) {
  Samples l;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &l.width);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &l.height);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &l.bps);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &l.spp);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &l.sampleformat);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &l.planar);
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &l.compression);
  TIFFGetFieldDefaulted(t, TIFFTAG_INKSET, &l.inkset);
  TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &l.orientation);
  if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &l.photometric)) l.photometric = PHOTOMETRIC_MINISBLACK;
  std::uint16_t n = 0;
  std::uint16_t* types = nullptr;
  if (TIFFGetFieldDefaulted(t, TIFFTAG_EXTRASAMPLES, &n, &types) && n > 0 && types) {
    l.extras = n;
    l.extra0 = types[0];
  }
  l.big_endian = TIFFIsBigEndian(t) != 0;
  l.tiled = TIFFIsTiled(t) != 0;
  l.separate = l.planar == PLANARCONFIG_SEPARATE && l.spp > 1;

  const int base = l.spp - l.extras;
  const bool uint = l.sampleformat == SAMPLEFORMAT_UINT;
  const bool upto8 = l.bps >= 1 && l.bps <= 8, upto16 = l.bps >= 1 && l.bps <= 16;
  switch (l.photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
      if (base != 1) break;
      if (uint && upto8) {
        l.mode = l.bps == 1 ? "1" : l.extras ? "LA" : "L";
        l.native = true;
      } else if (l.bps > 8 && upto16 && (uint || l.sampleformat == SAMPLEFORMAT_INT)) {
        // Above 8 bits the values stay as stored, in a 16-bit grey mode.
        l.mode = !uint ? "I;16S" : l.big_endian ? "I;16B" : "I;16";
        l.native = true;
      } else if (l.bps == 32 && l.sampleformat == SAMPLEFORMAT_IEEEFP) {
        l.mode = "F";
        l.native = true;
      } else if (l.bps == 32 && (uint || l.sampleformat == SAMPLEFORMAT_INT)) {
        l.mode = "I";
        l.native = true;
      }
      break;
    case PHOTOMETRIC_RGB:
      if (base != 3 || !uint || !upto16) break;
      l.mode = l.extras == 0 ? "RGB" : l.extra0 == EXTRASAMPLE_UNSPECIFIED ? "RGBX" : "RGBA";
      l.native = true;
      break;
    case PHOTOMETRIC_PALETTE:
      if (base != 1 || !uint || !upto8) break;
      l.mode = l.extras ? "PA" : "P";
      l.native = true;
      break;
    case PHOTOMETRIC_SEPARATED:
      if (l.inkset != INKSET_CMYK || base != 4 || !uint || !upto16) break;
      l.mode = "CMYK";
      l.native = true;
      break;
    case PHOTOMETRIC_YCBCR:
      // JPEG-compressed YCbCr comes out of the codec as RGB; old-style JPEG is converted by the
      // RGBA reader. Either way the picture is RGB.
      if (l.compression == COMPRESSION_JPEG || l.compression == COMPRESSION_OJPEG) {
        if (l.compression == COMPRESSION_JPEG && (l.bps != 8 || base != 3)) break;
        l.mode = "RGB";
        l.native = l.compression == COMPRESSION_JPEG && !l.separate;
      } else {
        l.mode = "YCbCr";
      }
      break;
    case PHOTOMETRIC_CIELAB:
      l.mode = "LAB";
      break;
    default:
      break;
  }
  if (l.compression == COMPRESSION_OJPEG) l.native = false;
  if (l.native && l.tiled) {
    // Tiles are put side by side in whole bytes; a tile width against the rule (a multiple of
    // 16) may leave them in the middle of one.
    std::uint32_t tw = 0;
    TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
    if (std::uint64_t{tw} * (l.separate ? 1 : l.spp) * l.bps % 8 != 0) l.native = false;
  }
  if (!l.mode.empty() && !l.native) {
    char emsg[RGBA_MESSAGE];
    if (!TIFFRGBAImageOK(t, emsg)) l.mode.clear();
  }
  return l;
}

// The resolution tags as they stand, a missing one reading as 1; centimetres become inches, and
// other units give none.
std::optional<std::pair<Num, Num>> resolution(std::string_view data) {
  auto dir = TiffDir::parse(data);
  if (!dir) return std::nullopt;
  const Num one(std::int64_t{1});
  const Num x = dir->number(TIFFTAG_XRESOLUTION).value_or(one);
  const Num y = dir->number(TIFFTAG_YRESOLUTION).value_or(one);
  // A zero denominator has no value to report.
  if (std::isnan(as_double(x)) || std::isnan(as_double(y))) return std::nullopt;
  auto unit = dir->number(TIFFTAG_RESOLUTIONUNIT);
  if (!unit || as_double(*unit) == RESUNIT_INCH) return std::make_pair(x, y);
  if (as_double(*unit) == RESUNIT_CENTIMETER)
    return std::make_pair(Num(as_double(x) * CM_PER_INCH), Num(as_double(y) * CM_PER_INCH));
  return std::nullopt;
}

Info tiff_open(std::string_view data) {
  Context ctx;
  TiffPtr t = open_tiff(data, ctx);
  // No directory that libtiff can read (none there, or its offset past the end): nothing to open.
  if (!t) throw NotThisFormat();
  const Samples l = describe(t.get());
  if (l.mode.empty()) throw NotThisFormat();
  Info info;
  info.format = "TIFF";
  info.mode = l.mode;
  info.width = l.width;
  info.height = l.height;
  std::uint32_t icc_len = 0;
  void* icc = nullptr;
  if (TIFFGetField(t.get(), TIFFTAG_ICCPROFILE, &icc_len, &icc) && icc)
    info.icc = std::string(static_cast<const char*>(icc), icc_len);
  info.dpi = resolution(data);
  return info;
}

// A read failure: truncated when the strip or tile lies (partly) beyond the end of the data.
[[noreturn]] void fail(TIFF* t, const Context& ctx, std::uint32_t strile) {
  int err = 0;
  const std::uint64_t off = TIFFGetStrileOffsetWithErr(t, strile, &err);
  const std::uint64_t count = TIFFGetStrileByteCountWithErr(t, strile, &err);
  if (!err && (off > ctx.size || count > ctx.size - off)) throw_truncated();
  throw support::OSError(ctx.message[0] ? ctx.message : CORRUPT_DATA);
}

std::uint8_t clip8(long v) {
  return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Sample i of a run of samples of `bps` bits: 8, 16 and 32 bits in host order (libtiff has
// swapped them), other widths packed from the most significant bit on.
std::uint32_t sample_at(const std::uint8_t* p, size_t i, int bps) {
  switch (bps) {
    case 8:
      return p[i];
    case 16: {
      std::uint16_t v;
      std::memcpy(&v, p + 2 * i, 2);
      return v;
    }
    case 32: {
      std::uint32_t v;
      std::memcpy(&v, p + 4 * i, 4);
      return v;
    }
    default: {
      const size_t bit = i * static_cast<size_t>(bps);
      const int shift = static_cast<int>(bit % 8);
      const int bytes = (shift + bps + 7) / 8;
      std::uint32_t v = 0;
      for (int k = 0; k < bytes; ++k) v = (v << 8) | p[bit / 8 + static_cast<size_t>(k)];
      return (v >> (8 * bytes - shift - bps)) & ((1u << bps) - 1);
    }
  }
}

// The stored samples of a row to the row format. Every layout takes this one road: grey of up
// to 8 bits scaled to 8, above that kept as stored in 16 bits; colour and ink scaled to 8 bits
// (above 8 bits their top 8); associated alpha taken out of the colour before it is dropped.
// Where the stored row already is in the row format, it is handed on as it is.
class RowConverter {
 public:
  RowConverter(const Samples& l, TIFF* t) : l_(l) {
    const bool white = l.photometric == PHOTOMETRIC_MINISWHITE;
    assoc_ = l.extras > 0 && l.extra0 == EXTRASAMPLE_ASSOCALPHA;
    maxv_ = l.bps >= 32 ? 0xffffffffu : (1u << l.bps) - 1;
    const bool bytes = l.bps == 8 && (!l.separate || l.spp == 1);
    switch (l.photometric) {
      case PHOTOMETRIC_MINISWHITE:
      case PHOTOMETRIC_MINISBLACK:
        if (l.bps <= 8) {
          fmt_.layout = Layout::G8;
          if (bytes && !white && !assoc_ && l.spp <= 2) {
            fmt_.layout = l.spp == 1 ? Layout::G8 : Layout::GA8;
            as_stored_ = true;
          }
        } else if (l.bps <= 16) {
          fmt_.layout = Layout::G16;
          as_stored_ = l.bps == 16 && l.spp == 1 && !white && l.sampleformat == SAMPLEFORMAT_UINT;
        } else {
          fmt_.layout = l.sampleformat == SAMPLEFORMAT_IEEEFP ? Layout::F32 : Layout::I32;
          as_stored_ = l.spp == 1 && l.sampleformat != SAMPLEFORMAT_UINT;
        }
        break;
      case PHOTOMETRIC_PALETTE: {
        fmt_.layout = Layout::P8;
        if (bytes && l.spp <= 2) {
          fmt_.layout = l.spp == 1 ? Layout::P8 : Layout::PA8;
          as_stored_ = true;
        }
        fmt_.palette.assign(3 * 256, 0);
        std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        if (TIFFGetField(t, TIFFTAG_COLORMAP, &r, &g, &b) && r && g && b) {
          const int n = 1 << l.bps;
          for (int i = 0; i < n; ++i) {
            fmt_.palette[3 * i] = static_cast<std::uint8_t>(r[i] >> 8);
            fmt_.palette[3 * i + 1] = static_cast<std::uint8_t>(g[i] >> 8);
            fmt_.palette[3 * i + 2] = static_cast<std::uint8_t>(b[i] >> 8);
          }
        }
        break;
      }
      case PHOTOMETRIC_SEPARATED:
        fmt_.layout = Layout::CMYK8;
        as_stored_ = bytes && l.spp == 4;
        break;
      default:
        fmt_.layout = Layout::RGB8;
        if (bytes && (l.spp == 3 || (l.spp == 4 && !assoc_))) {
          fmt_.layout = l.spp == 3 ? Layout::RGB8 : Layout::RGBA8;
          as_stored_ = true;
        }
        break;
    }
    if (!as_stored_)
      out_.reset(new std::uint8_t[static_cast<size_t>(l.width) * bytes_per_pixel(fmt_.layout)]);
  }

  const RowFormat& format() const { return fmt_; }

  // `planes` holds one row: one buffer, or one per sample when the samples are in planes.
  const std::uint8_t* convert(const std::uint8_t* const* planes) {
    if (as_stored_) return planes[0];
    const std::uint32_t w = l_.width;
    const int base = l_.spp - l_.extras;  // where the alpha sample stands
    const bool white = l_.photometric == PHOTOMETRIC_MINISWHITE;
    std::uint8_t* o = out_.get();
    auto at = [&](std::uint32_t x, int c) { return sample(planes, x, c); };
    switch (fmt_.layout) {
      case Layout::G8:
        for (std::uint32_t x = 0; x < w; ++x) {
          std::uint8_t v = to8(at(x, 0));
          if (assoc_) v = unpremultiply(v, to8(at(x, base)));
          o[x] = white ? static_cast<std::uint8_t>(255 - v) : v;
        }
        break;
      case Layout::P8:
        for (std::uint32_t x = 0; x < w; ++x) o[x] = static_cast<std::uint8_t>(at(x, 0));
        break;
      case Layout::G16: {
        const bool sign = l_.sampleformat == SAMPLEFORMAT_INT;
        for (std::uint32_t x = 0; x < w; ++x) {
          std::uint32_t v = at(x, 0);
          if (sign) {
            if (v > maxv_ / 2) v = 0;  // negative
          } else if (assoc_) {
            const std::uint32_t a = at(x, base);
            v = a == 0 ? 0 : std::min<std::uint64_t>(maxv_, std::uint64_t{v} * maxv_ / a);
          }
          if (white) v = maxv_ - v;
          const auto v16 = static_cast<std::uint16_t>(v);
          std::memcpy(o + 2 * static_cast<size_t>(x), &v16, 2);
        }
        break;
      }
      case Layout::I32:
      case Layout::F32:
        for (std::uint32_t x = 0; x < w; ++x) {
          std::uint32_t v = at(x, 0);
          // I32 is signed: unsigned values above its range clip to its largest.
          constexpr auto I32_MAX = static_cast<std::uint32_t>(INT32_MAX);
          if (fmt_.layout == Layout::I32 && l_.sampleformat == SAMPLEFORMAT_UINT && v > I32_MAX)
            v = I32_MAX;
          std::memcpy(o + 4 * static_cast<size_t>(x), &v, 4);
        }
        break;
      case Layout::RGB8:
        for (std::uint32_t x = 0; x < w; ++x) {
          std::uint8_t* px = o + 3 * static_cast<size_t>(x);
          for (int c = 0; c < 3; ++c) px[c] = to8(at(x, c));
          if (assoc_) {
            const std::uint8_t a = to8(at(x, base));
            for (int c = 0; c < 3; ++c) px[c] = unpremultiply(px[c], a);
          }
        }
        break;
      case Layout::CMYK8:
        for (std::uint32_t x = 0; x < w; ++x)
          for (int c = 0; c < 4; ++c) o[4 * static_cast<size_t>(x) + c] = to8(at(x, c));
        break;
      default:
        break;
    }
    return o;
  }

 private:
  std::uint32_t sample(const std::uint8_t* const* planes, std::uint32_t x, int c) const {
    if (l_.separate) return sample_at(planes[c], x, l_.bps);
    return sample_at(planes[0], static_cast<size_t>(x) * l_.spp + static_cast<size_t>(c), l_.bps);
  }
  // A sample of up to 16 bits brought to 8: scaled up from fewer bits, its top 8 from more.
  std::uint8_t to8(std::uint32_t v) const {
    if (l_.bps == 8) return static_cast<std::uint8_t>(v);
    if (l_.bps < 8) return static_cast<std::uint8_t>(v * 255 / maxv_);
    return static_cast<std::uint8_t>(v >> (l_.bps - 8));
  }
  static std::uint8_t unpremultiply(std::uint8_t v, std::uint8_t a) {
    if (a == 255) return v;
    if (a == 0) return 0;
    return clip8(255L * v / a);
  }

  Samples l_;
  RowFormat fmt_;
  bool assoc_ = false;
  std::uint32_t maxv_ = 255;
  bool as_stored_ = false;
  std::unique_ptr<std::uint8_t[]> out_;
};

// Strips, scanline by scanline. Planes are read through a handle each, so that every plane's
// strips are decoded front to back: one handle going from plane to plane would decode each
// strip again from its start for every row.
void read_strips(TIFF* t, Context& ctx, std::string_view data, const Samples& l, RowConverter& conv,
                 RowSink& sink) {
  const int planes = l.separate ? l.spp : 1;
  std::vector<std::unique_ptr<Context>> contexts;
  std::vector<TiffPtr> handles;
  std::vector<TIFF*> tiffs{t};
  std::vector<Context*> ctxs{&ctx};
  for (int c = 1; c < planes; ++c) {
    contexts.push_back(std::make_unique<Context>());
    handles.push_back(open_tiff(data, *contexts.back()));
    if (!handles.back()) throw support::OSError(OUT_OF_MEMORY);
    tiffs.push_back(handles.back().get());
    ctxs.push_back(contexts.back().get());
  }
  const tmsize_t line = TIFFScanlineSize(t);
  if (line <= 0) fail(t, ctx, 0);
  std::vector<std::unique_ptr<std::uint8_t[]>> bufs;
  std::vector<const std::uint8_t*> rows;
  for (int c = 0; c < planes; ++c) {
    bufs.emplace_back(new std::uint8_t[static_cast<size_t>(line)]);
    rows.push_back(bufs.back().get());
  }
  for (std::uint32_t y = 0; y < l.height; ++y) {
    for (int c = 0; c < planes; ++c) {
      const auto sample = static_cast<std::uint16_t>(c);
      if (TIFFReadScanline(tiffs[c], bufs[c].get(), y, sample) < 0)
        fail(tiffs[c], *ctxs[c], TIFFComputeStrip(tiffs[c], y, sample));
    }
    sink.row(y, conv.convert(rows.data()));
  }
}

// Tiles, a band of one tile's height at a time, per plane. With several processors the tiles are
// decoded on threads of their own, each through a handle of its own, a band ahead of the rows
// handed on; a band's rows go on only once all its tiles are in, and where tiles fail, the one
// reported is the one that a single pass over them, band by band, would have met first.
constexpr unsigned MAX_TILE_THREADS = 3;
// Bands decoded while the rows of an earlier one go on.
constexpr std::uint32_t BANDS_AHEAD = 1;

struct TileReader {
  Context ctx;
  TiffPtr tiff;
  std::unique_ptr<std::uint8_t[]> tile;
  // The tile whose reading left the handle's first message, or 0 where opening did: the message
  // one pass over the tiles would report is the earliest.
  size_t message_at = SIZE_MAX;
};

void read_tiles(TIFF* t, const Context& ctx, std::string_view data, const Samples& l,
                RowConverter& conv, RowSink& sink) {
  const int planes = l.separate ? l.spp : 1;
  std::uint32_t tw = 0, th = 0;
  TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
  TIFFGetField(t, TIFFTAG_TILELENGTH, &th);
  const tmsize_t tile_size = TIFFTileSize(t), tile_row = TIFFTileRowSize(t);
  const tmsize_t line = TIFFScanlineSize(t);
  if (tw == 0 || th == 0 || tile_size <= 0 || tile_row <= 0 || line <= 0) fail(t, ctx, 0);
  const std::uint32_t band_rows = std::min(th, l.height);
  const std::uint32_t across = static_cast<std::uint32_t>((std::uint64_t{l.width} + tw - 1) / tw);
  const std::uint32_t band_count =
      static_cast<std::uint32_t>((std::uint64_t{l.height} + th - 1) / th);
  const size_t per_band = static_cast<size_t>(across) * planes;

  // Tile k of band b, in the order they are stored in: plane by plane, left to right.
  auto read_tile = [&](TIFF* tiff, std::uint8_t* tile, std::uint32_t b, size_t k,
                       std::uint8_t* const* band) {
    const auto c = static_cast<std::uint16_t>(k / across);
    const std::uint32_t x0 = static_cast<std::uint32_t>(k % across) * tw, y0 = b * th;
    if (TIFFReadTile(tiff, tile, x0, y0, 0, c) < 0) return false;
    // Tiles are whole bytes wide, so each tile's part of a row starts on a byte boundary.
    const std::uint32_t n_rows = std::min(th, l.height - y0);
    const size_t at = static_cast<size_t>(x0 / tw) * static_cast<size_t>(tile_row);
    const size_t n = std::min(static_cast<size_t>(tile_row), static_cast<size_t>(line) - at);
    for (std::uint32_t r = 0; r < n_rows; ++r)
      std::memcpy(band[c] + static_cast<size_t>(line) * r + at,
                  tile + static_cast<size_t>(tile_row) * r, n);
    return true;
  };
  auto tile_number = [&](TIFF* tiff, std::uint32_t b, size_t k) {
    return TIFFComputeTile(tiff, static_cast<std::uint32_t>(k % across) * tw, b * th, 0,
                           static_cast<std::uint16_t>(k / across));
  };
  auto hand_on = [&](std::uint32_t b, std::uint8_t* const* band) {
    std::vector<const std::uint8_t*> rows(static_cast<size_t>(planes));
    const std::uint32_t y0 = b * th, n_rows = std::min(th, l.height - y0);
    for (std::uint32_t r = 0; r < n_rows; ++r) {
      for (int c = 0; c < planes; ++c) rows[c] = band[c] + static_cast<size_t>(line) * r;
      sink.row(y0 + r, conv.convert(rows.data()));
    }
  };
  auto make_band = [&] {
    std::vector<std::unique_ptr<std::uint8_t[]>> band;
    for (int c = 0; c < planes; ++c)
      band.emplace_back(new std::uint8_t[static_cast<size_t>(line) * band_rows]);
    return band;
  };
  auto pointers = [](const std::vector<std::unique_ptr<std::uint8_t[]>>& band) {
    std::vector<std::uint8_t*> p;
    for (const auto& b : band) p.push_back(b.get());
    return p;
  };

  // Threads only where there are tiles enough to share and bands to work ahead on.
  const unsigned processors = support::usable_processors();
  const size_t tiles = per_band * band_count;
  const unsigned threads = band_count > 1 && tiles >= 4 * static_cast<size_t>(MAX_TILE_THREADS)
                               ? std::min(MAX_TILE_THREADS, processors - 1)
                               : 0;
  std::vector<std::unique_ptr<TileReader>> readers;
  for (unsigned i = 0; i < threads; ++i) {
    auto r = std::make_unique<TileReader>();
    r->tiff = open_tiff(data, r->ctx);
    if (!r->tiff) break;
    if (l.photometric == PHOTOMETRIC_YCBCR)
      TIFFSetField(r->tiff.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    r->tile.reset(new std::uint8_t[static_cast<size_t>(tile_size)]);
    readers.push_back(std::move(r));
  }
  auto one_by_one = [&] {
    std::unique_ptr<std::uint8_t[]> tile(new std::uint8_t[static_cast<size_t>(tile_size)]);
    const auto band = make_band();
    const auto p = pointers(band);
    for (std::uint32_t b = 0; b < band_count; ++b) {
      for (size_t k = 0; k < per_band; ++k)
        if (!read_tile(t, tile.get(), b, k, p.data())) fail(t, ctx, tile_number(t, b, k));
      hand_on(b, p.data());
    }
  };
  if (readers.size() < 2) return one_by_one();
  for (auto& r : readers)
    if (r->ctx.message[0]) r->message_at = 0;

  // The bands in turn use BANDS_AHEAD + 1 buffers.
  std::vector<std::vector<std::unique_ptr<std::uint8_t[]>>> buffers;
  std::vector<std::vector<std::uint8_t*>> bufp;
  for (std::uint32_t i = 0; i <= BANDS_AHEAD; ++i) {
    buffers.push_back(make_band());
    bufp.push_back(pointers(buffers.back()));
  }
  struct Failure {
    size_t index = SIZE_MAX;  // in the order of all tiles
    size_t reader = 0;
  };
  std::mutex m;
  std::condition_variable cv;
  size_t next = 0;                          // the next tile to take
  std::uint32_t handed = 0;                 // bands whose rows went on
  std::vector<size_t> done(band_count, 0);  // tiles of each band read or failed
  Failure failure;
  bool stop = false;
  auto work = [&](size_t me) {
    TileReader& r = *readers[me];
    std::unique_lock<std::mutex> lock(m);
    for (;;) {
      cv.wait(lock,
              [&] { return stop || next >= tiles || next / per_band <= handed + BANDS_AHEAD; });
      if (stop || next >= tiles) return;
      const size_t index = next;
      const auto b = static_cast<std::uint32_t>(index / per_band);
      // Nothing past a failed band is needed.
      if (failure.index != SIZE_MAX && b > failure.index / per_band) return;
      ++next;
      lock.unlock();
      const bool ok = read_tile(r.tiff.get(), r.tile.get(), b, index % per_band,
                                bufp[b % (BANDS_AHEAD + 1)].data());
      lock.lock();
      if (r.ctx.message[0] && r.message_at == SIZE_MAX) r.message_at = index + 1;
      if (!ok && index < failure.index) failure = {index, me};
      if (++done[b] == per_band) cv.notify_all();
    }
  };
  std::vector<std::thread> pool;
  struct Join {
    std::vector<std::thread>& pool;
    std::mutex& m;
    std::condition_variable& cv;
    bool& stop;
    ~Join() {
      {
        std::lock_guard<std::mutex> lock(m);
        stop = true;
      }
      cv.notify_all();
      for (auto& th : pool) th.join();
    }
  } join{pool, m, cv, stop};
  for (size_t i = 0; i < readers.size(); ++i) {
    try {
      pool.emplace_back(work, i);
    } catch (const std::system_error&) {
      break;  // those there are read every tile
    }
  }
  if (pool.empty()) return one_by_one();
  for (std::uint32_t b = 0; b < band_count; ++b) {
    Failure f;
    {
      std::unique_lock<std::mutex> lock(m);
      cv.wait(lock, [&] { return done[b] == per_band; });
      f = failure;
    }
    if (f.index != SIZE_MAX && f.index / per_band == b) {
      // The earliest message left by opening or by the tiles up to the failed one; messages that
      // are there do not change any more.
      Context said;
      said.size = ctx.size;
      {
        std::lock_guard<std::mutex> lock(m);
        const TileReader* first = nullptr;
        for (const auto& r : readers)
          if (r->message_at <= f.index + 1 && (!first || r->message_at < first->message_at))
            first = r.get();
        if (first) std::memcpy(said.message, first->ctx.message, sizeof said.message);
      }
      TIFF* tiff = readers[f.reader]->tiff.get();
      fail(tiff, said, tile_number(tiff, b, f.index % per_band));
    }
    hand_on(b, bufp[b % (BANDS_AHEAD + 1)].data());
    {
      std::lock_guard<std::mutex> lock(m);
      handed = b + 1;
    }
    cv.notify_all();
  }
}

void decode_native(TIFF* t, Context& ctx, std::string_view data, const Samples& l, RowSink& sink) {
  if (l.photometric == PHOTOMETRIC_YCBCR) TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  RowConverter conv(l, t);
  sink.start(conv.format());
  if (l.tiled)
    read_tiles(t, ctx, data, l, conv, sink);
  else
    read_strips(t, ctx, data, l, conv, sink);
}

// The RGBA reader, one strip's or one tile's height of rows at a time.
void decode_rgba(TIFF* t, const Context& ctx, const Samples& l, RowSink& sink) {
  char emsg[RGBA_MESSAGE] = {};
  TIFFRGBAImage img;
  // Told to stop at the first strip or tile it cannot decode: otherwise it goes on as if the
  // strip had been read, and a corrupt file comes out whole.
  constexpr int STOP_ON_ERROR = 1;
  if (!TIFFRGBAImageBegin(&img, t, STOP_ON_ERROR, emsg))
    throw support::OSError(emsg[0] ? emsg : CORRUPT_DATA);
  struct End {
    TIFFRGBAImage* img;
    ~End() { TIFFRGBAImageEnd(img); }
  } end{&img};
  // Asking for the file's own orientation keeps the rows in the order they are stored.
  img.req_orientation = l.orientation;
  std::uint32_t band = 0;
  if (l.tiled)
    TIFFGetField(t, TIFFTAG_TILELENGTH, &band);
  else
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &band);
  band = std::clamp<std::uint32_t>(band, 1, std::max<std::uint32_t>(1, l.height));
  std::unique_ptr<std::uint32_t[]> raster(new std::uint32_t[static_cast<size_t>(l.width) * band]);
  std::unique_ptr<std::uint8_t[]> row(new std::uint8_t[static_cast<size_t>(l.width) * 3]);
  sink.start(RowFormat{Layout::RGB8, {}});
  for (std::uint32_t y0 = 0; y0 < l.height; y0 += band) {
    const std::uint32_t n_rows = std::min(band, l.height - y0);
    img.row_offset = static_cast<int>(y0);
    img.col_offset = 0;
    if (!TIFFRGBAImageGet(&img, raster.get(), l.width, n_rows)) {
      const std::uint32_t count = TIFFIsTiled(t) ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
      for (std::uint32_t s = 0; s + 1 < count; ++s) {
        int err = 0;
        const std::uint64_t off = TIFFGetStrileOffsetWithErr(t, s, &err);
        const std::uint64_t len = TIFFGetStrileByteCountWithErr(t, s, &err);
        if (!err && (off > ctx.size || len > ctx.size - off)) throw_truncated();
      }
      fail(t, ctx, count ? count - 1 : 0);
    }
    for (std::uint32_t r = 0; r < n_rows; ++r) {
      const std::uint32_t* src = raster.get() + static_cast<size_t>(r) * l.width;
      for (std::uint32_t x = 0; x < l.width; ++x) {
        row[3 * x] = static_cast<std::uint8_t>(TIFFGetR(src[x]));
        row[3 * x + 1] = static_cast<std::uint8_t>(TIFFGetG(src[x]));
        row[3 * x + 2] = static_cast<std::uint8_t>(TIFFGetB(src[x]));
      }
      sink.row(y0 + r, row.get());
    }
  }
}

void tiff_decode(std::string_view data, const Info&, RowSink& sink) {
  Context ctx;
  TiffPtr t = open_tiff(data, ctx);
  if (!t) throw support::OSError(ctx.message[0] ? ctx.message : CORRUPT_DATA);
  const Samples l = describe(t.get());
  if (l.native)
    decode_native(t.get(), ctx, data, l, sink);
  else
    decode_rgba(t.get(), ctx, l, sink);
}

bool tiff_sniff(std::string_view d) {
  const std::string_view h = d.substr(0, 4);
  return h == std::string_view("II*\0", 4) || h == std::string_view("MM\0*", 4) ||
         h == std::string_view("II+\0", 4) || h == std::string_view("MM\0+", 4);
}

}  // namespace

const Codec TIFF_CODEC = {tiff_sniff, tiff_open, tiff_decode};

}  // namespace tavrel_cek::raster::decode
