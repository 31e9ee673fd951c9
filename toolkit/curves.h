#pragma once

#include <functional>

namespace toolkit {

// An easing curve: maps the time fraction of an animation (0 to 1) to the fraction of its travel.
// Every curve gives 0 at 0 and 1 at 1.
class Curve {
 public:
  // A cubic Bézier from (0, 0) to (1, 1) through the control points (a, b) and (c, d), as in CSS.
  static Curve cubic(double a, double b, double c, double d);

  static Curve linear();
  // The curves the views use: page slides, notices, toasts, hovers and the theme fade run on these.
  static Curve easeOut();       // (0, 0, 0.58, 1)
  static Curve easeOutCubic();  // (0.215, 0.61, 0.355, 1)
  static Curve easeInCubic();   // (0.55, 0.055, 0.675, 0.19)

  double transform(double t) const;
  // The curve played backwards: 1 - f(1 - t). A route that runs ease-out forwards and the flipped
  // ease-in backwards looks the same in both directions.
  Curve flipped() const;

 private:
  explicit Curve(std::function<double(double)> f) : _f(std::move(f)) {}
  std::function<double(double)> _f;
};

}  // namespace toolkit
