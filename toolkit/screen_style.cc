/*
 * Parses a style sheet and installs it screen-wide, with a warning in the log when GTK refuses it.
 */
#include "toolkit/screen_style.h"

#include <glib.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

#include <set>

namespace toolkit {

void addScreenStyle(const char* css) {
  static std::set<const char*> added;
  // The set compares addresses, not text, and the address is stored before parsing, so a refused
  // sheet is not tried again.
  if (!added.insert(css).second) return;
  auto provider = Gtk::CssProvider::create();
  try {
    provider->load_from_data(css);
  } catch (const Glib::Error& e) {
    g_warning("toolkit: style refused: %s", e.what().c_str());
    return;
  }
  // Under the application's own sheet, which may restyle these views.
  Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), provider,
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION - 1);
}

}  // namespace toolkit
