// A point of a drawing, in the user space its caller names.
#pragma once

namespace tavrel_cek::vector_svg {

struct Point {
  double x, y;
  bool operator==(const Point&) const = default;
};

}  // namespace tavrel_cek::vector_svg
