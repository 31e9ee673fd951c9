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

// The colour form: travels in straight lines through RGBA.
class ImplicitColour {
 public:
  ImplicitColour(TickSource& ticks, std::chrono::milliseconds duration, Curve curve, const Gdk::RGBA& colour,
                 std::function<void(const Gdk::RGBA&)> apply);

  void animateTo(const Gdk::RGBA& target);
  void jumpTo(const Gdk::RGBA& target);
  const Gdk::RGBA& value() const { return _value; }
  ImplicitAnimation& animation() { return _progress; }

  static Gdk::RGBA lerp(const Gdk::RGBA& a, const Gdk::RGBA& b, double t);

 private:
  Gdk::RGBA _from;
  Gdk::RGBA _to;
  Gdk::RGBA _value;
  std::function<void(const Gdk::RGBA&)> _apply;
  ImplicitAnimation _progress;  // 0 at _from, 1 at _to; last, since it applies through the others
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
