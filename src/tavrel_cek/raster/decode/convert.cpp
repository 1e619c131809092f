// Conversion of decoded rows to 8-bit RGB and to grey.
#include <cmath>
#include <cstring>

#include "tavrel_cek/raster/decode/image.hpp"

namespace tavrel_cek::raster::decode {

namespace {

std::uint8_t clip8(std::int64_t v) {
  return static_cast<std::uint8_t>(v <= 0 ? 0 : (v >= 255 ? 255 : v));
}

// a * b / 255, rounded, in integers.
int muldiv255(int a, int b) {
  int t = a * b + 128;
  return ((t >> 8) + t) >> 8;
}

// The luma of RGB pixels `step` bytes apart. The loops vectorise well with AVX2, which is chosen at
// run time where the processor has it.
// Not under ThreadSanitizer, whose runtime is not yet up when the loader runs the clones' chooser.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#pragma GCC push_options
#pragma GCC optimize("tree-vectorize", "vect-cost-model=dynamic")
__attribute__((target_clones("avx2", "default")))
#endif
void rgb_grey(const std::uint8_t* p, std::int64_t n, int step, std::uint8_t* grey) {
  if (step == 3) {
    for (std::int64_t i = 0; i < n; ++i, p += 3) grey[i] = grey_of(p[0], p[1], p[2]);
  } else {
    for (std::int64_t i = 0; i < n; ++i, p += 4) grey[i] = grey_of(p[0], p[1], p[2]);
  }
}
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#pragma GCC pop_options
#endif

}  // namespace

void pixel_to_rgb(const RowFormat& f, const std::uint8_t* p, std::uint8_t* out) {
  switch (f.layout) {
    case Layout::G8:
    case Layout::GA8:
      out[0] = out[1] = out[2] = p[0];
      return;
    case Layout::G16: {
      std::uint16_t v;
      std::memcpy(&v, p, 2);
      out[0] = out[1] = out[2] = v > 255 ? 255 : static_cast<std::uint8_t>(v);
      return;
    }
    case Layout::I32: {
      std::int32_t v;
      std::memcpy(&v, p, 4);
      out[0] = out[1] = out[2] = clip8(v);
      return;
    }
    case Layout::F32: {
      float v;
      std::memcpy(&v, p, 4);
      std::uint8_t g = 0;
      if (v >= 255.0f)
        g = 255;
      else if (v > 0.0f)  // NaN stays 0
        g = static_cast<std::uint8_t>(v);
      out[0] = out[1] = out[2] = g;
      return;
    }
    case Layout::P8:
    case Layout::PA8: {
      const std::uint8_t* e = f.palette.data() + 3 * static_cast<size_t>(p[0]);
      out[0] = e[0];
      out[1] = e[1];
      out[2] = e[2];
      return;
    }
    case Layout::RGB8:
    case Layout::RGBA8:
      out[0] = p[0];
      out[1] = p[1];
      out[2] = p[2];
      return;
    case Layout::CMYK8: {
      const int nk = 255 - p[3];
      for (int c = 0; c < 3; ++c) out[c] = clip8(nk - muldiv255(p[c], nk));
      return;
    }
  }
}

int bytes_per_pixel(Layout l) {
  switch (l) {
    case Layout::G8:
    case Layout::P8:
      return 1;
    case Layout::GA8:
    case Layout::G16:
    case Layout::PA8:
      return 2;
    case Layout::RGB8:
      return 3;
    case Layout::I32:
    case Layout::F32:
    case Layout::RGBA8:
    case Layout::CMYK8:
      return 4;
  }
  return 1;
}

void to_grey(const RowFormat& f, const std::uint8_t* row, std::int64_t x0, std::int64_t n,
             std::uint8_t* grey) {
  const int bpp = bytes_per_pixel(f.layout);
  const std::uint8_t* p = row + x0 * bpp;
  switch (f.layout) {
    // Grey copied to three channels weighs back to itself exactly.
    case Layout::G8:
      std::memcpy(grey, p, static_cast<size_t>(n));
      return;
    case Layout::GA8:
      for (std::int64_t i = 0; i < n; ++i, p += bpp) grey[i] = p[0];
      return;
    case Layout::RGB8:
    case Layout::RGBA8:
      rgb_grey(p, n, bpp, grey);
      return;
    default: {
      std::uint8_t rgb[3] = {0, 0, 0};
      for (std::int64_t i = 0; i < n; ++i, p += bpp) {
        pixel_to_rgb(f, p, rgb);
        grey[i] = grey_of(rgb[0], rgb[1], rgb[2]);
      }
      return;
    }
  }
}

}  // namespace tavrel_cek::raster::decode
