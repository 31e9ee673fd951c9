#pragma once

// Press and hold on the record button: the press starts a take in its holding form, and from then on
// the pointer belongs to the hold until the button comes up, whatever shows under it meanwhile (the
// composer with the button gives way to the hold strip at once). Sliding up by the lock's height
// locks the take, sliding left far enough cancels it, and letting go hands it back to decide (send,
// or a take that only just began goes on locked, as after a click).

#include <gdk/gdk.h>
#include <gtkmm/widget.h>
#include <gtkmm/window.h>
#include <sigc++/connection.h>

#include <functional>

namespace plimo::voice_views {

class HoldToRecord {
 public:
  // How far the pointer travels, in pixels, to lock (up) or to cancel (left).
  static constexpr double kLockRise = 60;
  static constexpr double kCancelSlide = 100;

  struct Actions {
    std::function<void()> press;
    std::function<void()> lock;
    std::function<void()> cancel;
    std::function<void()> release;
  };
  HoldToRecord(Gtk::Widget& button, Actions actions);
  ~HoldToRecord();
  HoldToRecord(const HoldToRecord&) = delete;
  HoldToRecord& operator=(const HoldToRecord&) = delete;

  bool holding() const { return _window != nullptr; }

 private:
  bool _pressed(GdkEventButton* event);
  bool _event(GdkEvent* event);
  // Lets the pointer go; `then` runs after.
  void _end(const std::function<void()>& then);

  Gtk::Widget& _button;
  Actions _actions;
  Gtk::Window* _window = nullptr;
  GdkSeat* _seat = nullptr;
  double _fromX = 0, _fromY = 0;
  sigc::connection _pressLink;
  sigc::connection _eventLink;
};

}  // namespace plimo::voice_views
