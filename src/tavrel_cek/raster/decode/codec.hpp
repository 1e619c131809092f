// The decoders behind Image: one per format, each in its own file, found by their sniff test.
#pragma once

#include <string>
#include <string_view>

#include "support/errors.hpp"
#include "tavrel_cek/raster/decode/image.hpp"

namespace tavrel_cek::raster::decode {

inline constexpr double CM_PER_INCH = 2.54;

struct Codec {
  // True when the first bytes say this format.
  bool (*sniff)(std::string_view data);
  // The header. Fails with NotThisFormat when the content turns out not to be this format, so
  // that the next decoder is tried.
  Info (*open)(std::string_view data);
  void (*decode)(std::string_view data, const Info& info, RowSink& sink);
};

// Thrown by a codec's open when the content is not an image of its format after all.
class NotThisFormat : public std::exception {
 public:
  const char* what() const noexcept override { return "not this format"; }
};

extern const Codec JPEG_CODEC;
extern const Codec PNG_CODEC;
extern const Codec TIFF_CODEC;
extern const Codec WEBP_CODEC;

// The refusal of an image with more pixels than MAX_PIXELS; each side counts as at least 1.
void check_pixel_limit(std::int64_t width, std::int64_t height);

// The error for data that ends before the image does.
[[noreturn]] void throw_truncated();
[[noreturn]] void throw_truncated(std::int64_t bytes_left);

}  // namespace tavrel_cek::raster::decode
