#pragma once

// What the view benchmarks do with their window: show it at a size and wait until it is mapped, and
// lay out and paint its content into an image as a frame would, without waiting for the frame
// clock's pace.

#include <cairomm/context.h>
#include <cairomm/surface.h>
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

}  // namespace plimo::bench
