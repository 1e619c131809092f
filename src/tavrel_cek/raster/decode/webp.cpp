// WebP over libwebp: still images through the incremental decoder, animations through the
// animation decoder (its first frame on the canvas). The ICC profile is the ICCP chunk.
#include <algorithm>
#include <memory>

#include <webp/decode.h>
#include <webp/demux.h>

#include "tavrel_cek/raster/decode/codec.hpp"

namespace tavrel_cek::raster::decode {

namespace {

// A still image's data is decoded in about this many steps, of at least MIN_STEP bytes each.
constexpr size_t STEPS = 8;
constexpr size_t MIN_STEP = 64 * 1024;

[[noreturn]] void fail(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_NOT_ENOUGH_DATA:
      throw_truncated();
    case VP8_STATUS_OUT_OF_MEMORY:
      throw support::OSError(OUT_OF_MEMORY);
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      throw support::OSError("file WebP ini memakai fitur yang tidak didukung");
    default:
      throw support::OSError(CORRUPT_DATA);
  }
}

// Shorter than the size its RIFF header declares.
bool cut_short(std::string_view d) {
  if (d.size() < 8) return true;
  std::uint64_t riff = 0;
  for (int i = 7; i >= 4; --i) riff = (riff << 8) | static_cast<std::uint8_t>(d[i]);
  return d.size() < riff + 8;
}

// A chunk of the RIFF container that runs past the end of the data (the chunks from the
// container's start to the image's own, as the decoder reads them).
bool chunks_cut_short(std::string_view d) {
  if (cut_short(d)) return true;
  auto le32 = [&](size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(d[at + i]);
    return v;
  };
  for (size_t at = 12; at + 8 <= d.size();) {
    const std::uint64_t size = le32(at + 4);
    if (at + 8 + size > d.size()) return true;
    const std::string_view tag = d.substr(at, 4);
    if (tag == "VP8 " || tag == "VP8L") return false;
    at += 8 + size + (size & 1);
  }
  return false;
}

WebPData as_webp(std::string_view d) {
  return WebPData{reinterpret_cast<const std::uint8_t*>(d.data()), d.size()};
}

struct DemuxDeleter {
  void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};

Info webp_open(std::string_view data) {
  WebPBitstreamFeatures f;
  const VP8StatusCode st =
      WebPGetFeatures(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), &f);
  if (st == VP8_STATUS_NOT_ENOUGH_DATA) throw_truncated();
  if (st != VP8_STATUS_OK) throw NotThisFormat();
  Info info;
  info.format = "WEBP";
  info.mode = f.has_alpha ? "RGBA" : "RGB";
  info.width = f.width;
  info.height = f.height;
  const WebPData wd = as_webp(data);
  std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemuxPartial(&wd, nullptr));
  if (demux) {
    if (f.has_animation) {
      info.width = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
      info.height = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
    }
    WebPChunkIterator it;
    if (WebPDemuxGetChunk(demux.get(), "ICCP", 1, &it)) {
      info.icc = std::string(reinterpret_cast<const char*>(it.chunk.bytes), it.chunk.size);
      WebPDemuxReleaseChunkIterator(&it);
    }
  }
  return info;
}

void webp_decode(std::string_view data, const Info& info, RowSink& sink) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
  WebPBitstreamFeatures f;
  VP8StatusCode st = WebPGetFeatures(bytes, data.size(), &f);
  if (st != VP8_STATUS_OK) fail(st);
  const size_t w = static_cast<size_t>(info.width), h = static_cast<size_t>(info.height);

  if (f.has_animation) {
    WebPAnimDecoderOptions opts;
    if (!WebPAnimDecoderOptionsInit(&opts)) throw support::OSError(OUT_OF_MEMORY);
    opts.color_mode = MODE_RGBA;
    opts.use_threads = 0;
    const WebPData wd = as_webp(data);
    struct Deleter {
      void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
    };
    std::unique_ptr<WebPAnimDecoder, Deleter> dec(WebPAnimDecoderNew(&wd, &opts));
    if (!dec) {
      if (cut_short(data)) throw_truncated();
      throw support::OSError(CORRUPT_DATA);
    }
    std::uint8_t* frame = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(dec.get(), &frame, &timestamp) || !frame) {
      if (cut_short(data)) throw_truncated();
      throw support::OSError(CORRUPT_DATA);
    }
    sink.start(RowFormat{Layout::RGBA8, {}});
    for (size_t y = 0; y < h; ++y) sink.row(static_cast<std::int64_t>(y), frame + 4 * w * y);
    return;
  }

  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) throw support::OSError(OUT_OF_MEMORY);
  const bool alpha = f.has_alpha != 0;
  const size_t stride = w * (alpha ? 4 : 3);
  // Pages of the buffer are only touched as the decoder writes them.
  std::unique_ptr<std::uint8_t[]> pixels(new std::uint8_t[stride * h]);
  config.output.colorspace = alpha ? MODE_RGBA : MODE_RGB;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = pixels.get();
  config.output.u.RGBA.stride = static_cast<int>(stride);
  config.output.u.RGBA.size = stride * h;
  struct Deleter {
    void operator()(WebPIDecoder* d) const { WebPIDelete(d); }
  };
  std::unique_ptr<WebPIDecoder, Deleter> dec(WebPINewDecoder(&config.output));
  if (!dec) throw support::OSError(OUT_OF_MEMORY);
  // The data is given in a few growing steps, and the rows each step completes go on at once, so
  // that their analysis runs while the rest is decoded.
  sink.start(RowFormat{alpha ? Layout::RGBA8 : Layout::RGB8, {}});
  const size_t step = std::max(MIN_STEP, data.size() / STEPS);
  size_t given = 0;
  auto give_rows = [&](size_t to) {
    for (; given < to && given < h; ++given)
      sink.row(static_cast<std::int64_t>(given), pixels.get() + stride * given);
  };
  for (size_t have = std::min(data.size(), step);; have = std::min(data.size(), have + step)) {
    st = WebPIUpdate(dec.get(), bytes, have);
    int last_y = 0;
    if (WebPIDecGetRGB(dec.get(), &last_y, nullptr, nullptr, nullptr) && last_y > 0)
      give_rows(static_cast<size_t>(last_y));
    if (st == VP8_STATUS_OK || have == data.size() || st != VP8_STATUS_SUSPENDED) break;
  }
  // The incremental decoder stops once it has the image, and tells broken data apart from data
  // that ends early otherwise than the one-call decoder: a file shorter than its chunks say is cut
  // short, and any failure is the one-call decoder's to name.
  if (st == VP8_STATUS_OK && chunks_cut_short(data)) throw_truncated();
  if (st != VP8_STATUS_OK) {
    dec.reset();
    st = WebPDecode(bytes, data.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (st != VP8_STATUS_OK) fail(st);
  }
  give_rows(h);
}

bool webp_sniff(std::string_view d) {
  return d.size() >= 15 && d.substr(0, 4) == "RIFF" && d.substr(8, 4) == "WEBP" &&
         d.substr(12, 3) == "VP8";
}

}  // namespace

const Codec WEBP_CODEC = {webp_sniff, webp_open, webp_decode};

}  // namespace tavrel_cek::raster::decode
