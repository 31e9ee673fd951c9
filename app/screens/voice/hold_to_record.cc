#include "app/screens/voice/hold_to_record.h"

namespace plimo::voice_views {

HoldToRecord::HoldToRecord(Gtk::Widget& button, Actions actions) : _button(button), _actions(std::move(actions)) {
  _button.add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
  // Before the button's own handling: a held press never turns into a click.
  _pressLink = _button.signal_button_press_event().connect(sigc::mem_fun(*this, &HoldToRecord::_pressed), false);
}

HoldToRecord::~HoldToRecord() {
  _pressLink.disconnect();
  _end(nullptr);
}

bool HoldToRecord::_pressed(GdkEventButton* event) {
  if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY || holding()) return false;
  auto* window = dynamic_cast<Gtk::Window*>(_button.get_toplevel());
  GdkSeat* seat = gdk_event_get_seat(reinterpret_cast<GdkEvent*>(event));
  if (window == nullptr || !window->get_window() || seat == nullptr) return false;
  // Every pointer event of the hold comes to the window, even once the button itself has gone.
  const GdkGrabStatus grabbed = gdk_seat_grab(seat, window->get_window()->gobj(), GDK_SEAT_CAPABILITY_ALL_POINTING,
                                              FALSE, nullptr, reinterpret_cast<GdkEvent*>(event), nullptr, nullptr);
  if (grabbed != GDK_GRAB_SUCCESS) return false;
  _window = window;
  _seat = seat;
  _fromX = event->x_root;
  _fromY = event->y_root;
  _eventLink = window->signal_event().connect(sigc::mem_fun(*this, &HoldToRecord::_event), false);
  if (_actions.press) _actions.press();
  return true;
}

bool HoldToRecord::_event(GdkEvent* event) {
  switch (event->type) {
    case GDK_MOTION_NOTIFY: {
      const double rise = _fromY - event->motion.y_root, slide = _fromX - event->motion.x_root;
      if (rise >= kLockRise) {
        _end(_actions.lock);
      } else if (slide >= kCancelSlide) {
        _end(_actions.cancel);
      }
      return true;
    }
    case GDK_BUTTON_RELEASE:
      if (event->button.button == GDK_BUTTON_PRIMARY) _end(_actions.release);
      return true;
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_SCROLL:
      return true;
    case GDK_GRAB_BROKEN:
      // Something else took the pointer: the take goes on, locked, for the user to decide.
      _end(_actions.lock);
      return false;
    default:
      return false;
  }
}

void HoldToRecord::_end(const std::function<void()>& then) {
  if (!holding()) return;
  _eventLink.disconnect();
  if (_seat != nullptr) gdk_seat_ungrab(_seat);
  _window = nullptr;
  _seat = nullptr;
  if (then) then();
}

}  // namespace plimo::voice_views
