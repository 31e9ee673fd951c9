#pragma once

// What the view benchmarks do with their window: show it at a size and wait until it is mapped, and
// lay out and paint its content into an image as a frame would, without waiting for the frame
// clock's pace; let the loop settle and count its wake-ups.

#include <cairomm/context.h>
#include <cairomm/surface.h>
#include <glib.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>

namespace plimo::bench {

inline void showMapped(Gtk::Window& window, int width, int height) {
  window.set_default_size(width, height);
  window.show_all();
  while (!window.get_mapped()) g_main_context_iteration(nullptr, true);
}

inline void paint(Gtk::Window& window) {
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, window.get_allocated_width(),
                                             window.get_allocated_height());
  auto cr = Cairo::Context::create(surface);
  // What the frame clock's layout phase does: allocate what asked for it, at once.
  gtk_container_check_resize(GTK_CONTAINER(window.gobj()));
  gtk_widget_draw(GTK_WIDGET(window.gobj()), cr->cobj());
}

// Runs what is pending on the loop, up to a bound.
inline void settle() {
  for (int i = 0; i < 10000 && Gtk::Main::events_pending(); ++i) Gtk::Main::iteration(false);
}

// While it lives, counts the default main context's wake-ups: every return from its poll.
class WakeupCount {
 public:
  WakeupCount() {
    _system = g_main_context_get_poll_func(nullptr);
    g_main_context_set_poll_func(nullptr, &WakeupCount::_poll);
  }
  ~WakeupCount() { g_main_context_set_poll_func(nullptr, _system); }
  WakeupCount(const WakeupCount&) = delete;
  WakeupCount& operator=(const WakeupCount&) = delete;

  static inline int count = 0;

 private:
  static gint _poll(GPollFD* fds, guint n, gint timeout) {
    const gint result = _system(fds, n, timeout);
    ++count;
    return result;
  }
  static inline GPollFunc _system = nullptr;
};

}  // namespace plimo::bench
