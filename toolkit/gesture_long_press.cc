#include "toolkit/gesture_long_press.h"

namespace toolkit {

LongPressHelper::LongPressHelper(Gtk::Widget& widget, Handlers handlers)
    : _handlers(std::move(handlers)), _gesture(Gtk::GestureLongPress::create(widget)) {
  _gesture->set_propagation_phase(Gtk::PHASE_BUBBLE);
  _gesture->signal_pressed().connect([this](double x, double y) {
    // Claimed, so the release that follows does not also click what lies under the finger.
    _gesture->set_state(Gtk::EVENT_SEQUENCE_CLAIMED);
    if (_handlers.pressed) _handlers.pressed(x, y);
  });
}

LongPressHelper::~LongPressHelper() { _gesture->set_propagation_phase(Gtk::PHASE_NONE); }

}  // namespace toolkit
