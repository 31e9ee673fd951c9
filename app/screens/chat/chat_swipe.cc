/*
 * Turns touch points into a running sum in the caller's variable, zeroed at begin and handed over
 * when the swipe signal fires.
 */
#include "app/screens/chat/chat_swipe.h"

namespace plimo::chat {

ChatSwipe::ChatSwipe(Gtk::Widget& widget, double& distance, Ended ended)
    : _swipe(Gtk::GestureSwipe::create(widget)), _distance(distance), _ended(std::move(ended)) {
  _swipe->set_touch_only(true);
  _swipe->set_propagation_phase(Gtk::PHASE_CAPTURE);
  _swipe->signal_begin().connect([this](GdkEventSequence* sequence) {
    _distance = 0;
    double y = 0;
    if (!_swipe->get_point(sequence, _lastX, y)) _lastX = 0;
  });
  _swipe->signal_update().connect([this](GdkEventSequence* sequence) {
    double x = 0, y = 0;
    if (!_swipe->get_point(sequence, x, y)) return;
    // Steps add up with their sign: x going 100, 130, 120 gives 30 - 10 = 20.
    _distance += x - _lastX;
    _lastX = x;
  });
  _swipe->signal_swipe().connect([this](double velocityX, double) {
    if (_ended) _ended(_distance, velocityX);
  });
}

}  // namespace plimo::chat
