#pragma once

// The GTK side of the theme: installs the controller's style sheet for the whole screen and swaps it
// whenever the palette changes, then redraws every window (painted views read the palette directly).
// It also installs the theme's pointer cursors (pointer_cursor.h).

#include <cairomm/context.h>
#include <gdkmm/screen.h>
#include <gtkmm/cssprovider.h>
#include <sigc++/sigc++.h>

#include "app/appearance/plimo_palette.h"
#include "app/appearance/theme_controller.h"

namespace plimo {

class ThemeCss : public sigc::trackable {
 public:
  // `controller` must outlive this object. Without a screen, the default screen.
  explicit ThemeCss(ThemeController& controller, Glib::RefPtr<Gdk::Screen> screen = {});
  ~ThemeCss();
  ThemeCss(const ThemeCss&) = delete;
  ThemeCss& operator=(const ThemeCss&) = delete;

  const Glib::RefPtr<Gtk::CssProvider>& provider() const { return _provider; }

 private:
  void _load();

  ThemeController& _controller;
  Glib::RefPtr<Gdk::Screen> _screen;
  Glib::RefPtr<Gtk::CssProvider> _provider;
  // The flat buttons' states, beneath the views' own sheets (toolkit/screen_style.h).
  Glib::RefPtr<Gtk::CssProvider> _flatStates;
  Glib::RefPtr<Gtk::CssProvider> _focusRing;  // above every view's own sheet
  const std::string* _loaded = nullptr;
};

// Queues a redraw of every toplevel window.
void redrawAllWindows();

// A palette colour as Cairo's source colour, for painted views.
void setSourceColour(const Cairo::RefPtr<Cairo::Context>& cr, Argb colour);

}  // namespace plimo
