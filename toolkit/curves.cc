#include "toolkit/curves.h"

#include <algorithm>
#include <cmath>

namespace toolkit {

namespace {

// One coordinate of the Bézier at parameter s, with end points 0 and 1 and controls p1 and p2.
double bezier(double p1, double p2, double s) {
  double r = 1 - s;
  return 3 * r * r * s * p1 + 3 * r * s * s * p2 + s * s * s;
}

}  // namespace

Curve Curve::cubic(double a, double b, double c, double d) {
  return Curve([a, b, c, d](double t) {
    // x(s) grows monotonically for control x values in [0, 1]: bisect s for x(s) = t.
    double low = 0;
    double high = 1;
    for (int i = 0; i < 40; ++i) {
      double mid = (low + high) / 2;
      if (bezier(a, c, mid) < t) {
        low = mid;
      } else {
        high = mid;
      }
    }
    return bezier(b, d, (low + high) / 2);
  });
}

Curve Curve::linear() {
  return Curve([](double t) { return t; });
}
Curve Curve::easeOut() { return cubic(0.0, 0.0, 0.58, 1.0); }
Curve Curve::easeOutCubic() { return cubic(0.215, 0.61, 0.355, 1.0); }
Curve Curve::easeInCubic() { return cubic(0.55, 0.055, 0.675, 0.19); }

double Curve::transform(double t) const {
  if (!(t > 0)) return 0;  // NaN counts as the start
  if (t >= 1) return 1;
  return _f(t);
}

Curve Curve::flipped() const {
  Curve inner = *this;
  return Curve([inner](double t) { return 1 - inner.transform(1 - t); });
}

}  // namespace toolkit
