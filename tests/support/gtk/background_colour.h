#pragma once

// The background colour the style sheets give `widget` in its current state.

#include <gdkmm/rgba.h>
#include <gtkmm/widget.h>

namespace plimo::testing {

inline Gdk::RGBA backgroundOf(Gtk::Widget& widget) {
  GdkRGBA* colour = nullptr;
  auto* context = widget.get_style_context()->gobj();
  gtk_style_context_get(context, gtk_style_context_get_state(context), "background-color", &colour, nullptr);
  Gdk::RGBA result(colour, true);
  gdk_rgba_free(colour);
  return result;
}

}  // namespace plimo::testing
