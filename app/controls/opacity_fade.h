#pragma once

// OpacityFade: a view's opacity going between shown (1) and hidden (0) over a time of its own each
// way, on a clock. The value is read from the clock whenever it is asked for (exact on a virtual
// clock); the host's frame clock only shows the moving value, and no frame callback is left once the
// fade rests. The end of each fade is a timer on the same clock, so the last value is shown even
// while the window draws no frames. A reversal midway starts from the value shown then and takes the
// share of its time that the remaining distance needs.
//
// overlayIgnoresPointer: an overlay's child that no pointer reaches (presses, motion and hovering go
// to what lies under it), its own buttons and windowed children included.

#include <gtkmm/overlay.h>
#include <sigc++/sigc++.h>

#include <chrono>
#include <functional>

#include "app/async/clock.h"
#include "toolkit/route_motion.h"

namespace plimo {

class OpacityFade : public sigc::trackable {
 public:
  // `host` gives the frame clock and must outlive the fade, as must `clock`; `apply` shows a value.
  OpacityFade(Gtk::Widget& host, async::Clock& clock, std::chrono::milliseconds in, std::chrono::milliseconds out,
              std::function<void(double)> apply, bool shown = true);
  // The common case: the opacity of `widget` itself.
  OpacityFade(Gtk::Widget& widget, async::Clock& clock, std::chrono::milliseconds in, std::chrono::milliseconds out,
              bool shown = true);
  ~OpacityFade();
  OpacityFade(const OpacityFade&) = delete;
  OpacityFade& operator=(const OpacityFade&) = delete;

  // Fades to shown or hidden; at once when `animate` is false (the desktop asks for less motion).
  void setShown(bool shown, bool animate = true);
  bool shown() const { return _shown; }
  double value() const { return _motion.value(); }
  bool moving() const { return _motion.animating(); }
  // Whether a frame callback is registered on the host.
  bool ticking() const { return _tick != 0; }

 private:
  void _moved(toolkit::MotionStatus status);
  void _show();
  void _stopTicking();

  Gtk::Widget& _host;
  std::chrono::milliseconds _in;
  std::chrono::milliseconds _out;
  std::function<void(double)> _apply;
  bool _shown;
  toolkit::RouteMotion _motion;
  guint _tick = 0;
};

void overlayIgnoresPointer(Gtk::Overlay& overlay, Gtk::Widget& child, bool ignores);

}  // namespace plimo
