// libtiff for the program itself, loaded when a TIFF is first opened: libtiff brings five more
// libraries (Lerc, zstd, lzma, jbig, deflate) whose loading would otherwise be paid by every run.
// Each function the decoder calls is defined here and forwards to the library's own, found on
// first use. Tests and benchmarks link libtiff itself and do not use this file.
#include <tiffio.h>

#include <cstdarg>
#include <string>

#include "support/errors.hpp"
#include "tavrel_common/platform/library.hpp"

namespace {

void* resolve(const char* name) {
  static const tavrel_common::platform::SharedLibrary* library = [] {
    try {
      auto* lib = new tavrel_common::platform::SharedLibrary(TAVREL_TIFF_LIBRARY);
      lib->keep();
      return lib;
    } catch (const std::exception& e) {
      throw support::OSError(std::string("libtiff tidak bisa dimuat: ") + e.what());
    }
  }();
  try {
    return library->symbol(name);
  } catch (const std::exception& e) {
    throw support::OSError(std::string("libtiff tidak bisa dimuat: ") + e.what());
  }
}

// The library's function of that name, as the type of our declaration of it.
template <class F>
F real(F, const char* name) {
  return reinterpret_cast<F>(resolve(name));
}

}  // namespace

#define TAVREL_FORWARD(ret, name, params, args) \
  ret name params {                             \
    static const auto f = real(&::name, #name); \
    return f args;                              \
  }

extern "C" {

TAVREL_FORWARD(TIFFOpenOptions*, TIFFOpenOptionsAlloc, (void), ())
TAVREL_FORWARD(void, TIFFOpenOptionsFree, (TIFFOpenOptions * o), (o))
TAVREL_FORWARD(void, TIFFOpenOptionsSetErrorHandlerExtR,
               (TIFFOpenOptions * o, TIFFErrorHandlerExtR h, void* data), (o, h, data))
TAVREL_FORWARD(void, TIFFOpenOptionsSetWarningHandlerExtR,
               (TIFFOpenOptions * o, TIFFErrorHandlerExtR h, void* data), (o, h, data))
TAVREL_FORWARD(TIFF*, TIFFClientOpenExt,
               (const char* name, const char* mode, thandle_t h, TIFFReadWriteProc rd,
                TIFFReadWriteProc wr, TIFFSeekProc seek, TIFFCloseProc close, TIFFSizeProc size,
                TIFFMapFileProc map, TIFFUnmapFileProc unmap, TIFFOpenOptions* o),
               (name, mode, h, rd, wr, seek, close, size, map, unmap, o))
TAVREL_FORWARD(void, TIFFClose, (TIFF * t), (t))
TAVREL_FORWARD(uint32_t, TIFFComputeStrip, (TIFF * t, uint32_t row, uint16_t sample),
               (t, row, sample))
TAVREL_FORWARD(uint32_t, TIFFComputeTile,
               (TIFF * t, uint32_t x, uint32_t y, uint32_t z, uint16_t sample),
               (t, x, y, z, sample))
TAVREL_FORWARD(uint64_t, TIFFGetStrileByteCountWithErr, (TIFF * t, uint32_t strile, int* err),
               (t, strile, err))
TAVREL_FORWARD(uint64_t, TIFFGetStrileOffsetWithErr, (TIFF * t, uint32_t strile, int* err),
               (t, strile, err))
TAVREL_FORWARD(int, TIFFIsBigEndian, (TIFF * t), (t))
TAVREL_FORWARD(int, TIFFIsTiled, (TIFF * t), (t))
TAVREL_FORWARD(uint32_t, TIFFNumberOfStrips, (TIFF * t), (t))
TAVREL_FORWARD(uint32_t, TIFFNumberOfTiles, (TIFF * t), (t))
TAVREL_FORWARD(int, TIFFRGBAImageOK, (TIFF * t, char* why), (t, why))
TAVREL_FORWARD(int, TIFFRGBAImageBegin, (TIFFRGBAImage * img, TIFF* t, int stop, char* why),
               (img, t, stop, why))
TAVREL_FORWARD(int, TIFFRGBAImageGet,
               (TIFFRGBAImage * img, uint32_t* raster, uint32_t w, uint32_t h), (img, raster, w, h))
TAVREL_FORWARD(void, TIFFRGBAImageEnd, (TIFFRGBAImage * img), (img))
TAVREL_FORWARD(int, TIFFReadScanline, (TIFF * t, void* buf, uint32_t row, uint16_t sample),
               (t, buf, row, sample))
TAVREL_FORWARD(tmsize_t, TIFFReadTile,
               (TIFF * t, void* buf, uint32_t x, uint32_t y, uint32_t z, uint16_t sample),
               (t, buf, x, y, z, sample))
TAVREL_FORWARD(tmsize_t, TIFFScanlineSize, (TIFF * t), (t))
TAVREL_FORWARD(tmsize_t, TIFFTileRowSize, (TIFF * t), (t))
TAVREL_FORWARD(tmsize_t, TIFFTileSize, (TIFF * t), (t))

// The three of a variable argument list, through the library's va_list forms.
int TIFFGetField(TIFF* t, uint32_t tag, ...) {
  static const auto f = real(&::TIFFVGetField, "TIFFVGetField");
  va_list ap;
  va_start(ap, tag);
  const int r = f(t, tag, ap);
  va_end(ap);
  return r;
}

int TIFFGetFieldDefaulted(TIFF* t, uint32_t tag, ...) {
  static const auto f = real(&::TIFFVGetFieldDefaulted, "TIFFVGetFieldDefaulted");
  va_list ap;
  va_start(ap, tag);
  const int r = f(t, tag, ap);
  va_end(ap);
  return r;
}

int TIFFSetField(TIFF* t, uint32_t tag, ...) {
  static const auto f = real(&::TIFFVSetField, "TIFFVSetField");
  va_list ap;
  va_start(ap, tag);
  const int r = f(t, tag, ap);
  va_end(ap);
  return r;
}

}  // extern "C"
