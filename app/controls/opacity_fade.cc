/*
 * Moves a value between hidden and shown, and lets the pointer fall through an overlay's child.
 * setShown() starts the motion; its status signal reaches _moved(), which keeps one frame callback
 * on the host while the motion runs. Both paths draw through _show(), which reads the motion
 * afresh, so frames decide how often the value is shown, not how far it has gone. The pointer part
 * is separate: a flag stored on the child drives its window's input shape.
 */
#include "app/controls/opacity_fade.h"
#include "toolkit/tick_source.h"

#include <algorithm>
#include <cmath>

namespace plimo {

OpacityFade::OpacityFade(Gtk::Widget& host, async::Clock& clock, std::chrono::milliseconds in,
                         std::chrono::milliseconds out, std::function<void(double)> apply, bool shown)
    : _host(host), _in(in), _out(out), _apply(std::move(apply)), _shown(shown), _motion(clock, in, shown ? 1.0 : 0.0) {
  _motion.signalStatus().connect(sigc::mem_fun(*this, &OpacityFade::_moved));
  _show();
}

OpacityFade::OpacityFade(Gtk::Widget& widget, async::Clock& clock, std::chrono::milliseconds in,
                         std::chrono::milliseconds out, bool shown)
    : OpacityFade(widget, clock, in, out, [&widget](double value) { widget.set_opacity(value); }, shown) {}

// The frame callback holds a plain pointer to this object and the host lives on, so it has to go
// here.
OpacityFade::~OpacityFade() { _stopTicking(); }

void OpacityFade::setShown(bool shown, bool animate) {
  // Asking again for the same target is ignored, unless animate is false during a fade: that cuts
  // the rest to zero time.
  if (shown == _shown && (animate || !_motion.animating())) return;
  _shown = shown;
  const double now = _motion.value();
  // With _in at 200 ms and a fade-out turned back at 0.25, the distance is 0.75 and the way back
  // takes 150 ms.
  const double distance = shown ? 1.0 - now : now;
  const std::chrono::milliseconds whole = shown ? _in : _out;
  const auto time = animate ? std::chrono::milliseconds(std::llround(double(whole.count()) * distance))
                            : std::chrono::milliseconds(0);
  _motion.animateTo(shown ? 1.0 : 0.0, time);
  _show();
}

void OpacityFade::_moved(toolkit::MotionStatus status) {
  _show();
  if (status == toolkit::MotionStatus::completed || status == toolkit::MotionStatus::dismissed) {
    _stopTicking();
    return;
  }
  if (_tick != 0) return;
  _tick = _host.add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
    _show();
    if (_motion.animating()) return true;
    // Returning false makes GTK drop the callback, so the id is cleared with it; otherwise
    // _moved() would never add another.
    _tick = 0;
    return false;
  });
}

void OpacityFade::_show() {
  if (_apply) _apply(std::clamp(_motion.value(), 0.0, 1.0));
}

void OpacityFade::_stopTicking() {
  toolkit::removeTickCallback(_host, _tick);
}

namespace {

const char* const kIgnoresKey = "plimo-ignores-pointer";
const char* const kWatchedKey = "plimo-ignores-pointer-watched";

// The overlay keeps each child in a window of its own; an empty input shape there sends the pointer
// to whatever lies under the child, its buttons' own windows included (a pass-through window alone
// still hands the pointer to the windows inside it).
void shape(Gtk::Widget& child) {
  Glib::RefPtr<Gdk::Window> window = child.get_parent_window();
  if (!window || !child.get_realized()) return;
  // An empty region takes no input at all, while the null region below gives the window its full
  // shape back.
  if (g_object_get_data(G_OBJECT(child.gobj()), kIgnoresKey) != nullptr) {
    cairo_region_t* none = cairo_region_create();
    gdk_window_input_shape_combine_region(window->gobj(), none, 0, 0);
    cairo_region_destroy(none);
  } else {
    gdk_window_input_shape_combine_region(window->gobj(), nullptr, 0, 0);
  }
}

}  // namespace

void overlayIgnoresPointer(Gtk::Overlay& overlay, Gtk::Widget& child, bool ignores) {
  overlay.set_overlay_pass_through(child, ignores);
  // Set before shape() reads it, and kept on the child so that the realize handler finds the
  // latest choice. The second key stops repeated calls from connecting further handlers.
  g_object_set_data(G_OBJECT(child.gobj()), kIgnoresKey, ignores ? GINT_TO_POINTER(1) : nullptr);
  if (g_object_get_data(G_OBJECT(child.gobj()), kWatchedKey) == nullptr) {
    g_object_set_data(G_OBJECT(child.gobj()), kWatchedKey, GINT_TO_POINTER(1));
    // The overlay makes the child's window anew each time it is realised.
    child.signal_realize().connect([&child] { shape(child); }, true);
  }
  shape(child);
}

}  // namespace plimo
