#include "tavrel_cek/vector_svg/reading/shapes.hpp"

#include <initializer_list>
#include <vector>

#include "support/errors.hpp"
#include "support/numfmt.hpp"
#include "support/text.hpp"
#include "tavrel_cek/vector_svg/reading/numbers.hpp"
#include "tavrel_cek/vector_svg/reading/units.hpp"

namespace tavrel_cek::vector_svg::detail {

namespace {

using Value = std::optional<double>;

// An attribute read as a length: 0.0 when absent, no value for text that is no length.
Value attr(const Element& el, std::string_view name) {
  const std::string_view* v = el.get(name);
  if (!v) return 0.0;
  return length(*v);
}

// A shape that cannot be drawn without the value of an attribute that is there but is no
// length (a percentage, a word): the first such attribute of names, quoted.
[[noreturn]] void no_value_error(const Element& el, std::string_view what,
                                 std::initializer_list<std::string_view> names) {
  std::string message(what);
  for (std::string_view name : names)
    if (const std::string_view* v = el.get(name); v && !length(*v)) {
      message += ": ";
      message += name;
      message += "=" + quoted(*v);
      break;
    }
  throw support::ValueError(message);
}

// Numbers go into path data in their shortest round-trip form; no value is written as nothing.
std::string text(const Value& v) {
  return v ? support::repr(*v) : std::string();
}

std::string ellipse_data(double cx, double cy, double rx, double ry) {
  std::string d = "M" + text(cx - rx) + "," + text(cy);
  auto arc = [&](double ex, double ey) {
    d += "A" + text(rx) + "," + text(ry) + " 0 0 0 " + text(ex) + "," + text(ey);
  };
  arc(cx, cy + ry);
  arc(cx + rx, cy);
  arc(cx, cy - ry);
  arc(cx - rx, cy);
  return d + "z";
}

struct Rect {
  Value x, y, w, h;
  // A negative size counts; zero and no value do not.
  bool has_area() const { return w && *w != 0 && h && *h != 0; }
};

// All four are read before the size is looked at, so a malformed number always fails.
Rect read_rect(const Element& el) {
  Value x = attr(el, "x");
  Value y = attr(el, "y");
  Value w = attr(el, "width");
  Value h = attr(el, "height");
  return {x, y, w, h};
}

std::string rect_data(const Rect& r) {
  return "M" + text(r.x) + "," + text(r.y) + "h" + text(r.w) + "v" + text(r.h) + "h" + text(-*r.w) +
         "z";
}

std::string points_data(const Element& el, bool closed) {
  const std::string_view* attr_text = el.get("points");
  std::string_view s = attr_text ? std::string_view(*attr_text) : std::string_view();
  std::vector<std::string_view> nums;
  for (size_t i = 0; i < s.size();) {
    NumberSpan n = match_number(s, i);
    if (n.end == i) {
      support::next_code_point(s, i);
      continue;
    }
    nums.push_back(s.substr(i, n.end - i));
    i = n.end;
  }
  if (nums.size() < 2) return {};
  std::string d = "M";
  for (size_t k = 0; k + 1 < nums.size(); k += 2) {
    if (k > 0) d += ' ';
    d.append(nums[k]);
    d += ',';
    d.append(nums[k + 1]);
  }
  if (closed) d += 'z';
  return d;
}

}  // namespace

std::optional<std::string> shape_path_data(const Element& el, std::string_view tag) {
  if (tag == "path") {
    const std::string_view* d = el.get("d");
    return d ? std::string(*d) : std::string();
  }
  if (tag == "rect") {
    Rect r = read_rect(el);
    if (!r.has_area()) return std::nullopt;
    return rect_data(r);
  }
  if (tag == "circle" || tag == "ellipse") {
    const bool circle = tag == "circle";
    Value cx = attr(el, "cx"), cy = attr(el, "cy");
    Value rx, ry;
    if (circle) {
      rx = ry = attr(el, "r");
    } else {
      rx = attr(el, "rx");
      ry = attr(el, "ry");
    }
    if (!cx || !cy || !rx || !ry) {
      if (circle)
        no_value_error(el, "pusat atau jari-jari lingkaran (circle) tidak terbaca",
                       {"cx", "cy", "r"});
      no_value_error(el, "pusat atau jari-jari elips (ellipse) tidak terbaca",
                     {"cx", "cy", "rx", "ry"});
    }
    return ellipse_data(*cx, *cy, *rx, *ry);
  }
  if (tag == "line") {
    Value x1 = attr(el, "x1"), y1 = attr(el, "y1"), x2 = attr(el, "x2"), y2 = attr(el, "y2");
    return "M" + text(x1) + "," + text(y1) + "L" + text(x2) + "," + text(y2);
  }
  if (tag == "polyline" || tag == "polygon") return points_data(el, tag == "polygon");
  return std::nullopt;
}

ShapeGeometry shape_geometry(const Element& el, std::string_view tag) {
  ShapeGeometry g;
  if (tag == "path") {
    // The path data is read where it stands.
    if (const std::string_view* d = el.get("d")) g.given = *d;
    return g;
  }
  if (tag == "rect") {
    Rect r = read_rect(el);
    if (!r.has_area()) {
      // Without area the rect is a single point at its corner, which needs both numbers.
      if (!r.x || !r.y)
        no_value_error(el, "posisi persegi panjang (rect) tanpa luas tidak terbaca", {"x", "y"});
      g.point = Point{*r.x, *r.y};
      return g;
    }
    g.written = rect_data(r);
  } else if (std::optional<std::string> d = shape_path_data(el, tag)) {
    g.written = std::move(*d);
  }
  return g;
}

}  // namespace tavrel_cek::vector_svg::detail
