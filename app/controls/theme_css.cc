/*
 * Puts three style sheets on the screen: the theme's own, the flat button states and the focus
 * ring. Only the theme's is loaded again, by _load() when the controller signals a change; the
 * others are loaded once. The controller also gets redrawAllWindows() as a callback, which the
 * destructor takes back, so the controller has to outlive this object.
 */
#include "app/controls/theme_css.h"

#include <gtkmm/stylecontext.h>
#include <gtkmm/window.h>

#include "app/appearance/app_theme_css.h"
#include "app/controls/icon_accessibility.h"
#include "app/controls/pointer_cursor.h"
#include "app/kit/log.h"

namespace plimo {

ThemeCss::ThemeCss(ThemeController& controller, Glib::RefPtr<Gdk::Screen> screen)
    : _controller(controller), _screen(screen ? std::move(screen) : Gdk::Screen::get_default()),
      _provider(Gtk::CssProvider::create()), _flatStates(Gtk::CssProvider::create()),
      _focusRing(Gtk::CssProvider::create()) {
  _load();
  Gtk::StyleContext::add_provider_for_screen(_screen, _provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  _flatStates->load_from_data(std::string(flatButtonStates()));
  // Where rules conflict, GTK lets the higher provider priority win: the theme overrides these
  // flat states, and the focus ring, one step above, overrides the theme.
  Gtk::StyleContext::add_provider_for_screen(_screen, _flatStates, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION - 2);
  _focusRing->load_from_data(std::string(focusRing()));
  Gtk::StyleContext::add_provider_for_screen(_screen, _focusRing, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  _controller.signalChanged().connect(sigc::mem_fun(*this, &ThemeCss::_load));
  _controller.setRebuildAll(&redrawAllWindows);
  // The cursors belong to the theme data, but GTK's style sheets cannot carry them.
  installPointerCursors();
  // Nor can they keep the icon font's glyph names from screen readers.
  installIconAccessibility();
}

ThemeCss::~ThemeCss() {
  _controller.setRebuildAll(nullptr);
  Gtk::StyleContext::remove_provider_for_screen(_screen, _focusRing);
  Gtk::StyleContext::remove_provider_for_screen(_screen, _flatStates);
  Gtk::StyleContext::remove_provider_for_screen(_screen, _provider);
}

void ThemeCss::_load() {
  const std::string& css = _controller.theme();
  // Compares addresses, not text, so a different sheet has to come from a different string object.
  if (&css == _loaded) return;  // a change of choice that kept the palette
  try {
    _provider->load_from_data(css);
    // Recorded only after a load that did not throw, so a refused sheet is tried again at the next
    // change signal.
    _loaded = &css;
  } catch (const Glib::Error& e) {
    logLine("theme", "style sheet refused: " + std::string(e.what()));
  }
}

void redrawAllWindows() {
  for (Gtk::Window* window : Gtk::Window::list_toplevels()) window->queue_draw();
}

void setSourceColour(const Cairo::RefPtr<Cairo::Context>& cr, Argb colour) {
  const Rgba c = toRgba(colour);
  cr->set_source_rgba(c.red, c.green, c.blue, c.alpha);
}

}  // namespace plimo
