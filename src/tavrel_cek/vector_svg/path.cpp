#include "tavrel_cek/vector_svg/path.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "support/errors.hpp"
#include "support/text.hpp"
#include "tavrel_cek/vector_svg/arc.hpp"
#include "tavrel_cek/vector_svg/numbers.hpp"

namespace tavrel_cek::vector_svg {

namespace {

constexpr double kDegToRad = std::numbers::pi / 180.0;
constexpr double kCloseGap = 1e-9;
// 2/3, multiplied in when a quadratic is raised to a cubic.
constexpr double kRaise = 0.6666666666666666;

constexpr std::array<bool, 256> kCommand = [] {
  std::array<bool, 256> t{};
  for (char c : std::string_view("MmZzLlHhVvCcSsQqTtAa")) t[static_cast<unsigned char>(c)] = true;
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
      if (kCommand[c]) {
        kind_ = kCommandLetter;
        letter_ = static_cast<char>(c);
        ++pos_;
        return;
      }
      if (c >= 0x80 || c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9')) {
        detail::NumberSpan n = detail::match_number(s_, pos_);
        if (n.end != pos_) {
          kind_ = kNumber;
          value_ = detail::number_value(s_.substr(pos_, n.end - pos_), n.ascii);
          pos_ = n.end;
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

class Parser {
 public:
  explicit Parser(std::string_view d) : toks_(d) {}

  std::vector<Subpath> run() {
    while (toks_.kind() != Tokens::kEnd) {
      if (toks_.kind() == Tokens::kCommandLetter) {
        cmd_ = toks_.letter();
        toks_.next();
        if (cmd_ == 'Z' || cmd_ == 'z') {
          close_path();
          continue;
        }
      } else if (cmd_ == 0) {
        break;
      }
      if (!command()) break;
    }
    return std::move(subs_);
  }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);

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
    Subpath& s = subs_.emplace_back();
    s.pts.push_back({px, py});
    s.anchors.push_back({px, py});
    cur_ = subs_.size() - 1;
  }

  // Appends a segment whose samples are already in pts from index `from` on.
  void finish_segment(size_t from, Point end) {
    Subpath& s = subs_[cur_];
    double len = 0.0;
    Point prev = s.pts[from - 1];
    for (size_t k = from; k < s.pts.size(); ++k) {
      len += detail::hypot_cr(s.pts[k].x - prev.x, s.pts[k].y - prev.y);
      prev = s.pts[k];
    }
    s.anchors.push_back(end);
    s.segs.push_back(len);
  }

  void line_to(double nx, double ny) {
    Subpath& s = subs_[cur_];
    size_t from = s.pts.size();
    s.pts.push_back({nx, ny});
    finish_segment(from, {nx, ny});
  }

  void cubic_to(Point p0, Point p1, Point p2, Point p3) {
    Subpath& s = subs_[cur_];
    size_t from = s.pts.size();
    for (const Weights& w : kCubic)
      s.pts.push_back({w.w0 * p0.x + w.w1 * p1.x + w.w2 * p2.x + w.w3 * p3.x,
                       w.w0 * p0.y + w.w1 * p1.y + w.w2 * p2.y + w.w3 * p3.y});
    finish_segment(from, p3);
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
    if (cur_ != kNone) {
      if (detail::hypot_cr(x_ - sx_, y_ - sy_) > kCloseGap) line_to(sx_, sy_);
      subs_[cur_].closed = true;
    }
    x_ = sx_;
    y_ = sy_;
    cur_ = kNone;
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
    if (cur_ == kNone) start(x_, y_);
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
        Subpath& s = subs_[cur_];
        size_t from = s.pts.size();
        if (detail::append_arc_points(s.pts, x_, y_, rx, ry, rot * kDegToRad, fa, fs, nx, ny) ==
            detail::ArcResult::infinite_rotation)
          return false;
        finish_segment(from, {nx, ny});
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
    if (std::isinf(v)) throw support::OverflowError("cannot convert float infinity to integer");
    return std::trunc(v) + 0.0;
  }

  Tokens toks_;
  std::vector<Subpath> subs_;
  size_t cur_ = kNone;
  double x_ = 0.0, y_ = 0.0, sx_ = 0.0, sy_ = 0.0;
  bool has_lc_ = false;
  double lcx_ = 0.0, lcy_ = 0.0;
  char cmd_ = 0;
};

}  // namespace

std::vector<Subpath> parse_path(std::string_view d) {
  return Parser(d).run();
}

std::vector<Subpath> parse_path(const std::string* d) {
  return d ? parse_path(std::string_view(*d)) : std::vector<Subpath>{};
}

}  // namespace tavrel_cek::vector_svg
