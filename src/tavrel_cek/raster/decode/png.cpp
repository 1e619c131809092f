// PNG over libpng. The iCCP and tRNS chunks are taken as raw chunks: the profile is kept as
// the file holds it (decompressed, but not judged by libpng), and a transparency entry must not
// turn into an alpha channel.
//
// Rows of a non-interlaced image are taken from libpng's own row buffer, by a user transform,
// rather than copied into one of ours: a very wide image then holds only the two rows the PNG
// filters need.
//
// libpng reports errors through a longjmp; as for JPEG, every libpng call is made from a small
// step function with trivially destructible locals only.
#include <bit>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include <png.h>
#include <zlib.h>

#include "tavrel_cek/raster/decode/codec.hpp"

namespace tavrel_cek::raster::decode {

namespace {

// A decompressed profile larger than this is not taken.
constexpr size_t MAX_ICC = 64 * 1024 * 1024;
// The profile is inflated a block at a time.
constexpr size_t INFLATE_BLOCK = 64 * 1024;
// Deflate expands its input at most about this many times.
constexpr double DEFLATE_MAX_RATIO = 1032.0;
// The interlaced passes of Adam7.
constexpr int ADAM7_PASSES = 7;
constexpr double METRES_PER_INCH = 0.0254;

struct Context {
  const std::uint8_t* data = nullptr;
  size_t size = 0;
  size_t pos = 0;
  bool eof = false;  // the data ended while libpng wanted more
  char message[256] = {};
  // Raw chunks met before the image data.
  bool have_iccp = false, have_trns = false;
  std::string_view iccp, trns;
  // The length field of a last image data chunk that claims more bytes than the file holds, and
  // the length that is there instead. libpng reads image data in blocks; given the true length
  // it takes what there is, and whether that holds every row is then a question of the rows.
  size_t cut_chunk = SIZE_MAX;
  std::uint8_t cut_length[4] = {};
  // Where the decoded rows go, and what went wrong there.
  RowSink* sink = nullptr;
  std::int64_t rows = 0;
  std::exception_ptr error;
};

struct Png {
  png_structp png = nullptr;
  png_infop info = nullptr;
  Context ctx;
  ~Png() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

void on_error(png_structp png, png_const_charp msg) {
  auto* ctx = static_cast<Context*>(png_get_error_ptr(png));
  std::snprintf(ctx->message, sizeof ctx->message, "%s", msg ? msg : "");
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep out, size_t n) {
  auto* ctx = static_cast<Context*>(png_get_io_ptr(png));
  if (ctx->size - ctx->pos < n) {
    ctx->eof = true;
    png_error(png, "image file is truncated");
  }
  std::memcpy(out, ctx->data + ctx->pos, n);
  if (ctx->cut_chunk < ctx->pos + n && ctx->pos < ctx->cut_chunk + 4)
    for (size_t i = 0; i < 4; ++i)
      if (ctx->cut_chunk + i >= ctx->pos && ctx->cut_chunk + i < ctx->pos + n)
        out[ctx->cut_chunk + i - ctx->pos] = ctx->cut_length[i];
  ctx->pos += n;
}

// Finds an image data chunk that runs past the end of the data.
void find_cut_chunk(Context& ctx) {
  std::uint64_t at = 8;
  while (at + 8 <= ctx.size) {
    const std::uint8_t* c = ctx.data + at;
    const std::uint64_t length = (std::uint64_t{c[0]} << 24) | (c[1] << 16) | (c[2] << 8) | c[3];
    if (at + 8 + length > ctx.size) {
      if (std::memcmp(c + 4, "IDAT", 4) == 0) {
        const auto there = static_cast<std::uint32_t>(ctx.size - at - 8);
        ctx.cut_chunk = static_cast<size_t>(at);
        for (int i = 0; i < 4; ++i)
          ctx.cut_length[i] = static_cast<std::uint8_t>(there >> (24 - 8 * i));
      }
      return;
    }
    at += 12 + length;
  }
}

// Hands the row libpng has just decoded to the sink, in libpng's own buffer. Called from inside
// libpng, so nothing may leave it but a longjmp: an error is kept, and the read stopped by
// png_error from a frame with nothing to destroy.
bool take_row(Context* ctx, const std::uint8_t* row) noexcept {
  try {
    ctx->sink->row(ctx->rows, row);
    ++ctx->rows;
    return true;
  } catch (...) {
    ctx->error = std::current_exception();
    return false;
  }
}

void on_row(png_structp png, png_row_infop, png_bytep row) {
  if (!take_row(static_cast<Context*>(png_get_io_ptr(png)), row)) png_error(png, "stopped");
}

int on_chunk(png_structp png, png_unknown_chunkp chunk) {
  auto* ctx = static_cast<Context*>(png_get_user_chunk_ptr(png));
  // The chunk's data was just read, followed by its CRC; keep where it lies in the file rather
  // than a copy (nothing here may throw, being called from inside libpng).
  const size_t size = chunk->size;
  if (ctx->pos < size + 4) return 1;
  const size_t start = ctx->pos - 4 - size;
  if (size > 0 && std::memcmp(ctx->data + start, chunk->data, size) != 0) return 1;
  std::string_view body(reinterpret_cast<const char*>(ctx->data + start), size);
  const char* name = reinterpret_cast<const char*>(chunk->name);
  if (std::memcmp(name, "iCCP", 4) == 0 && !ctx->have_iccp) {
    ctx->have_iccp = true;
    ctx->iccp = body;
  } else if (std::memcmp(name, "tRNS", 4) == 0 && !ctx->have_trns) {
    ctx->have_trns = true;
    ctx->trns = body;
  }
  return 1;
}

// The steps: 1 when done, -1 on an error.
int step_create(Png* p) {
  p->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &p->ctx, on_error, on_warning);
  if (!p->png) return -1;
  if (setjmp(png_jmpbuf(p->png))) return -1;
  p->info = png_create_info_struct(p->png);
  if (!p->info) return -1;
  png_set_read_fn(p->png, &p->ctx, on_read);
  // The pixel limit is ours, checked at opening; libpng's own is the format's largest size.
  png_set_user_limits(p->png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_set_benign_errors(p->png, 1);
  static const png_byte raw[] = {'i', 'C', 'C', 'P', 0, 't', 'R', 'N', 'S', 0};
  png_set_keep_unknown_chunks(p->png, PNG_HANDLE_CHUNK_ALWAYS, raw, 2);
  png_set_read_user_chunk_fn(p->png, &p->ctx, on_chunk);
  return 1;
}

int step_info(Png* p) {
  if (setjmp(png_jmpbuf(p->png))) return -1;
  png_read_info(p->png, p->info);
  return 1;
}

int step_transforms(Png* p, int bit_depth, int color_type, bool interlaced) {
  if (setjmp(png_jmpbuf(p->png))) return -1;
  if (!interlaced) png_set_read_user_transform_fn(p->png, on_row);
  if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(p->png);
  if (color_type == PNG_COLOR_TYPE_PALETTE && bit_depth < 8) png_set_packing(p->png);
  if (bit_depth == 16) {
    if (color_type == PNG_COLOR_TYPE_GRAY) {
      // 16-bit grey stays 16 bits, in host order.
      if constexpr (std::endian::native == std::endian::little) png_set_swap(p->png);
    } else {
      png_set_strip_16(p->png);  // keeps the high byte
    }
  }
  const int passes = png_set_interlace_handling(p->png);
  png_read_update_info(p->png, p->info);
  return passes;
}

// Reads one row; -1 on an error.
int step_row(Png* p, png_bytep row) {
  if (setjmp(png_jmpbuf(p->png))) return -1;
  png_read_row(p->png, row, nullptr);
  return 1;
}

struct Header {
  std::unique_ptr<Png> png;
  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, color_type = 0, interlace = 0;
};

[[noreturn]] void fail(const Png& p) {
  // The image data ran out before the image did, at the end of the file or at the next chunk.
  if (p.ctx.eof || std::strcmp(p.ctx.message, "Not enough image data") == 0) throw_truncated();
  throw support::OSError(p.ctx.message[0] ? p.ctx.message : CORRUPT_DATA);
}

Header read_header(std::string_view data) {
  Header h;
  h.png = std::make_unique<Png>();
  Png& p = *h.png;
  p.ctx.data = reinterpret_cast<const std::uint8_t*>(data.data());
  p.ctx.size = data.size();
  find_cut_chunk(p.ctx);
  if (step_create(&p) < 0) throw support::OSError(OUT_OF_MEMORY);
  if (step_info(&p) < 0) {
    if (p.ctx.eof) throw_truncated();
    throw NotThisFormat();  // a broken header: not a PNG image
  }
  h.width = png_get_image_width(p.png, p.info);
  h.height = png_get_image_height(p.png, p.info);
  h.bit_depth = png_get_bit_depth(p.png, p.info);
  h.color_type = png_get_color_type(p.png, p.info);
  h.interlace = png_get_interlace_type(p.png, p.info);
  return h;
}

std::optional<std::string> inflate_profile(std::string_view chunk) {
  const size_t nul = chunk.find('\0');
  if (nul == std::string_view::npos || nul + 2 > chunk.size()) return std::nullopt;
  if (chunk[nul + 1] != 0) return std::nullopt;  // unknown compression method
  std::string_view z = chunk.substr(nul + 2);
  z_stream s{};
  if (inflateInit(&s) != Z_OK) return std::nullopt;
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(z.data()));
  s.avail_in = static_cast<uInt>(z.size());
  std::string out;
  int r = Z_OK;
  while (r == Z_OK) {
    if (out.size() >= MAX_ICC) break;
    const size_t at = out.size();
    out.resize(at + INFLATE_BLOCK);
    s.next_out = reinterpret_cast<Bytef*>(out.data() + at);
    s.avail_out = static_cast<uInt>(INFLATE_BLOCK);
    r = inflate(&s, Z_NO_FLUSH);
    out.resize(at + (INFLATE_BLOCK - s.avail_out));
  }
  inflateEnd(&s);
  if (r != Z_STREAM_END) return std::nullopt;
  return out;
}

Info png_open(std::string_view data) {
  Header h = read_header(data);
  const Png& p = *h.png;
  Info info;
  info.format = "PNG";
  info.width = h.width;
  info.height = h.height;
  const bool sixteen = h.bit_depth == 16;
  switch (h.color_type) {
    case PNG_COLOR_TYPE_GRAY:
      info.mode = h.bit_depth == 1 ? "1" : sixteen ? "I;16" : "L";
      break;
    case PNG_COLOR_TYPE_RGB:
      info.mode = "RGB";
      break;
    case PNG_COLOR_TYPE_PALETTE:
      info.mode = "P";
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      info.mode = sixteen ? "RGBA" : "LA";
      break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      info.mode = "RGBA";
      break;
    default:
      throw NotThisFormat();
  }
  if (p.ctx.have_trns) {
    // The entry needs the values its colour type defines; with an alpha channel it means nothing.
    const size_t n = p.ctx.trns.size();
    if (h.color_type == PNG_COLOR_TYPE_PALETTE || (h.color_type == PNG_COLOR_TYPE_GRAY && n >= 2) ||
        (h.color_type == PNG_COLOR_TYPE_RGB && n >= 6))
      info.transparency = true;
  }
  if (p.ctx.have_iccp) info.icc = inflate_profile(p.ctx.iccp);
  png_uint_32 rx = 0, ry = 0;
  int unit = 0;
  if (png_get_pHYs(p.png, p.info, &rx, &ry, &unit) && unit == PNG_RESOLUTION_METER)
    info.dpi = {Num(rx * METRES_PER_INCH), Num(ry * METRES_PER_INCH)};
  return info;
}

void png_decode(std::string_view data, const Info& info, RowSink& sink) {
  Header h = read_header(data);
  Png& p = *h.png;
  // A file too small to hold the filtered rows even at deflate's largest expansion (and some
  // slack for the chunks around them) is cut short, and is refused before libpng allocates its
  // row buffers.
  const double raw =
      (static_cast<double>(h.width) * png_get_channels(p.png, p.info) * h.bit_depth / 8 + 1) *
      static_cast<double>(h.height);
  constexpr double SLACK = 64 * 1024;
  if (raw > static_cast<double>(data.size()) * DEFLATE_MAX_RATIO + SLACK) throw_truncated();
  const int passes =
      step_transforms(&p, h.bit_depth, h.color_type, h.interlace != PNG_INTERLACE_NONE);
  if (passes < 0) fail(p);

  RowFormat fmt;
  switch (h.color_type) {
    case PNG_COLOR_TYPE_GRAY:
      fmt.layout = h.bit_depth == 16 ? Layout::G16 : Layout::G8;
      break;
    case PNG_COLOR_TYPE_RGB:
      fmt.layout = Layout::RGB8;
      break;
    case PNG_COLOR_TYPE_PALETTE: {
      fmt.layout = Layout::P8;
      // Entries the palette does not define read as the grey ramp.
      fmt.palette.resize(3 * 256);
      for (int i = 0; i < 256; ++i)
        fmt.palette[3 * i] = fmt.palette[3 * i + 1] = fmt.palette[3 * i + 2] =
            static_cast<std::uint8_t>(i);
      png_colorp pal = nullptr;
      int n = 0;
      if (png_get_PLTE(p.png, p.info, &pal, &n))
        for (int i = 0; i < n && i < 256; ++i) {
          fmt.palette[3 * i] = pal[i].red;
          fmt.palette[3 * i + 1] = pal[i].green;
          fmt.palette[3 * i + 2] = pal[i].blue;
        }
      break;
    }
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      fmt.layout = Layout::GA8;
      break;
    default:
      fmt.layout = Layout::RGBA8;
      break;
  }
  const size_t stride = png_get_rowbytes(p.png, p.info);
  if (stride != static_cast<size_t>(info.width) * bytes_per_pixel(fmt.layout))
    throw support::OSError(CORRUPT_DATA);

  sink.start(fmt);

  // After the last row libpng reads on to the end of the compressed stream; the image is whole
  // by then, so running out of data there is no loss.
  auto complete = [&] {
    return h.interlace == PNG_INTERLACE_NONE ? png_get_current_row_number(p.png) >= h.height
                                             : png_get_current_pass_number(p.png) >= ADAM7_PASSES;
  };
  const std::int64_t height = info.height;
  if (passes == 1) {
    // Each row reaches the sink through on_row; libpng copies it nowhere.
    p.ctx.sink = &sink;
    for (std::int64_t y = 0; y < height; ++y) {
      const int status = step_row(&p, nullptr);
      if (p.ctx.error) std::rethrow_exception(p.ctx.error);
      if (status < 0 && !(y == height - 1 && complete())) fail(p);
    }
    return;
  }
  // Interlaced: the passes fill the whole image before any row is final. Pages of the buffer
  // are only touched as rows arrive.
  std::unique_ptr<png_byte[]> image(new png_byte[stride * static_cast<size_t>(height)]);
  for (int pass = 0; pass < passes; ++pass)
    for (std::int64_t y = 0; y < height; ++y)
      if (step_row(&p, image.get() + stride * y) < 0 &&
          !(pass == passes - 1 && y == height - 1 && complete()))
        fail(p);
  for (std::int64_t y = 0; y < height; ++y) sink.row(y, image.get() + stride * y);
}

bool png_sniff(std::string_view d) {
  return d.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8);
}

}  // namespace

const Codec PNG_CODEC = {png_sniff, png_open, png_decode};

}  // namespace tavrel_cek::raster::decode
