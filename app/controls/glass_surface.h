#pragma once

// Frosted glass for the controls that float over the scrolling chat (header pills and buttons, the
// composer dock, the pin bar, the plan dropdown, the jump pill, the now-playing bar). GTK 3 has no
// backdrop blur, so glass here is the plain translucent form: the palette's `glass` fill with a hairline
// `glassEdge` border and a `glassShadow` below. It turns almost opaque (0.94) when the platform asks
// for high contrast or reduced motion, or when reduceTransparency is on. Painted views: they read the
// current palette when they draw, so a palette swap reaches them with the redraw that follows it.

#include <cairomm/context.h>
#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>
#include <sigc++/sigc++.h>

#include <string>
#include <vector>

#include "app/appearance/plimo_palette.h"
#include "app/async/observable_value.h"
#include "app/async/task.h"
#include "app/controls/rounded_rect.h"

namespace plimo {

// The flag that makes all glass plain. False at start; nothing on this platform sets it. Main thread.
async::ObservableValue<bool>& reduceTransparency();

// Start-up step the entry awaits before the theme controller exists; on this platform there is no
// accessibility channel to open, so it completes at once.
async::Task<void> initA11yChannel();

// Whether glass is drawn plain where `widget` is: reduceTransparency, or the widget's settings ask for
// high contrast (a HighContrast theme) or for no animations.
bool glassPlain(Gtk::Widget& widget);

// `colour` with its opacity replaced by `opacity` (0 to 1).
Argb withOpacity(Argb colour, double opacity);

// The shadow under a glass surface: offset and blur radius, by the palette's brightness.
struct GlassShadow {
  double dx = 0;
  double dy = 0;
  double blur = 0;
};
GlassShadow glassShadowFor(Brightness brightness);

// On Linux no screen builds a glass surface: the chat's floating header and floating composer dock,
// its only users, belong to a layout this platform never selects, so only tests set these options.
struct GlassSurfaceOptions {
  double borderRadius = 0;  // idle platform hook (floating chat layout only): test seam
  bool strong = false;   // a stronger blur where the platform can blur (the plan dropdown)
  int padding = 0;       // around the child
  bool grouped = false;  // shares one backdrop read with its group where the platform can blur
  std::string key;       // the control key, when the surface itself is one
};

// A rounded floating glass surface holding one child, clipped to its corners.
class GlassSurface : public Gtk::Box {
 public:
  explicit GlassSurface(GlassSurfaceOptions options = {});
  ~GlassSurface() override;

  const GlassSurfaceOptions& options() const { return _options; }
  // The fill drawn now: `glass`, or `glass` at 0.94 when plain.
  Argb fill();

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  GlassSurfaceOptions _options;
  std::vector<sigc::connection> _watching;
};

// A full-width band behind the chat header or the composer: solid for `height`, then fading to nothing
// over `fade`. Its height is height + fade; its width is whatever it is given.
class GlassBand : public Gtk::DrawingArea {
 public:
  GlassBand(int height, int fade = 18);
  ~GlassBand() override;

  int solidHeight() const { return _height; }
  int fade() const { return _fade; }
  Argb fill();

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  int _height;
  int _fade;
  std::vector<sigc::connection> _watching;
};


}  // namespace plimo
