#include "toolkit/pass_through.h"

#include <gdkmm/window.h>

namespace toolkit {

namespace {

void passWindowThrough(Gtk::Widget& layer) {
  if (!layer.get_has_window()) return;
  if (Glib::RefPtr<Gdk::Window> window = layer.get_window()) window->set_pass_through(true);
}

}  // namespace

void addPassThroughLayer(Gtk::Overlay& overlay, Gtk::Widget& layer) {
  overlay.add_overlay(layer);
  overlay.set_overlay_pass_through(layer, true);
  if (!layer.get_has_window()) return;
  // The layer's own window comes with its realisation, and again with each one after it leaves a
  // window and joins another.
  layer.signal_realize().connect([&layer] { passWindowThrough(layer); });
  if (layer.get_realized()) passWindowThrough(layer);
}

}  // namespace toolkit
