// JPEG (and multi-picture JPEG) pixels over libjpeg-turbo; the header is read in jpeg_header.
//
// libjpeg reports errors through a longjmp. Every libjpeg call is made from a small step function
// whose locals are all trivially destructible, so the jump never skips a C++ destructor; the step
// returns a status and the caller turns a failure into an exception.
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <jpeglib.h>

#include "support/processors.hpp"
#include "tavrel_cek/raster/decode/codec.hpp"
#include "tavrel_cek/raster/decode/jpeg_header.hpp"
#include "tavrel_cek/raster/decode/jpeg_markers.hpp"

namespace tavrel_cek::raster::decode {

namespace {

using jpeg::is_bare;
using jpeg::u16_at;
namespace marker = jpeg::marker;

// ---- pixels ----

// Input is handed to libjpeg in windows that grow by a fixed block, as a streaming reader would
// receive it; when libjpeg needs more and the data is exhausted, the file is truncated, and the
// bytes libjpeg had not consumed are the ones reported.
//
// Where the sink reads only a region, the data is first handed over whole, so that libjpeg can
// skip rows and columns (which it cannot do with input that comes in blocks). Every block is
// still entropy-decoded. The moment libjpeg fails or asks for bytes beyond the end, the decode
// starts over the block-wise way, whose report is the one a truncated or corrupt file gives.
constexpr size_t BLOCK = 64 * 1024;

// Rows and columns decoded beyond the region on each side: libjpeg's upsampling at the edges of
// what it decodes differs from that inside the image, and reaches no further than this.
constexpr std::int64_t MARGIN = 32;

struct ErrorMgr {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

struct Source {
  jpeg_source_mgr pub;
  const JOCTET* data;
  size_t size;
  size_t window_end;
  size_t skip;  // bytes still to skip beyond the window
};

struct Decoder {
  jpeg_decompress_struct cinfo;
  ErrorMgr err;
  Source src;
  bool created = false;
};

// The block-wise decode is to be run instead.
struct StartOver {};

void on_error_exit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorMgr*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

void on_message(j_common_ptr, int) {}
void on_output(j_common_ptr) {}
void on_init_source(j_decompress_ptr) {}
void on_term_source(j_decompress_ptr) {}
boolean on_fill_input(j_decompress_ptr) {
  return FALSE;
}  // suspend until more data is given

void on_skip_input(j_decompress_ptr cinfo, long num_bytes) {
  auto* src = reinterpret_cast<Source*>(cinfo->src);
  if (num_bytes <= 0) return;
  const auto n = static_cast<size_t>(num_bytes);
  if (n > src->pub.bytes_in_buffer) {
    src->skip = n - src->pub.bytes_in_buffer;
    src->pub.next_input_byte += src->pub.bytes_in_buffer;
    src->pub.bytes_in_buffer = 0;
  } else {
    src->pub.next_input_byte += n;
    src->pub.bytes_in_buffer -= n;
  }
}

// With the whole input given: a request for more, or to skip past the end, ends the step.
void overrun(j_decompress_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorMgr*>(cinfo->err);
  std::snprintf(err->message, sizeof err->message, "%s", "input ends early");
  std::longjmp(err->jump, 1);
}

boolean on_fill_whole(j_decompress_ptr cinfo) {
  overrun(cinfo);
  return FALSE;
}

void on_skip_whole(j_decompress_ptr cinfo, long num_bytes) {
  auto* src = reinterpret_cast<Source*>(cinfo->src);
  if (num_bytes <= 0) return;
  const auto n = static_cast<size_t>(num_bytes);
  if (n > src->pub.bytes_in_buffer) overrun(cinfo);
  src->pub.next_input_byte += n;
  src->pub.bytes_in_buffer -= n;
}

// A band of a JPEG with restart markers, as a stream of its own: the header, the entropy-coded
// data of some restart intervals, and an end marker. Its restart markers keep their numbers in
// the whole image, `first` being the number of the one before its first interval.
struct BandSource {
  jpeg_source_mgr pub;
  std::string_view parts[3];
  int next = 0;
  int first = 0;
};

boolean on_fill_band(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<BandSource*>(cinfo->src);
  while (src->next < 3 && src->parts[src->next].empty()) ++src->next;
  if (src->next >= 3) overrun(cinfo);
  const std::string_view p = src->parts[src->next++];
  src->pub.next_input_byte = reinterpret_cast<const JOCTET*>(p.data());
  src->pub.bytes_in_buffer = p.size();
  return TRUE;
}

void on_skip_band(j_decompress_ptr cinfo, long num_bytes) {
  if (num_bytes <= 0) return;
  auto n = static_cast<size_t>(num_bytes);
  jpeg_source_mgr& pub = *cinfo->src;
  while (n > pub.bytes_in_buffer) {
    n -= pub.bytes_in_buffer;
    pub.bytes_in_buffer = 0;
    on_fill_band(cinfo);
  }
  pub.next_input_byte += n;
  pub.bytes_in_buffer -= n;
}

// The marker libjpeg wants is numbered from the band's start; the one that stands in the data,
// from the image's. Any other is a fault the band cannot judge.
boolean on_resync_band(j_decompress_ptr cinfo, int desired) {
  auto* src = reinterpret_cast<BandSource*>(cinfo->src);
  if (cinfo->unread_marker == JPEG_RST0 + ((desired + src->first) & 7)) {
    cinfo->unread_marker = 0;
    return TRUE;
  }
  overrun(cinfo);
  return FALSE;
}

// The steps. Each returns 1 when done, 0 when libjpeg suspended for more input, -1 on an error
// (the message is in err.message).
int step_create(Decoder* d) {
  if (setjmp(d->err.jump)) return -1;
  jpeg_create_decompress(&d->cinfo);
  d->created = true;
  return 1;
}

int step_header(Decoder* d) {
  if (setjmp(d->err.jump)) return -1;
  return jpeg_read_header(&d->cinfo, TRUE) == JPEG_SUSPENDED ? 0 : 1;
}

int step_start(Decoder* d) {
  if (setjmp(d->err.jump)) return -1;
  return jpeg_start_decompress(&d->cinfo) ? 1 : 0;
}

// Lines read (0 when suspended), or -1.
long step_lines(Decoder* d, JSAMPARRAY rows, JDIMENSION n) {
  if (setjmp(d->err.jump)) return -1;
  return static_cast<long>(jpeg_read_scanlines(&d->cinfo, rows, n));
}

// Only with the whole input given.
long step_skip(Decoder* d, JDIMENSION n) {
  if (setjmp(d->err.jump)) return -1;
  return static_cast<long>(jpeg_skip_scanlines(&d->cinfo, n));
}

int step_crop(Decoder* d, JDIMENSION* x, JDIMENSION* w) {
  if (setjmp(d->err.jump)) return -1;
  jpeg_crop_scanline(&d->cinfo, x, w);
  return 1;
}

int step_finish(Decoder* d) {
  if (setjmp(d->err.jump)) return -1;
  return jpeg_finish_decompress(&d->cinfo) ? 1 : 0;
}

struct DecoderDeleter {
  void operator()(Decoder* d) const {
    if (d->created) jpeg_destroy_decompress(&d->cinfo);
    delete d;
  }
};

class Driver {
 public:
  // `whole`: the input is given at once, and any failure means starting over block-wise.
  Driver(std::string_view data, bool whole) : d_(new Decoder()), whole_(whole) {
    create();
    Decoder& d = *d_;
    d.src.data = reinterpret_cast<const JOCTET*>(data.data());
    d.src.size = data.size();
    d.src.window_end = whole ? data.size() : std::min(data.size(), BLOCK);
    d.src.skip = 0;
    d.src.pub.init_source = on_init_source;
    d.src.pub.fill_input_buffer = whole ? on_fill_whole : on_fill_input;
    d.src.pub.skip_input_data = whole ? on_skip_whole : on_skip_input;
    d.src.pub.resync_to_restart = jpeg_resync_to_restart;
    d.src.pub.term_source = on_term_source;
    d.src.pub.next_input_byte = d.src.data;
    d.src.pub.bytes_in_buffer = d.src.window_end;
    d.cinfo.src = &d.src.pub;
  }

  // A band's stream; any failure means starting over block-wise.
  explicit Driver(BandSource* band) : d_(new Decoder()), whole_(true) {
    create();
    Decoder& d = *d_;
    band->pub.init_source = on_init_source;
    band->pub.fill_input_buffer = on_fill_band;
    band->pub.skip_input_data = on_skip_band;
    band->pub.resync_to_restart = on_resync_band;
    band->pub.term_source = on_term_source;
    band->pub.next_input_byte = nullptr;
    band->pub.bytes_in_buffer = 0;
    d.cinfo.src = &band->pub;
  }

  Decoder& get() { return *d_; }

  // A failed step becomes an exception.
  int check(long status) {
    if (status < 0) {
      if (whole_) throw StartOver();
      throw support::OSError(d_->err.message[0] ? d_->err.message : CORRUPT_DATA);
    }
    return static_cast<int>(status);
  }

  // After a suspension: the next block of input, or the truncation error when there is none.
  void more_input() {
    if (whole_) throw StartOver();
    Source& s = d_->src;
    if (s.window_end >= s.size) throw_truncated(static_cast<std::int64_t>(s.pub.bytes_in_buffer));
    s.window_end = std::min(s.size, s.window_end + BLOCK);
    const size_t consumed = static_cast<size_t>(s.pub.next_input_byte - s.data);
    s.pub.bytes_in_buffer = s.window_end - consumed;
    if (s.skip > 0) {
      const size_t n = std::min(s.skip, s.pub.bytes_in_buffer);
      s.pub.next_input_byte += n;
      s.pub.bytes_in_buffer -= n;
      s.skip -= n;
      if (s.skip > 0) more_input();
    }
  }

  // Runs a step until it is done, giving more input whenever it suspends.
  template <class Step>
  long run(Step step) {
    for (;;) {
      long r = check(step());
      if (r != 0) return r;
      more_input();
    }
  }

  // The finish: reads the rest of the stream up to its end marker. Block-wise, running out of
  // data here costs no pixel; given whole, the block-wise decode decides.
  void finish() {
    if (check(step_finish(d_.get())) == 0 && whole_) throw StartOver();
  }

 private:
  // The error manager, and the decompressor made with it.
  void create() {
    Decoder& d = *d_;
    d.cinfo.err = jpeg_std_error(&d.err.pub);
    d.err.pub.error_exit = on_error_exit;
    d.err.pub.emit_message = on_message;
    d.err.pub.output_message = on_output;
    d.err.message[0] = '\0';
    check(step_create(&d));
  }

  std::unique_ptr<Decoder, DecoderDeleter> d_;
  bool whole_;
};

// Reads the header and starts the decompression; the layout of the rows.
Layout start(Driver& drv, const Info& info, std::int64_t height) {
  Decoder& d = drv.get();
  drv.run([&] { return step_header(&d); });
  const bool cmyk = info.mode == "CMYK";
  if (cmyk)
    d.cinfo.out_color_space = JCS_CMYK;
  else if (info.mode == "L")
    d.cinfo.out_color_space = JCS_GRAYSCALE;
  else
    d.cinfo.out_color_space = JCS_RGB;
  drv.run([&] { return step_start(&d); });
  const int comps = d.cinfo.output_components;
  if (d.cinfo.output_width != info.width || d.cinfo.output_height != height ||
      comps != (cmyk               ? 4
                : info.mode == "L" ? 1
                                   : 3))
    throw support::OSError(CORRUPT_DATA);
  return comps == 1 ? Layout::G8 : comps == 3 ? Layout::RGB8 : Layout::CMYK8;
}

// Rows read from libjpeg at a time.
constexpr int READ_ROWS = 16;

// Reads up to `want` rows, of which the first `bytes` bytes are kept; the number read.
long read_lines(Driver& drv, Decoder& d, JSAMPROW* rows, JDIMENSION want, size_t bytes) {
  const long got = drv.run([&] { return step_lines(&d, rows, want); });
  // Adobe software writes CMYK inverted; what libjpeg returns is read that way.
  if (d.cinfo.output_components == 4)
    for (long i = 0; i < got; ++i)
      for (size_t k = 0; k < bytes; ++k) rows[i][k] = static_cast<JSAMPLE>(255 - rows[i][k]);
  return got;
}

// Rows of the full width, read a band at a time into columns x0 up to x0 + width.
class Band {
 public:
  Band(Decoder& d, std::int64_t x0, std::int64_t width) : d_(d) {
    const int comps = d.cinfo.output_components;
    stride_ = static_cast<size_t>(d.cinfo.image_width) * comps;
    offset_ = static_cast<size_t>(x0) * comps;
    bytes_ = static_cast<size_t>(width) * comps;
    band_.reset(new JSAMPLE[stride_ * READ_ROWS]);
    for (int i = 0; i < READ_ROWS; ++i) rows_[i] = band_.get() + stride_ * i + offset_;
  }

  // Reads up to n rows (at most a band); the number read.
  long read(Driver& drv, std::int64_t n) {
    const auto want = static_cast<JDIMENSION>(std::min<std::int64_t>(n, READ_ROWS));
    return read_lines(drv, d_, rows_, want, bytes_);
  }
  const std::uint8_t* row(long i) const { return band_.get() + stride_ * i; }

 private:
  Decoder& d_;
  size_t stride_ = 0, offset_ = 0, bytes_ = 0;
  std::unique_ptr<JSAMPLE[]> band_;
  JSAMPROW rows_[READ_ROWS];
};

void decode_all(std::string_view data, const Info& info, RowSink& sink) {
  Driver drv(data, false);
  Decoder& d = drv.get();
  const Layout layout = start(drv, info, info.height);
  sink.start(RowFormat{layout, {}});
  Band band(d, 0, d.cinfo.output_width);
  std::int64_t y = 0;
  while (d.cinfo.output_scanline < d.cinfo.output_height) {
    const long got = band.read(drv, d.cinfo.output_height - d.cinfo.output_scanline);
    for (long i = 0; i < got; ++i, ++y) sink.row(y, band.row(i));
  }
  drv.finish();
}

// ---- bands between restart markers ----

// The entropy-coded data of a JPEG with restart markers can be decoded from any marker on, so
// the image is cut into bands of whole intervals, each decoded on a thread of its own as a
// stream of its own, and their rows are handed on in order. Only a file whose markers all stand
// where they should is cut; a band that fails in any way starts the decode over block-wise.

// Threads for the bands, at most; and bands per thread, so that they share the work evenly.
constexpr std::int64_t MAX_THREADS = 6;
constexpr std::int64_t BANDS_PER_THREAD = 4;

// Half the processors, at least two: the others are left to the window analyses, which run
// while the bands are decoded, and to the thread that hands the rows on.
std::int64_t band_threads() {
  static const std::int64_t n = [] {
    const auto cpus = static_cast<std::int64_t>(support::usable_processors());
    return cpus < 2 ? 1 : std::clamp<std::int64_t>(cpus / 2, 2, MAX_THREADS);
  }();
  return n;
}

// The MCU rows of a band: a share of the image, a whole number of `step`s.
std::int64_t band_mcu_rows(std::int64_t mcu_rows, std::int64_t step) {
  const std::int64_t bands = band_threads() * BANDS_PER_THREAD;
  const std::int64_t target = std::max<std::int64_t>(step, (mcu_rows + bands - 1) / bands);
  return (target + step - 1) / step * step;
}

// The bands whose pixels are held at once: those being decoded and the one being handed on.
std::int64_t bands_held() {
  return band_threads() + 1;
}

// A JPEG of one interleaved scan with restart markers, cut into its restart intervals.
struct Plan {
  std::string header;    // up to the scan's data, without what libjpeg does not read of it
  size_t height_at = 0;  // where the frame's height stands in `header`
  std::vector<std::string_view> intervals;  // each interval's data, back to back in the file
  std::int64_t mcu_rows = 0, mcu_height = 0;
  std::int64_t step = 0;            // the MCU rows from one interval that starts a row to the next
  std::int64_t step_intervals = 0;  // the intervals in those rows
};

std::optional<Plan> plan_bands(std::string_view data, const jpeg_decompress_struct& c) {
  if (c.restart_interval == 0 || c.progressive_mode || c.arith_code ||
      c.comps_in_scan != c.num_components)
    return std::nullopt;
  if (c.num_components == 1 &&
      (c.comp_info[0].h_samp_factor != 1 || c.comp_info[0].v_samp_factor != 1))
    return std::nullopt;
  auto at_byte = [&](size_t i) { return static_cast<std::uint8_t>(data[i]); };
  Plan p;
  p.header = std::string(data.substr(0, 2));
  size_t at = 2;
  for (;;) {
    if (at + 4 > data.size() || at_byte(at) != 0xFF) return std::nullopt;
    const int m = at_byte(at + 1);
    if (m == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (is_bare(0xFF00 | m) || m == 0x01) return std::nullopt;
    const size_t length = static_cast<size_t>(u16_at(data, at + 2));
    if (length < 2 || at + 2 + length > data.size()) return std::nullopt;
    const int full = 0xFF00 | m;
    const bool unread = (full > marker::APP0 && full < 0xFFEE) || full == marker::APP15 ||
                        full == marker::COM;  // APP0 (JFIF) and APP14 (Adobe) say the colours
    if (full == marker::SOF0 || full == marker::SOF0 + 1) p.height_at = p.header.size() + 5;
    if (!unread) p.header.append(data.substr(at, 2 + length));
    at += 2 + length;
    if (full == marker::SOS) break;
  }
  if (p.height_at == 0) return std::nullopt;
  // The intervals, found by their markers, which must come in order and end at the end marker.
  size_t begin = at, i = at;
  for (;;) {
    const void* f = std::memchr(data.data() + i, 0xFF, data.size() - i);
    if (!f) return std::nullopt;
    const size_t j = static_cast<size_t>(static_cast<const char*>(f) - data.data());
    if (j + 1 >= data.size()) return std::nullopt;
    const int b = at_byte(j + 1);
    if (b == 0x00 || b == 0xFF) {
      i = j + (b == 0x00 ? 2 : 1);
      continue;
    }
    if ((0xFF00 | b) == marker::EOI) {
      p.intervals.push_back(data.substr(begin, j - begin));
      break;
    }
    if (b != 0xD0 + static_cast<int>(p.intervals.size() & 7)) return std::nullopt;
    p.intervals.push_back(data.substr(begin, j - begin));
    begin = i = j + 2;
  }
  const auto per_row = static_cast<std::int64_t>(c.MCUs_per_row);
  const auto interval = static_cast<std::int64_t>(c.restart_interval);
  p.mcu_rows = static_cast<std::int64_t>(c.MCU_rows_in_scan);
  const std::int64_t mcus = per_row * p.mcu_rows;
  if (static_cast<std::int64_t>(p.intervals.size()) != (mcus + interval - 1) / interval)
    return std::nullopt;
  p.mcu_height = c.num_components == 1 ? DCTSIZE : c.max_v_samp_factor * DCTSIZE;
  p.step = interval / std::gcd(per_row, interval);
  p.step_intervals = p.step * per_row / interval;
  return p;
}

// One band: its own rows, the MCU rows decoded for them, and the pixels of its wanted rows.
struct Job {
  std::int64_t own0 = 0, own1 = 0;  // image rows
  std::int64_t dec0 = 0, dec1 = 0;  // MCU rows
  std::vector<int> slot;            // per own row: its place in `pixels`, or -1
  bool shown = false;               // some row is wanted
  // The wanted rows' columns of the region, back to back behind a lead of the columns before.
  std::unique_ptr<std::uint8_t[]> pixels;
  // The own rows above this one are decoded (or not wanted): they can be handed on while the
  // rest of the band is still being decoded.
  std::int64_t ready = 0;
  bool done = false, failed = false, delivered = false;
};

class Bands {
 public:
  Bands(const Info& info, const Plan& plan, const Region& want, JDIMENSION xoff, JDIMENSION width,
        int comps)
      : info_(info), plan_(plan), xoff_(xoff), width_(width), comps_(comps) {
    const std::int64_t h = info.height, mh = plan.mcu_height, step = plan.step;
    // Rows the bands read: the region and its margin.
    for (const auto& [a, b] : want.rows) {
      const std::int64_t lo = std::max<std::int64_t>(0, a - MARGIN), hi = std::min(h, b + MARGIN);
      if (lo >= hi) continue;
      if (!rows_.empty() && lo <= rows_.back().second)
        rows_.back().second = std::max(rows_.back().second, hi);
      else
        rows_.emplace_back(lo, hi);
    }
    // The MCU rows of those rows, in whole steps: the bands that show rows start where these do,
    // so that no band is decoded for a few wanted rows at its end.
    std::vector<std::pair<std::int64_t, std::int64_t>> shown;
    for (const auto& [lo, hi] : rows_) {
      const std::int64_t r0 = lo / mh / step * step;
      const std::int64_t r1 =
          std::min(plan.mcu_rows, ((hi + mh - 1) / mh + step - 1) / step * step);
      if (!shown.empty() && r0 <= shown.back().second)
        shown.back().second = std::max(shown.back().second, r1);
      else
        shown.emplace_back(r0, r1);
    }
    const std::int64_t cut = band_mcu_rows(plan.mcu_rows, step);
    std::int64_t at = 0, first = 0;
    auto add_until = [&](std::int64_t end, bool ramp) {
      while (at < end) {
        // The first bands with rows to show grow from a small one to the full size, so that
        // rows come soon after the start and keep coming while the later bands are decoded.
        std::int64_t rows = cut;
        if (ramp && first < threads())
          rows = std::max(step, (cut * (first + 1) / threads() + step - 1) / step * step);
        if (ramp) ++first;
        const std::int64_t next = std::min(end, at + rows);
        add(at, next);
        at = next;
      }
    };
    for (const auto& [r0, r1] : shown) {
      add_until(r0, false);
      add_until(r1, true);
    }
    add_until(plan.mcu_rows, false);
    // The bands with rows to show are decoded first, top to bottom; the others, which only say
    // whether the data is whole, while the rows are being looked at.
    for (int shown_first : {1, 0})
      for (size_t k = 0; k < jobs_.size(); ++k)
        if (jobs_[k].shown == (shown_first == 1)) order_.push_back(k);
  }

  static std::int64_t threads() { return band_threads(); }
  size_t count() const { return jobs_.size(); }

  // Decodes the bands on threads and hands their rows on in order, each band's as soon as they
  // are decoded. False when no thread could be had.
  bool run(RowSink& sink) {
    struct Stop {
      Bands& b;
      ~Stop() {
        {
          std::lock_guard<std::mutex> lock(b.mutex_);
          b.abort_ = true;
        }
        b.work_cv_.notify_all();
        for (auto& t : b.threads_) t.join();
      }
    } stop{*this};
    for (std::int64_t i = 0; i < threads(); ++i) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;
      }
    }
    if (threads_.empty()) return false;
    const size_t line = static_cast<size_t>(width_) * comps_;
    // A band without wanted rows is handed on before it is decoded; whether all went well is
    // known once the last band is done.
    for (Job& j : jobs_) {
      if (!j.shown) {
        sink.skip(j.own0, j.own1 - j.own0);
        continue;
      }
      for (std::int64_t y = j.own0; y < j.own1;) {
        std::int64_t upto;
        const std::uint8_t* pixels;
        {
          std::unique_lock<std::mutex> lock(mutex_);
          main_cv_.wait(lock, [&] { return j.failed || j.ready > y; });
          if (j.failed) throw StartOver();
          upto = j.ready;
          pixels = j.pixels.get();
        }
        while (y < upto) {
          const int s = j.slot[static_cast<size_t>(y - j.own0)];
          if (s < 0) {
            std::int64_t b = y;
            while (b < upto && j.slot[static_cast<size_t>(b - j.own0)] < 0) ++b;
            sink.skip(y, b - y);
            y = b;
            continue;
          }
          // A row's pixels start x0 columns into the buffer, which the row as the sink reads it
          // starts at: the columns before lie in the row above, or in the lead of the buffer.
          sink.row(y, pixels + line * static_cast<size_t>(s));
          ++y;
        }
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        j.delivered = true;
        if (j.done) release(j);
      }
      work_cv_.notify_all();
    }
    std::unique_lock<std::mutex> lock(mutex_);
    for (const Job& j : jobs_) {
      main_cv_.wait(lock, [&] { return j.done; });
      if (j.failed) throw StartOver();
    }
    return true;
  }

 private:
  // The band of MCU rows r0 up to r1.
  void add(std::int64_t r0, std::int64_t r1) {
    const std::int64_t mh = plan_.mcu_height;
    Job j;
    j.own0 = r0 * mh;
    j.own1 = std::min(info_.height, r1 * mh);
    j.slot.assign(static_cast<size_t>(j.own1 - j.own0), -1);
    int n = 0;
    for (std::int64_t y = j.own0; y < j.own1; ++y)
      if (wanted(y)) j.slot[static_cast<size_t>(y - j.own0)] = n++;
    j.shown = n > 0;
    j.ready = j.own0;
    j.dec0 = r0;
    j.dec1 = r1;
    // Where a wanted row stands at an edge of the band, the band starts or ends an interval
    // beyond its own: libjpeg's upsampling at the edges of what it decodes differs from a full
    // decode. A row that is not wanted there is beyond the margin of every wanted one.
    if (j.shown) {
      if (j.dec0 > 0 && j.slot.front() >= 0) j.dec0 -= plan_.step;
      if (j.dec1 < plan_.mcu_rows && j.slot.back() >= 0)
        j.dec1 = std::min(plan_.mcu_rows, j.dec1 + plan_.step);
    }
    most_rows_ = std::max(most_rows_, n);
    jobs_.push_back(std::move(j));
  }

  bool wanted(std::int64_t y) const {
    for (const auto& [a, b] : rows_)
      if (y >= a && y < b) return true;
    return false;
  }

  // With mutex_ held: a band whose rows are handed on and whose decoder is done gives its
  // buffer to a later band.
  void release(Job& j) {
    if (j.pixels) spare_.push_back(std::move(j.pixels));
    ++released_;
  }

  void work() {
    std::unique_ptr<std::uint8_t[]> scratch;  // rows read that are not handed on
    for (;;) {
      size_t k;
      std::unique_ptr<std::uint8_t[]> pixels;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        // The bands with wanted rows come first, and few of them ahead of those handed on, which
        // bounds the pixels held.
        work_cv_.wait(lock, [&] {
          return abort_ || next_ >= order_.size() || !jobs_[order_[next_]].shown ||
                 holding_ < released_ + static_cast<size_t>(bands_held());
        });
        if (abort_ || next_ >= order_.size()) return;
        k = order_[next_++];
        if (jobs_[k].shown) {
          ++holding_;
          if (!spare_.empty()) {
            pixels = std::move(spare_.back());
            spare_.pop_back();
          }
        }
      }
      Job& j = jobs_[k];
      bool failed = false;
      try {
        const size_t line = static_cast<size_t>(width_) * comps_;
        if (j.shown && !pixels)
          pixels.reset(new std::uint8_t[static_cast<size_t>(xoff_) * comps_ +
                                        line * static_cast<size_t>(most_rows_)]);
        if (!scratch) scratch.reset(new std::uint8_t[line * READ_ROWS]);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          j.pixels = std::move(pixels);
        }
        decode(j, scratch.get());
      } catch (...) {
        failed = true;  // StartOver, or no memory: the block-wise decode decides
      }
      bool released = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        j.failed = failed;
        j.done = true;
        released = j.shown && j.delivered;
        if (released) release(j);
      }
      main_cv_.notify_one();
      if (released) work_cv_.notify_all();
    }
  }

  // Rows up to y of the band are in.
  void publish(Job& j, std::int64_t y) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      j.ready = std::clamp(y, j.ready, j.own1);
    }
    main_cv_.notify_one();
  }

  void decode(Job& j, std::uint8_t* scratch) {
    const Plan& p = plan_;
    const std::int64_t mh = p.mcu_height;
    // The intervals of the decoded rows, and the stream made of them.
    const size_t k0 = interval_of(j.dec0);
    const size_t k1 = j.dec1 >= p.mcu_rows ? p.intervals.size() : interval_of(j.dec1);
    const char* from = p.intervals[k0].data();
    const char* to = p.intervals[k1 - 1].data() + p.intervals[k1 - 1].size();
    const std::int64_t h = std::min(info_.height, j.dec1 * mh) - j.dec0 * mh;
    std::string header = p.header;
    header[p.height_at] = static_cast<char>(h >> 8);
    header[p.height_at + 1] = static_cast<char>(h & 0xFF);
    BandSource src;
    src.parts[0] = header;
    src.parts[1] = std::string_view(from, static_cast<size_t>(to - from));
    src.parts[2] = std::string_view("\xFF\xD9", 2);
    src.first = static_cast<int>(k0 & 7);
    Driver drv(&src);
    Decoder& d = drv.get();
    start(drv, info_, h);
    JDIMENSION xoff = xoff_, width = width_;
    if (width < d.cinfo.output_width) drv.check(step_crop(&d, &xoff, &width));
    if (xoff != xoff_ || width != width_) throw StartOver();
    const size_t line = static_cast<size_t>(width_) * comps_;
    const size_t lead = static_cast<size_t>(xoff_) * comps_;
    const std::int64_t base = j.dec0 * mh;
    auto line_no = [&] { return base + static_cast<std::int64_t>(d.cinfo.output_scanline); };
    auto skip_to = [&](std::int64_t y) {
      if (line_no() >= y) return;
      const std::int64_t n_skip = y - line_no();
      if (drv.check(step_skip(&d, static_cast<JDIMENSION>(n_skip))) != n_skip) throw StartOver();
      publish(j, line_no());
    };
    // Wanted rows are read straight into their place in the band's pixels.
    auto read_to = [&](std::int64_t end) {
      while (line_no() < end) {
        const std::int64_t y0 = line_no();
        const auto want = static_cast<JDIMENSION>(std::min<std::int64_t>(end - y0, READ_ROWS));
        JSAMPROW rows[READ_ROWS];
        for (JDIMENSION i = 0; i < want; ++i) {
          const std::int64_t y = y0 + i;
          const int s = y >= j.own0 && y < j.own1 ? j.slot[static_cast<size_t>(y - j.own0)] : -1;
          rows[i] =
              s >= 0 ? j.pixels.get() + lead + line * static_cast<size_t>(s) : scratch + line * i;
        }
        if (read_lines(drv, d, rows, want, line) <= 0) throw StartOver();
        publish(j, line_no());
      }
    };
    const std::int64_t end = base + h;
    // Each run of wanted rows is read with a margin about it; the rest is skipped.
    for (std::int64_t y = j.own0; y < j.own1;) {
      if (j.slot[static_cast<size_t>(y - j.own0)] < 0) {
        ++y;
        continue;
      }
      std::int64_t b = y;
      while (b < j.own1 && j.slot[static_cast<size_t>(b - j.own0)] >= 0) ++b;
      skip_to(std::max(base, y - MARGIN));
      read_to(std::min(end, b + MARGIN));
      y = b;
    }
    // The last row is read, not skipped: libjpeg skips to the bottom without reading the data.
    if (line_no() < end) {
      skip_to(end - 1);
      read_to(end);
    }
    drv.finish();
  }

  // The interval that starts at an MCU row where one starts.
  size_t interval_of(std::int64_t mcu_row) const {
    return static_cast<size_t>(mcu_row / plan_.step * plan_.step_intervals);
  }

  const Info& info_;
  const Plan& plan_;
  JDIMENSION xoff_, width_;
  int comps_;
  std::vector<std::pair<std::int64_t, std::int64_t>> rows_;
  std::vector<Job> jobs_;
  int most_rows_ = 0;          // the most wanted rows of a band
  std::vector<size_t> order_;  // of the decoding
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable work_cv_, main_cv_;
  size_t next_ = 0;
  // Bands with rows to show begun, and those whose buffers are given back; the buffers.
  size_t holding_ = 0, released_ = 0;
  std::vector<std::unique_ptr<std::uint8_t[]>> spare_;
  bool abort_ = false;
};

// Decodes only the rows and columns of the region, and a margin about them.
void decode_region(std::string_view data, const Info& info, RowSink& sink, const Region& want) {
  Driver drv(data, true);
  Decoder& d = drv.get();
  const Layout layout = start(drv, info, info.height);
  const std::int64_t w = d.cinfo.output_width, h = d.cinfo.output_height;
  const std::int64_t x0 = std::clamp<std::int64_t>(want.x0 - MARGIN, 0, w);
  const std::int64_t x1 = std::clamp<std::int64_t>(want.x1 + MARGIN, x0, w);
  JDIMENSION xoff = 0, width = static_cast<JDIMENSION>(w);
  if (x1 > x0 && x1 - x0 < w) {
    xoff = static_cast<JDIMENSION>(x0);
    width = static_cast<JDIMENSION>(x1 - x0);
    drv.check(step_crop(&d, &xoff, &width));  // moves x0 left to a block boundary
  }
  sink.start(RowFormat{layout, {}});
  // With restart markers, bands of the image are decoded side by side.
  if (Bands::threads() > 1) {
    if (const std::optional<Plan> plan = plan_bands(data, d.cinfo)) {
      Bands bands(info, *plan, want, xoff, width, d.cinfo.output_components);
      if (bands.count() > 1 && bands.run(sink)) return;
    }
  }
  Band band(d, xoff, width);
  auto line = [&] { return static_cast<std::int64_t>(d.cinfo.output_scanline); };
  auto skip_to = [&](std::int64_t y) {
    if (line() >= y) return;
    const std::int64_t from = line();
    if (drv.check(step_skip(&d, static_cast<JDIMENSION>(y - from))) != y - from) throw StartOver();
    sink.skip(from, y - from);
  };
  auto read_to = [&](std::int64_t end, bool wanted) {
    while (line() < end) {
      const std::int64_t from = line();
      const long got = band.read(drv, end - from);
      if (got <= 0) throw StartOver();
      for (long i = 0; i < got; ++i)
        if (wanted) sink.row(from + i, band.row(i));
      if (!wanted) sink.skip(from, got);
    }
  };
  for (const auto& [first, end] : want.rows) {
    const std::int64_t a = std::max<std::int64_t>(0, first - MARGIN);
    const std::int64_t b = std::min(h, end + MARGIN);
    if (b <= line()) continue;
    skip_to(a);
    read_to(b, true);
  }
  // The last row is read, not skipped: libjpeg skips to the bottom without reading the data.
  if (line() < h) {
    skip_to(h - 1);
    read_to(h, false);
  }
  drv.finish();
}

void jpeg_decode(std::string_view data, const Info& info, RowSink& sink) {
  if (const std::optional<Region> want = sink.region()) {
    try {
      decode_region(data, info, sink, *want);
      return;
    } catch (const StartOver&) {
      // the rows come again from the top, block-wise
    }
  }
  decode_all(data, info, sink);
}

}  // namespace

const Codec JPEG_CODEC = {jpeg::sniff, jpeg::open, jpeg_decode};

std::uint64_t jpeg_band_bytes(std::int64_t width, std::int64_t height, int mcu_height,
                              int components) {
  if (band_threads() < 2 || width <= 0 || height <= 0 || mcu_height <= 0) return 0;
  const std::int64_t rows = band_mcu_rows((height + mcu_height - 1) / mcu_height, 1) * mcu_height;
  // Each band's decoder keeps some rows of MCUs of its own: what it decodes and the rows about
  // them that its upsampling reads.
  constexpr std::int64_t DECODER_MCU_ROWS = 4;
  const std::int64_t held =
      bands_held() * std::min(rows, height) + band_threads() * DECODER_MCU_ROWS * mcu_height;
  return static_cast<std::uint64_t>(held * width * components);
}

}  // namespace tavrel_cek::raster::decode
