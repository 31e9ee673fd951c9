/*
 * Moves a value towards its target by the tick source's clock and hands each step to a callback.
 * Starting a travel records the shown value and the time, and each tick works out the value afresh
 * from those, so late frames do not slow it. Permission to animate is kept as data on the widgets
 * and is checked only when a travel starts.
 */
#include "toolkit/implicit_animation.h"

#include <algorithm>
#include <cmath>

#include <gtkmm/settings.h>

namespace toolkit {

namespace {

// 1 allowed, 2 not allowed; absent: ask the parent.
const char* const kAllowedKey = "toolkit-animations-allowed";

}  // namespace

void setAnimationsAllowed(Gtk::Widget& widget, bool allowed) {
  const int value = allowed ? 1 : 2;
  // Unset data reads as 0, so a first call always stores its value, even when it allows: an
  // explicit 1 overrides a 2 further up.
  if (GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget.gobj()), kAllowedKey)) == value) return;
  g_object_set_data(G_OBJECT(widget.gobj()), kAllowedKey, GINT_TO_POINTER(value));
  animationsAllowedChanged().emit();
}

sigc::signal<void()>& animationsAllowedChanged() {
  static sigc::signal<void()> changed;
  return changed;
}

bool animationsAllowed(const Gtk::Widget& widget) {
  for (GtkWidget* w = const_cast<GtkWidget*>(widget.gobj()); w != nullptr; w = gtk_widget_get_parent(w)) {
    int value = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(w), kAllowedKey));
    if (value != 0) return value == 1;
  }
  return true;
}

bool platformAnimationsOn() {
  Glib::RefPtr<Gtk::Settings> settings = Gtk::Settings::get_default();
  return !settings || settings->property_gtk_enable_animations();
}

ImplicitAnimation::ImplicitAnimation(TickSource& ticks, std::chrono::milliseconds duration, Curve curve, double value,
                                     std::function<void(double)> apply)
    : _ticks(ticks),
      _duration(duration),
      _curve(std::move(curve)),
      _apply(std::move(apply)),
      _value(value),
      _from(value),
      _to(value) {}

ImplicitAnimation::~ImplicitAnimation() { _stop(); }

void ImplicitAnimation::animateTo(double target) {
  // Compared with the target, not the shown value, so repeating a target mid-way does not restart
  // the clock.
  if (target == _to) return;
  bool allowed = _enabled && _duration.count() > 0 && (_guard == nullptr || animationsAllowed(*_guard));
  if (!allowed) {
    jumpTo(target);
    return;
  }
  _from = _value;
  _to = target;
  _startMs = _ticks.nowMs();
  // A running tick is reused. Turned back to 0 at 0.4, the travel runs from 0.4 over a full
  // duration.
  if (_tick == 0) _tick = _ticks.addTick([this](int64_t now) { return _step(now); });
}

void ImplicitAnimation::jumpTo(double target) {
  _stop();
  _from = _to = _value = target;
  if (_apply) _apply(_value);
}

bool ImplicitAnimation::_step(int64_t nowMs) {
  double t = static_cast<double>(nowMs - _startMs) / static_cast<double>(_duration.count());
  bool finished = t >= 1;
  _value = finished ? _to : _from + (_to - _from) * _curve.transform(t);
  // Cleared before the callbacks, so an animateTo made in them adds a new tick.
  if (finished) _tick = 0;
  // The apply and done callbacks may start a new travel or destroy this animation: nothing of this
  // object is touched after them.
  std::function<void()> done = finished ? _done : nullptr;
  if (_apply) _apply(_value);
  if (done) done();
  return !finished;
}

void ImplicitAnimation::_stop() {
  if (_tick == 0) return;
  _ticks.removeTick(_tick);
  _tick = 0;
}

Gdk::RGBA ImplicitColour::lerp(const Gdk::RGBA& a, const Gdk::RGBA& b, double t) {
  Gdk::RGBA c;
  // Alpha does not weight the colours: halfway from opaque red to transparent black is red 0.5,
  // alpha 0.5.
  c.set_rgba(a.get_red() + (b.get_red() - a.get_red()) * t, a.get_green() + (b.get_green() - a.get_green()) * t,
             a.get_blue() + (b.get_blue() - a.get_blue()) * t, a.get_alpha() + (b.get_alpha() - a.get_alpha()) * t);
  return c;
}

ImplicitOpacity::ImplicitOpacity(TickSource& ticks, Gtk::Widget& widget, std::chrono::milliseconds duration,
                                 Curve curve)
    : ImplicitAnimation(ticks, duration, std::move(curve), widget.get_opacity(),
                        [&widget](double value) { widget.set_opacity(std::clamp(value, 0.0, 1.0)); }) {
  guard(widget);
}

ImplicitSize::ImplicitSize(TickSource& ticks, Gtk::Widget& widget, Axis axis, std::chrono::milliseconds duration,
                           Curve curve)
    : ImplicitAnimation(ticks, duration, std::move(curve), 0, [&widget, axis](double value) {
        // A curve may overshoot below 0, and a request of -1 would mean unset to GTK. The other
        // axis is read back on each step, so its request is kept.
        int pixels = static_cast<int>(std::lround(std::max(0.0, value)));
        int width = 0;
        int height = 0;
        widget.get_size_request(width, height);
        if (axis == Axis::Width) {
          widget.set_size_request(pixels, height);
        } else {
          widget.set_size_request(width, pixels);
        }
      }) {
  int width = 0;
  int height = 0;
  widget.get_size_request(width, height);
  // An unset request reads as -1 and becomes 0 here, which jumpTo also writes to the widget.
  jumpTo(std::max(0, axis == Axis::Width ? width : height));
  guard(widget);
}

}  // namespace toolkit
