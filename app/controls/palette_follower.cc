/*
 * Turns style updates into at most one queued restyle, and drops that restyle when the follower
 * goes.
 */
#include "app/controls/palette_follower.h"

#include <glibmm/main.h>

namespace plimo {

PaletteFollower::PaletteFollower(Gtk::Widget& widget, std::function<void()> restyle)
    : _restyle(std::move(restyle)), _drawnIn(PlimoPalette::current().brightness) {
  _updates = widget.signal_style_updated().connect(sigc::mem_fun(*this, &PaletteFollower::_styleUpdated));
}

PaletteFollower::~PaletteFollower() {
  _updates.disconnect();
  _pending.disconnect();
}

void PaletteFollower::_styleUpdated() {
  if (PlimoPalette::current().brightness == _drawnIn || _pending.connected()) return;
  _pending = Glib::signal_idle().connect([this] {
    // Recorded when the idle turn runs, not when it was queued, so further palette changes in
    // between are covered by this one restyle.
    _drawnIn = PlimoPalette::current().brightness;
    _restyle();
    return false;
  });
}

}  // namespace plimo
