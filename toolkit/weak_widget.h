#pragma once

// A widget held without a reference: it reads null once the widget is gone. For a focus to give back
// later, which may be destroyed in the meantime.

#include <gtk/gtk.h>

namespace toolkit {

class WeakWidget {
 public:
  WeakWidget() = default;
  ~WeakWidget() { set(nullptr); }
  WeakWidget(const WeakWidget&) = delete;
  WeakWidget& operator=(const WeakWidget&) = delete;

  void set(GtkWidget* widget) {
    if (_widget != nullptr) g_object_remove_weak_pointer(G_OBJECT(_widget), reinterpret_cast<gpointer*>(&_widget));
    _widget = widget;
    if (_widget != nullptr) g_object_add_weak_pointer(G_OBJECT(_widget), reinterpret_cast<gpointer*>(&_widget));
  }
  GtkWidget* get() const { return _widget; }

 private:
  GtkWidget* _widget = nullptr;
};

}  // namespace toolkit
