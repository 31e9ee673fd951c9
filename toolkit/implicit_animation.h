#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include <gdkmm/rgba.h>
#include <gtkmm/widget.h>

#include "toolkit/curves.h"
#include "toolkit/tick_source.h"

namespace toolkit {

// Whether the views inside `widget` may animate: off for the rows a list keeps alive off screen, and
// for the platform's reduce-motion setting at the root. Views ask animationsAllowed, which looks up
// the nearest ancestor (the widget itself included) that set a value; allowed when none did.
void setAnimationsAllowed(Gtk::Widget& widget, bool allowed);
bool animationsAllowed(const Gtk::Widget& widget);
// Emitted after setAnimationsAllowed changed a widget's value, so views that run their own timers
// (not the frame clock) can ask animationsAllowed again.
sigc::signal<void()>& animationsAllowedChanged();
// The platform's animation setting (GTK's "gtk-enable-animations"); on when there are no settings.
bool platformAnimationsOn();

// A value that travels to every new target over a duration on a curve, one step per frame of its
// tick source, and applies each step through `apply`. No frame is asked for while it rests. A new
// target starts from the value shown at that moment, so a reversal mid-way never jumps.
class ImplicitAnimation {
 public:
  ImplicitAnimation(TickSource& ticks, std::chrono::milliseconds duration, Curve curve, double value,
                    std::function<void(double)> apply);
  ~ImplicitAnimation();
  ImplicitAnimation(const ImplicitAnimation&) = delete;
  ImplicitAnimation& operator=(const ImplicitAnimation&) = delete;

  // Animates to `target`; a target equal to the current one changes nothing. Jumps when disabled or
  // when the guarding widget (see guard) does not allow animations.
  void animateTo(double target);
  // Sets the value at once (applied), stopping any travel.
  void jumpTo(double target);

  // Views whose animations this widget's allowance governs.
  void guard(const Gtk::Widget& widget) { _guard = &widget; }
  void setEnabled(bool enabled) { _enabled = enabled; }
  void setDuration(std::chrono::milliseconds duration) { _duration = duration; }
  void setCurve(Curve curve) { _curve = std::move(curve); }
  // Called once each time a travel reaches its target (not after a jump).
  void onDone(std::function<void()> done) { _done = std::move(done); }

  double value() const { return _value; }
  double target() const { return _to; }
  bool running() const { return _tick != 0; }

 private:
  bool _step(int64_t nowMs);
  void _stop();

  TickSource& _ticks;
  std::chrono::milliseconds _duration;
  Curve _curve;
  std::function<void(double)> _apply;
  std::function<void()> _done;
  const Gtk::Widget* _guard = nullptr;
  bool _enabled = true;
  double _value;
  double _from;
  double _to;
  int64_t _startMs = 0;
  uint64_t _tick = 0;
};

// A value of any type that travels in a straight line (as `lerp` draws it) to each new target; the
// colour and position forms below. Equal targets change nothing.
template <typename T>
class ImplicitTween {
 public:
  using Lerp = T (*)(const T& from, const T& to, double t);

  ImplicitTween(TickSource& ticks, std::chrono::milliseconds duration, Curve curve, const T& value, Lerp lerp,
                std::function<void(const T&)> apply)
      : _from(value),
        _to(value),
        _value(value),
        _lerp(lerp),
        _apply(std::move(apply)),
        _progress(ticks, duration, std::move(curve), 1.0, [this](double t) {
          _value = _lerp(_from, _to, t);
          if (_apply) _apply(_value);
        }) {}

  void animateTo(const T& target) {
    if (target == _to) return;
    _from = _value;
    _to = target;
    // The travel restarts from 0: the progress is only the fraction of the way from _from to _to.
    _progress.jumpTo(0);
    _progress.animateTo(1);
  }
  void jumpTo(const T& target) {
    _from = _to = target;
    _progress.jumpTo(1);
  }
  const T& value() const { return _value; }
  const T& target() const { return _to; }
  // Duration, curve, guard, enabling and the done callback.
  ImplicitAnimation& animation() { return _progress; }

 private:
  T _from;
  T _to;
  T _value;
  Lerp _lerp;
  std::function<void(const T&)> _apply;
  ImplicitAnimation _progress;  // last: it applies through the members above
};

// The colour form, straight through RGBA.
class ImplicitColour : public ImplicitTween<Gdk::RGBA> {
 public:
  ImplicitColour(TickSource& ticks, std::chrono::milliseconds duration, Curve curve, const Gdk::RGBA& colour,
                 std::function<void(const Gdk::RGBA&)> apply)
      : ImplicitTween(ticks, duration, std::move(curve), colour, &lerp, std::move(apply)) {}

  static Gdk::RGBA lerp(const Gdk::RGBA& a, const Gdk::RGBA& b, double t);
};

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point& other) const { return x == other.x && y == other.y; }
};

// The position form: `apply` places the widget (a Gtk::Fixed's move, a custom container's child
// position).
class ImplicitPosition : public ImplicitTween<Point> {
 public:
  ImplicitPosition(TickSource& ticks, std::chrono::milliseconds duration, Curve curve, Point position,
                   std::function<void(const Point&)> apply)
      : ImplicitTween(ticks, duration, std::move(curve), position, &lerp, std::move(apply)) {}

  static Point lerp(const Point& a, const Point& b, double t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }
};

// Opacity of a widget.
class ImplicitOpacity : public ImplicitAnimation {
 public:
  ImplicitOpacity(TickSource& ticks, Gtk::Widget& widget, std::chrono::milliseconds duration, Curve curve);
};

// Height (or width) request of a widget, in pixels.
class ImplicitSize : public ImplicitAnimation {
 public:
  enum class Axis { Width, Height };
  ImplicitSize(TickSource& ticks, Gtk::Widget& widget, Axis axis, std::chrono::milliseconds duration, Curve curve);
};

}  // namespace toolkit
