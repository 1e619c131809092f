/*
 * Converts an arc from its two endpoints to a centre, a start angle and a sweep, then samples that
 * sweep in equal angle steps. The solving is done in a frame centred on the chord's midpoint and
 * turned by phi, where the ellipse is axis-aligned; the results are turned back. The checked
 * square and division run only before sampling, so a throw from them leaves the output unchanged.
 */
#include "tavrel_cek/vector_svg/reading/arc.hpp"

#include <cmath>
#include <numbers>

#include "support/errors.hpp"

namespace tavrel_cek::vector_svg::detail {

namespace {

// The square of a finite value that leaves the double range fails instead of becoming infinite.
double sq(double v) {
  double r = v * v;
  if (std::isinf(r) && std::isfinite(v))
    throw support::OverflowError("busur pada data path terlalu besar untuk dihitung");
  return r;
}

double div(double a, double b) {
  if (b == 0) throw support::ZeroDivisionError("busur pada data path terlalu kecil untuk dihitung");
  return a / b;
}

double ang(double ux, double uy, double vx, double vy) {
  return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
}

}  // namespace

ArcResult append_arc_points(std::vector<Point>& out, double x1, double y1, double rx, double ry,
                            double phi, double fa, double fs, double x2, double y2, int n) {
  if (rx == 0 || ry == 0 || (x1 == x2 && y1 == y2)) {
    out.push_back({x2, y2});
    return ArcResult::ok;
  }
  // Comes after the degenerate case, which needs no angle, and before cos and sin, which would
  // give NaN here.
  if (std::isinf(phi)) return ArcResult::infinite_rotation;
  const double cp = std::cos(phi), sp = std::sin(phi);
  const double dx = (x1 - x2) / 2, dy = (y1 - y2) / 2;
  const double x1p = cp * dx + sp * dy;
  const double y1p = -sp * dx + cp * dy;
  rx = std::fabs(rx);
  ry = std::fabs(ry);

  const double x1p2 = sq(x1p);
  const double lam_x = div(x1p2, sq(rx));
  const double y1p2 = sq(y1p);
  const double lam = lam_x + div(y1p2, sq(ry));
  // Radii too short to span the endpoints grow together until they just do. From (0, 0) to (10, 0)
  // with both radii 1 and phi 0, lam is 25, the radii become 5, and c below is 0, which puts the
  // centre at the midpoint (5, 0).
  if (lam > 1) {
    const double s = std::sqrt(lam);
    rx *= s;
    ry *= s;
  }

  const double rx2 = sq(rx), ry2 = sq(ry);
  const double num = rx2 * ry2 - rx2 * y1p2 - ry2 * x1p2;
  const double den = rx2 * y1p2 + ry2 * x1p2;
  double c = 0.0;
  if (den != 0) {
    const double q = num / den;
    c = std::sqrt(q > 0 ? q : 0.0);  // a negative or NaN quotient counts as 0
  }
  if (fa == fs) c = -c;

  const double cxp = c * rx * y1p / ry;
  const double cyp = (-c) * ry * x1p / rx;
  const double cx = cp * cxp - sp * cyp + (x1 + x2) / 2;
  const double cy = sp * cxp + cp * cyp + (y1 + y2) / 2;

  const double ux = (x1p - cxp) / rx, uy = (y1p - cyp) / ry;
  const double vx = (-x1p - cxp) / rx, vy = (-y1p - cyp) / ry;
  const double th1 = ang(1.0, 0.0, ux, uy);
  double dth = ang(ux, uy, vx, vy);
  constexpr double kTwoPi = 2 * std::numbers::pi;
  // atan2 gives the sweep within half a turn either way; a full turn is added or taken off when
  // its sign disagrees with fs. With fs 0, a quarter turn forward becomes three quarters back.
  if (fs == 0 && dth > 0)
    dth = dth - kTwoPi;
  else if (fs != 0 && dth < 0)
    dth = dth + kTwoPi;

  // Starts at 1 because the caller already has the start point.
  for (int k = 1; k <= n; ++k) {
    const double t = th1 + (dth * k) / n;
    const double ct = std::cos(t), st = std::sin(t);
    out.push_back({cx + (rx * ct) * cp - (ry * st) * sp, cy + (rx * ct) * sp + (ry * st) * cp});
  }
  return ArcResult::ok;
}

}  // namespace tavrel_cek::vector_svg::detail
