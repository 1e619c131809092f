// SVG path data: the parser, over any receiver of its subpaths. The measurer takes them segment by
// segment as they are read, so that a path of millions of segments is never held whole.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string_view>
#include <vector>

#include "support/errors.hpp"
#include "support/text.hpp"
#include "tavrel_cek/vector_svg/reading/arc.hpp"
#include "tavrel_cek/vector_svg/reading/numbers.hpp"
#include "tavrel_cek/vector_svg/reading/point.hpp"

namespace tavrel_cek::vector_svg::detail {

// A receiver of subpaths (PathSink):
//   void start(Point p);               a new subpath starts at p
//   std::vector<Point>& samples();     the next segment's samples are appended here
//   void segment_end(Point end);       the samples appended since the last start or segment end
//                                      are one segment, whose end point is `end`
//   void close();                      a closepath ended the open subpath
// Only the last subpath is ever open; nothing is added to a subpath once the next has started
// or it was closed.

namespace path_parser {

constexpr double kDegToRad = std::numbers::pi / 180.0;
constexpr double kCloseGap = 1e-9;
// 2/3, multiplied in when a quadratic is raised to a cubic.
constexpr double kRaise = 0.6666666666666666;

// What a byte of path data can begin: a command letter, a number (any byte of a multi-byte
// character may be a digit), or nothing.
enum ByteClass : unsigned char { kOther, kLetter, kNumberStart };
constexpr std::array<ByteClass, 256> kByteClass = [] {
  std::array<ByteClass, 256> t{};
  for (char c : std::string_view("MmZzLlHhVvCcSsQqTtAa"))
    t[static_cast<unsigned char>(c)] = kLetter;
  for (char c : std::string_view("+-.0123456789")) t[static_cast<unsigned char>(c)] = kNumberStart;
  for (size_t c = 0x80; c < 0x100; ++c) t[c] = kNumberStart;
  return t;
}();

// The four cubic weights at t = k/8, k = 1..8; all are exact multiples of 1/512.
struct Weights {
  double w0, w1, w2, w3;
};
constexpr std::array<Weights, 8> kCubic = [] {
  std::array<Weights, 8> w{};
  for (int k = 1; k <= 8; ++k) {
    double t = k / 8.0, mt = 1 - t;
    w[k - 1] = {mt * mt * mt, 3 * mt * mt * t, 3 * mt * t * t, t * t * t};
  }
  return w;
}();

// One pass over the text, one token of lookahead; numbers are converted as they are met.
class Tokens {
 public:
  enum Kind { kEnd, kCommandLetter, kNumber };

  explicit Tokens(std::string_view s) : s_(s) { scan(); }
  Kind kind() const { return kind_; }
  char letter() const { return letter_; }
  double value() const { return value_; }
  void next() { scan(); }

 private:
  void scan() {
    while (pos_ < s_.size()) {
      auto c = static_cast<unsigned char>(s_[pos_]);
      const ByteClass k = kByteClass[c];
      if (k == kLetter) {
        kind_ = kCommandLetter;
        letter_ = static_cast<char>(c);
        ++pos_;
        return;
      }
      if (k == kNumberStart) {
        size_t end = detail::read_number(s_, pos_, value_);
        if (end != pos_) {
          kind_ = kNumber;
          // A comma or blank after a number, which the next scan would pass over, is passed
          // over here without a branch: which of them follows is as good as random.
          if (end < s_.size())
            end += static_cast<size_t>(s_[end] == ',') | static_cast<size_t>(s_[end] == ' ');
          pos_ = end;
          return;
        }
      }
      if (c < 0x80)
        ++pos_;
      else
        support::next_code_point(s_, pos_);
    }
    kind_ = kEnd;
  }

  std::string_view s_;
  size_t pos_ = 0;
  Kind kind_ = kEnd;
  char letter_ = 0;
  double value_ = 0;
};

template <class Sink>
class Parser {
 public:
  Parser(std::string_view d, Sink& out) : toks_(d), out_(out) {}

  void run() {
    while (toks_.kind() != Tokens::kEnd) {
      // A letter only names the current command: a command runs when a number comes for it,
      // so a letter before the first number of its command replaces it ("M,h4" draws from the
      // origin), and only one between the numbers of a command ends the parse.
      if (toks_.kind() == Tokens::kCommandLetter) {
        cmd_ = toks_.letter();
        toks_.next();
        if (cmd_ == 'Z' || cmd_ == 'z') close_path();
        continue;
      }
      if (cmd_ == 0) break;
      if (!command()) break;
    }
  }

 private:
  // The next number, or false (ending the parse) at the end or at a command letter.
  bool num(double& out) {
    if (toks_.kind() != Tokens::kNumber) return false;
    out = toks_.value();
    toks_.next();
    return true;
  }

  bool pair(double& px, double& py, bool rel, double ox, double oy) {
    if (!num(px) || !num(py)) return false;
    if (rel) {
      px = px + ox;
      py = py + oy;
    }
    return true;
  }

  void start(double px, double py) {
    out_.start({px, py});
    open_ = true;
  }

  // Ends a segment whose samples are already in the sink's samples.
  void finish_segment(Point end) { out_.segment_end(end); }

  void line_to(double nx, double ny) {
    out_.samples().push_back({nx, ny});
    finish_segment({nx, ny});
  }

  void cubic_to(Point p0, Point p1, Point p2, Point p3) {
    std::vector<Point>& pts = out_.samples();
    if (pts.capacity() - pts.size() < kCubic.size()) pts.reserve(2 * pts.size() + kCubic.size());
    for (const Weights& w : kCubic)
      pts.push_back({w.w0 * p0.x + w.w1 * p1.x + w.w2 * p2.x + w.w3 * p3.x,
                     w.w0 * p0.y + w.w1 * p1.y + w.w2 * p2.y + w.w3 * p3.y});
    finish_segment(p3);
  }

  Point reflection() const {
    if (!has_lc_) return {x_, y_};
    return {2 * x_ - lcx_, 2 * y_ - lcy_};
  }

  void set_lc(double px, double py) {
    has_lc_ = true;
    lcx_ = px;
    lcy_ = py;
  }

  void close_path() {
    if (open_) {
      if (detail::hypot_cr(x_ - sx_, y_ - sy_) > kCloseGap) line_to(sx_, sy_);
      out_.close();
    }
    x_ = sx_;
    y_ = sy_;
    open_ = false;
    has_lc_ = false;
  }

  // One instance of the current command; false ends the parse.
  bool command() {
    const bool rel = cmd_ >= 'a';
    const char kind = rel ? static_cast<char>(cmd_ - 32) : cmd_;
    const double ox = x_, oy = y_;
    if (kind == 'M') {
      double nx, ny;
      if (!pair(nx, ny, rel, ox, oy)) return false;
      x_ = sx_ = nx;
      y_ = sy_ = ny;
      start(nx, ny);
      cmd_ = rel ? 'l' : 'L';
      has_lc_ = false;
      return true;
    }
    if (!open_) start(x_, y_);
    switch (kind) {
      case 'L': {
        double nx, ny;
        if (!pair(nx, ny, rel, ox, oy)) return false;
        line_to(nx, ny);
        x_ = nx, y_ = ny;
        has_lc_ = false;
        return true;
      }
      case 'H': {
        double nx;
        if (!num(nx)) return false;
        if (rel) nx = nx + ox;
        line_to(nx, y_);
        x_ = nx;
        has_lc_ = false;
        return true;
      }
      case 'V': {
        double ny;
        if (!num(ny)) return false;
        if (rel) ny = ny + oy;
        line_to(x_, ny);
        y_ = ny;
        has_lc_ = false;
        return true;
      }
      case 'C':
      case 'S': {
        Point c1{};
        double x1, y1, x2, y2, nx, ny;
        if (kind == 'C') {
          if (!pair(x1, y1, rel, ox, oy)) return false;
          c1 = {x1, y1};
        } else {
          c1 = reflection();
        }
        if (!pair(x2, y2, rel, ox, oy) || !pair(nx, ny, rel, ox, oy)) return false;
        cubic_to({x_, y_}, c1, {x2, y2}, {nx, ny});
        set_lc(x2, y2);
        x_ = nx, y_ = ny;
        return true;
      }
      case 'Q':
      case 'T': {
        double qx, qy, nx, ny;
        if (kind == 'Q') {
          if (!pair(qx, qy, rel, ox, oy)) return false;
        } else {
          Point r = reflection();
          qx = r.x, qy = r.y;
        }
        if (!pair(nx, ny, rel, ox, oy)) return false;
        Point c1{x_ + kRaise * (qx - x_), y_ + kRaise * (qy - y_)};
        Point c2{nx + kRaise * (qx - nx), ny + kRaise * (qy - ny)};
        cubic_to({x_, y_}, c1, c2, {nx, ny});
        set_lc(qx, qy);
        x_ = nx, y_ = ny;
        return true;
      }
      case 'A': {
        double rx, ry, rot, fa, fs, nx, ny;
        if (!num(rx) || !num(ry) || !num(rot)) return false;
        if (!num(fa)) return false;
        fa = flag(fa);
        if (!num(fs)) return false;
        fs = flag(fs);
        if (!pair(nx, ny, rel, ox, oy)) return false;
        if (detail::append_arc_points(out_.samples(), x_, y_, rx, ry, rot * kDegToRad, fa, fs, nx,
                                      ny) == detail::ArcResult::infinite_rotation)
          return false;
        finish_segment({nx, ny});
        x_ = nx, y_ = ny;
        has_lc_ = false;
        return true;
      }
      default:  // a number after a closepath: skipped
        toks_.next();
        return true;
    }
  }

  // A flag is its number truncated toward zero; an infinite one has no whole number.
  static double flag(double v) {
    if (std::isinf(v))
      throw support::OverflowError("flag busur pada data path terlalu besar untuk dihitung");
    return std::trunc(v) + 0.0;
  }

  Tokens toks_;
  Sink& out_;
  bool open_ = false;  // the last record is open
  double x_ = 0.0, y_ = 0.0, sx_ = 0.0, sy_ = 0.0;
  bool has_lc_ = false;
  double lcx_ = 0.0, lcy_ = 0.0;
  char cmd_ = 0;
};

}  // namespace path_parser

// Reads the path data d into sink, leniently: stray characters are skipped, and at a missing
// number or a command letter where a number belongs the parse ends with what it has handed over.
// Throws support::OverflowError for an arc flag that reads as infinite, and the overflow and
// division-by-zero errors of arc flattening.
template <class Sink>
void parse_path_to(std::string_view d, Sink& sink) {
  path_parser::Parser<Sink>(d, sink).run();
}

}  // namespace tavrel_cek::vector_svg::detail
