/*
 * Tries the codecs in table order until one both recognises the bytes and reads their header. The
 * Image keeps that codec with a view of the bytes, so decode needs no second search. The pixel
 * limit is checked in between.
 */
#include "tavrel_cek/raster/decode/image.hpp"

#include <algorithm>

#include "tavrel_cek/raster/decode/codec.hpp"

namespace tavrel_cek::raster::decode {

namespace {

const Codec* const CODECS[] = {&JPEG_CODEC, &PNG_CODEC, &TIFF_CODEC, &WEBP_CODEC};

}  // namespace

void check_pixel_limit(std::int64_t width, std::int64_t height) {
  // A side of zero or less counts as 1, so 0 x 200000000 is still refused.
  const std::int64_t pixels = std::max<std::int64_t>(1, width) * std::max<std::int64_t>(1, height);
  if (pixels > MAX_PIXELS)
    throw support::DecompressionBombError(
        "Image size (" + std::to_string(pixels) + " pixels) exceeds limit of " +
        std::to_string(MAX_PIXELS) + " pixels, could be decompression bomb DOS attack.");
}

void throw_truncated() {
  throw support::OSError("image file is truncated");
}

void throw_truncated(std::int64_t bytes_left) {
  throw support::OSError("image file is truncated (" + std::to_string(bytes_left) +
                         " bytes not processed)");
}

Image Image::open(std::string_view data) {
  for (const Codec* c : CODECS) {
    if (!c->sniff(data)) continue;
    try {
      // Only NotThisFormat moves the search on; other errors, such as too many pixels, end it.
      Info info = c->open(data);
      check_pixel_limit(info.width, info.height);
      return Image(c, data, std::move(info));
    } catch (const NotThisFormat&) {
      // try the next decoder
    }
  }
  throw support::UnidentifiedImageError("cannot identify image file");
}

void Image::decode(RowSink& sink) const {
  codec_->decode(data_, info_, sink);
}

}  // namespace tavrel_cek::raster::decode
