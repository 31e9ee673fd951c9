#include "app/screens/chat/rows/vanishing.h"

#include <algorithm>

#include <glibmm/main.h>
#include <gtkmm/settings.h>

namespace plimo::chat {

Vanishing::Vanishing(async::Clock& clock, Gtk::Orientation orientation) : Gtk::Box(orientation, 0), _clock(clock) {}

// The tick callback goes with the widget.
Vanishing::~Vanishing() = default;

void Vanishing::get_preferred_height_vfunc(int& minimum, int& natural) const {
  Gtk::Box::get_preferred_height_vfunc(minimum, natural);
  if (_factor >= 1) return;
  minimum = static_cast<int>(minimum * _factor);
  natural = static_cast<int>(natural * _factor);
}

void Vanishing::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  Gtk::Box::get_preferred_height_for_width_vfunc(width, minimum, natural);
  if (_factor >= 1) return;
  minimum = static_cast<int>(minimum * _factor);
  natural = static_cast<int>(natural * _factor);
}

void Vanishing::on_size_allocate(Gtk::Allocation& allocation) {
  if (_factor < 1) {
    // The content keeps its natural height; the view shows only its top part.
    Gtk::Allocation inner = allocation;
    int minimum = 0;
    int natural = 0;
    Gtk::Box::get_preferred_height_for_width_vfunc(allocation.get_width(), minimum, natural);
    inner.set_height(std::max(natural, allocation.get_height()));
    Gtk::Box::on_size_allocate(inner);
    set_allocation(allocation);
    set_clip(allocation);
  } else {
    Gtk::Box::on_size_allocate(allocation);
  }
  if (std::optional<double> loss = _report.laidOut(allocation.get_height()); loss && onShrink) onShrink(*loss);
}

bool Vanishing::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (_factor >= 1) return Gtk::Box::on_draw(cr);
  cr->rectangle(0, 0, get_allocated_width(), get_allocated_height());
  cr->clip();
  return Gtk::Box::on_draw(cr);
}

void Vanishing::vanish(std::function<void()> gone) {
  if (_start) return;
  _start = _clock.monotonicMs();
  _gone = std::move(gone);
  _ended = false;
  _animated = true;
  if (Glib::RefPtr<Gtk::Settings> settings = Gtk::Settings::get_default()) {
    _animated = settings->property_gtk_enable_animations();
  }
  if (!_step()) return;
  _tick = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
    const bool more = _step();
    if (!more) _tick = 0;
    return more;
  });
}

void Vanishing::restore() {
  if (_tick != 0) remove_tick_callback(_tick);
  _tick = 0;
  _start.reset();
  _ended = false;
  _gone = nullptr;
  set_opacity(1);
  if (_factor < 1) {
    _factor = 1;
    queue_resize();
  }
}

bool Vanishing::_step() {
  const double t =
      _animated ? std::clamp(static_cast<double>(_clock.monotonicMs() - *_start) / kVanishMs, 0.0, 1.0) : 1.0;
  const double eased = 1 - (1 - t) * (1 - t) * (1 - t);  // ease-out
  _factor = 1 - eased;
  set_opacity(_factor);
  queue_resize();
  if (t < 1 || _ended) return t < 1;
  _ended = true;
  // Never during layout or a tick: after the frame, and only while the view still vanishes.
  Glib::signal_idle().connect_once(sigc::track_obj(
      [this] {
        if (!_start || !_gone) return;
        std::function<void()> gone = std::move(_gone);
        _gone = nullptr;
        gone();
      },
      *this));
  return false;
}

}  // namespace plimo::chat
