/*
 * Derives text sizes from the default screen's resolution and reports when that resolution
 * changes. The plain functions read the scale afresh at each call and store nothing, so a pixel
 * size they gave goes stale on a change. addTextScaledScreenStyle() handles this for style sheets
 * by building them again through the shared signal.
 */
#include "app/controls/text_scale.h"

#include <gdk/gdk.h>
#include <gdkmm/screen.h>
#include <glib.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>
#include <sigc++/signal.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

namespace plimo {

namespace {

// The one signal of the default screen's resolution, connected on first use.
sigc::signal<void()>& changed() {
  static sigc::signal<void()> signal;
  static bool connected = false;
  if (!connected) {
    GdkScreen* screen = gdk_screen_get_default();
    if (screen) {
      // Set only once a screen exists, so a call made before that leaves the next call to try
      // again.
      connected = true;
      g_signal_connect(screen, "notify::resolution",
                       G_CALLBACK(+[](GObject*, GParamSpec*, gpointer) { signal.emit(); }), nullptr);
    }
  }
  return signal;
}

}  // namespace

double textScale() {
  GdkScreen* screen = gdk_screen_get_default();
  const double resolution = screen ? gdk_screen_get_resolution(screen) : -1.0;
  // GDK reports -1 when no resolution is set, which falls back to 1. A resolution of 144 gives
  // 1.5.
  return resolution > 0 && std::isfinite(resolution) ? resolution / 96.0 : 1.0;
}

double scaledText(double px) { return px * textScale(); }

double cappedTextScale(double cap) { return std::min(textScale(), cap); }

std::string cssCappedFontSize(double px, double cap) { return cssNumber(px * cappedTextScale(cap)) + "px"; }

// textScale() is left out on purpose: Pango applies the resolution when it resolves points, and a
// factor here would count it twice.
int pangoTextSize(double px) { return static_cast<int>(std::lround(px * kPointsPerPixel * PANGO_SCALE)); }

// The caller owns the attribute until it inserts it into a list.
PangoAttribute* textSizeAttribute(double px) { return pango_attr_size_new(pangoTextSize(px)); }

sigc::connection connectTextScaleChanged(sigc::slot<void()> slot) { return changed().connect(std::move(slot)); }

void addTextScaledScreenStyle(std::function<std::string()> build) {
  auto screen = Gdk::Screen::get_default();
  if (!screen) return;
  auto provider = Gtk::CssProvider::create();
  auto load = [provider, build = std::move(build)] {
    try {
      provider->load_from_data(build());
    } catch (const Glib::Error& e) {
      // A refused sheet is only logged; the next scale change builds and loads again.
      g_warning("text scale: style refused: %s", e.what().c_str());
    }
  };
  load();
  Gtk::StyleContext::add_provider_for_screen(screen, provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // For the program's life, like the screen's other sheets.
  connectTextScaleChanged(std::move(load));
}

}  // namespace plimo
