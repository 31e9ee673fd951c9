#pragma once

// Whether a widget is still there, for a step that waits and then wants to touch it: the watch learns
// of the widget's destruction and forgets the widget when the watch itself goes first.

#include <gtkmm/widget.h>

#include <memory>

namespace plimo {

class WidgetWatch {
 public:
  explicit WidgetWatch(Gtk::Widget& widget) : _widget(&widget), _gone(std::make_unique<bool>(false)) {
    widget.add_destroy_notify_callback(_gone.get(), [](void* flag) -> void* {
      *static_cast<bool*>(flag) = true;
      return nullptr;
    });
  }
  ~WidgetWatch() {
    if (!*_gone) _widget->remove_destroy_notify_callback(_gone.get());
  }
  WidgetWatch(const WidgetWatch&) = delete;
  WidgetWatch& operator=(const WidgetWatch&) = delete;

  // The widget, or null once it is gone.
  Gtk::Widget* get() const { return *_gone ? nullptr : _widget; }

 private:
  Gtk::Widget* _widget;
  std::unique_ptr<bool> _gone;
};

}  // namespace plimo
