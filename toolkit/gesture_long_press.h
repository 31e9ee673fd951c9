#pragma once

#include <functional>

#include <gtkmm/gesturelongpress.h>
#include <gtkmm/widget.h>

namespace toolkit {

// A press held in place, over GTK's long-press gesture (its delay is the desktop's long-press time,
// and moving past the drag threshold cancels it). Owned by the view that owns `widget`.
class LongPressHelper {
 public:
  struct Handlers {
    // The press was held long enough; widget coordinates.
    std::function<void(double x, double y)> pressed;
  };

  LongPressHelper(Gtk::Widget& widget, Handlers handlers);
  ~LongPressHelper();
  LongPressHelper(const LongPressHelper&) = delete;
  LongPressHelper& operator=(const LongPressHelper&) = delete;

  Gtk::GestureLongPress& gesture() { return *_gesture.operator->(); }

 private:
  Handlers _handlers;
  Glib::RefPtr<Gtk::GestureLongPress> _gesture;
};

}  // namespace toolkit
