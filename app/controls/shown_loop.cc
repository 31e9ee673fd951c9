/*
 * Ties a PacedLoop to the state of a widget. Map and unmap, the two animation settings and
 * setWanted() lead to _sync(), which works out whether the loop should be heard now and adds or
 * drops a single listener to match. Without a beat on the clock there is no loop, and _sync() then
 * never gets as far as listening.
 */
#include "app/controls/shown_loop.h"

#include <gtkmm/settings.h>

#include "toolkit/implicit_animation.h"

namespace plimo {

ShownLoop::ShownLoop(Gtk::Widget& widget, const async::Clock& clock, Micros period, std::vector<StillRange> still,
                     std::function<void()> moved)
    : _widget(widget), _moved(std::move(moved)) {
  if (PacedBeat* beat = PacedBeat::on(clock)) _loop = std::make_unique<PacedLoop>(period, std::move(still), *beat);
  _map = _widget.signal_map().connect([this] { _sync(true); });
  _unmap = _widget.signal_unmap().connect([this] { _sync(false); }, false);
  _allowance = toolkit::animationsAllowedChanged().connect([this] { _sync(_widget.get_mapped()); });
  if (auto settings = Gtk::Settings::get_default()) {
    _platform = settings->property_gtk_enable_animations().signal_changed().connect([this] {
      _sync(_widget.get_mapped());
      _widget.queue_draw();  // still at phase 0, or moving again
    });
  }
  // The widget may be mapped already, in which case no map signal would come to start the loop.
  _sync(_widget.get_mapped());
}

ShownLoop::~ShownLoop() {
  _map.disconnect();
  _unmap.disconnect();
  _allowance.disconnect();
  _platform.disconnect();
  // A listener id is stored only after _loop was found to exist, so the pointer needs no check
  // here.
  if (_listening) _loop->removeListener(*_listening);
}

void ShownLoop::setWanted(bool wanted) {
  _wanted = wanted;
  _sync(_widget.get_mapped());
}

double ShownLoop::phase() const { return _loop && toolkit::platformAnimationsOn() ? _loop->value() : 0.0; }

void ShownLoop::_sync(bool shown) {
  const bool wanted =
      _loop && _wanted && shown && toolkit::platformAnimationsOn() && toolkit::animationsAllowed(_widget);
  // Repeated calls with the same outcome stop here, so a second listener is never added over the
  // first.
  if (wanted == listening()) return;
  if (!wanted) {
    _loop->removeListener(*_listening);
    _listening.reset();
    return;
  }
  _listening = _loop->addListener([this] {
    if (_moved) _moved();
  });
}

}  // namespace plimo
