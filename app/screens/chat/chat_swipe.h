#pragma once

// A sideways touch swipe over a widget: touch screens only, a mouse drag is no swipe. It adds up how
// far the touch went along x (to the right positive, to the left negative) and, when the touch
// lifts, tells that distance with the speed along x it lifted at. It sees the touches before the
// widgets inside and takes none of them from them.

#include <functional>

#include <gtkmm/gestureswipe.h>
#include <gtkmm/widget.h>

namespace plimo::chat {

class ChatSwipe {
 public:
  // distance in px, velocity in px/s along x.
  using Ended = std::function<void(double distance, double velocity)>;
  // `distance` holds the running distance and outlives the swipe, as `widget` does.
  ChatSwipe(Gtk::Widget& widget, double& distance, Ended ended);

 private:
  Glib::RefPtr<Gtk::GestureSwipe> _swipe;
  double& _distance;
  double _lastX = 0;
  Ended _ended;
};

}  // namespace plimo::chat
