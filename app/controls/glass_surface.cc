/*
 * Paints translucent glass with cairo, as a rounded container and as a fading band. Both take
 * their colour from the current palette when asked for a fill and pass it through glassFill, which
 * swaps in the plain opacity when glassPlain says so. Their constructors subscribe through
 * watchPlain to the signals behind that answer, and their destructors drop the connections. The
 * container also widens its clip during size allocation, because its shadow is painted outside the
 * space it was given.
 */
#include "app/controls/glass_surface.h"

#include <gtkmm/settings.h>

#include <algorithm>
#include <cmath>

#include "app/controls/theme_css.h"
#include "toolkit/control_key.h"

namespace plimo {
namespace {

constexpr double kPlainOpacity = 0.94;
constexpr double kEdgeWidth = 0.5;

bool highContrast(const Glib::RefPtr<Gtk::Settings>& settings) {
  const Glib::ustring theme = settings->property_gtk_theme_name().get_value();
  // A prefix match, so "HighContrastInverse" counts as well as "HighContrast".
  return theme.find("HighContrast") == 0;
}

// Redraws `widget` whenever what glassPlain reads changes.
std::vector<sigc::connection> watchPlain(Gtk::Widget& widget) {
  // The lambda holds a bare reference that sigc++ does not track, and the flag and the settings
  // can outlive the widget. The caller must therefore keep the returned connections and disconnect
  // them before the widget goes.
  auto redraw = [&widget] { widget.queue_draw(); };
  auto settings = widget.get_settings();
  return {reduceTransparency().signalChanged().connect(redraw),
          settings->property_gtk_enable_animations().signal_changed().connect(redraw),
          settings->property_gtk_theme_name().signal_changed().connect(redraw)};
}

// `colour`, or `colour` almost opaque where glass is plain.
Argb glassFill(Gtk::Widget& widget, Argb colour) {
  return glassPlain(widget) ? withOpacity(colour, kPlainOpacity) : colour;
}

void disconnectAll(std::vector<sigc::connection>& connections) {
  for (auto& c : connections) c.disconnect();
}

// A soft shadow of the rounded rectangle: layers spread over the blur radius, each adding a share of
// the shadow's opacity, so the edge falls off across the blur instead of ending hard.
void paintShadow(const Cairo::RefPtr<Cairo::Context>& cr, double width, double height, double radius,
                 const GlassShadow& shadow, Argb colour) {
  const Rgba c = toRgba(colour);
  // At least one layer, so a blur of 0 still paints a single hard-edged shadow and the divisions
  // below stay defined.
  const int layers = std::max(1, static_cast<int>(std::ceil(shadow.blur)));
  // Layers painted over each other multiply what they let through, so the share is a root and not
  // alpha / layers. With alpha 0.5 and 2 layers the share is about 0.293, and 1 - 0.707 * 0.707
  // gives 0.5 again where both overlap.
  const double share = 1.0 - std::pow(1.0 - c.alpha, 1.0 / layers);
  for (int i = 0; i < layers; ++i) {
    // Runs from half the blur outside the rectangle to nearly half inside it: a blur of 18 gives
    // spreads from 9 down to -8. The corner radius follows the spread, held at 0 once a layer
    // shrinks by more than the radius.
    const double spread = shadow.blur / 2 - shadow.blur * i / layers;
    addRoundedRect(cr, shadow.dx - spread, shadow.dy - spread, width + 2 * spread, height + 2 * spread,
                   std::max(0.0, radius + spread));
    cr->set_source_rgba(c.red, c.green, c.blue, share);
    cr->fill();
  }
}

}  // namespace

async::ObservableValue<bool>& reduceTransparency() {
  // Created on the first call and shared by all callers, so a change redraws each widget that
  // watches it.
  static async::ObservableValue<bool> flag(false);
  return flag;
}

async::Task<void> initA11yChannel() { co_return; }

bool glassPlain(Gtk::Widget& widget) {
  if (reduceTransparency().value()) return true;
  auto settings = widget.get_settings();
  return highContrast(settings) || !settings->property_gtk_enable_animations().get_value();
}

Argb withOpacity(Argb colour, double opacity) {
  // The clamp keeps the value within one byte, so the shift below cannot overflow. An opacity of
  // 0.94 gives 239.7, rounded to 240 (0xF0). The colour's former alpha is dropped, not multiplied
  // in.
  const auto alpha = static_cast<Argb>(std::lround(std::clamp(opacity, 0.0, 1.0) * 255));
  return (alpha << 24) | (colour & 0x00FFFFFF);
}

GlassShadow glassShadowFor(Brightness brightness) {
  return brightness == Brightness::dark ? GlassShadow{0, 6, 18} : GlassShadow{0, 2, 12};
}


// ---- GlassSurface --------------------------------------------------------------------------------

GlassSurface::GlassSurface(GlassSurfaceOptions options) : _options(std::move(options)) {
  if (!_options.key.empty()) toolkit::setControlKey(*this, _options.key);
  set_border_width(_options.padding);
  set_app_paintable(true);
  _watching = watchPlain(*this);
}

GlassSurface::~GlassSurface() { disconnectAll(_watching); }

Argb GlassSurface::fill() { return glassFill(*this, PlimoPalette::current().glass); }

void GlassSurface::on_size_allocate(Gtk::Allocation& allocation) {
  // The base class places the child and sets a clip of its own, so the wider clip has to be set
  // after this call.
  Gtk::Box::on_size_allocate(allocation);
  // The shadow reaches past the surface; GTK clips a view to its clip rectangle. The longer of the
  // two palettes' shadows, so a palette swap needs no new layout.
  int reach = 0;
  for (Brightness b : {Brightness::dark, Brightness::light}) {
    const GlassShadow shadow = glassShadowFor(b);
    // Half the blur plus the larger offset: 9 + 6 = 15 for dark and 6 + 2 = 8 for light, so the
    // clip grows by 15 on each side.
    reach = std::max(reach, static_cast<int>(std::ceil(shadow.blur / 2 + std::max(std::abs(shadow.dx), std::abs(shadow.dy)))));
  }
  Gtk::Allocation clip(allocation.get_x() - reach, allocation.get_y() - reach, allocation.get_width() + 2 * reach,
                       allocation.get_height() + 2 * reach);
  set_clip(clip);
}

bool GlassSurface::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const PlimoPalette& palette = PlimoPalette::current();
  const double width = get_allocated_width(), height = get_allocated_height();
  const double radius = _options.borderRadius;

  cr->save();
  // Painted before the corner clip is set, since the clip would cut off the part that lies outside
  // the surface.
  paintShadow(cr, width, height, radius, glassShadowFor(palette.brightness), palette.glassShadow);
  cr->restore();

  cr->save();
  addRoundedRect(cr, 0, 0, width, height, radius);
  // Keeps the path after clipping, so the fill below uses the same rounded rectangle. The restore
  // further down lifts the clip before the edge is drawn.
  cr->clip_preserve();
  setSourceColour(cr, fill());
  cr->fill();
  Gtk::Box::on_draw(cr);  // the child, clipped to the corners
  cr->restore();

  // A stroke is centred on its path. Insetting by half the line width, 0.25, puts the 0.5 line
  // between 0 and 0.5, inside the surface.
  addRoundedRect(cr, kEdgeWidth / 2, kEdgeWidth / 2, width - kEdgeWidth, height - kEdgeWidth, radius);
  cr->set_line_width(kEdgeWidth);
  setSourceColour(cr, palette.glassEdge);
  cr->stroke();
  return true;
}

// ---- GlassBand -----------------------------------------------------------------------------------

GlassBand::GlassBand(int height, int fade) : _height(height), _fade(fade) {
  // A width of -1 leaves the width unrequested.
  set_size_request(-1, height + fade);
  set_hexpand(true);
  _watching = watchPlain(*this);
}

GlassBand::~GlassBand() { disconnectAll(_watching); }

Argb GlassBand::fill() { return glassFill(*this, PlimoPalette::current().glassBand); }

bool GlassBand::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double full = get_allocated_height();
  const Rgba c = toRgba(fill());
  // Solid down to `height`, then fading to nothing at the bottom edge.
  auto mask = Cairo::LinearGradient::create(0, 0, 0, full);
  mask->add_color_stop_rgba(0, c.red, c.green, c.blue, c.alpha);
  // The solid part ends at this fraction: height 54 and fade 18 give 54 / 72 = 0.75. With no
  // height the stop goes to 1, which avoids dividing by zero.
  mask->add_color_stop_rgba(full > 0 ? _height / full : 1, c.red, c.green, c.blue, c.alpha);
  // The same colour at alpha 0, so only the opacity changes along the fade and not the hue.
  mask->add_color_stop_rgba(1, c.red, c.green, c.blue, 0);
  cr->rectangle(0, 0, get_allocated_width(), full);
  cr->set_source(mask);
  cr->fill();
  return true;
}

}  // namespace plimo
