#pragma once

// The desktop's text size, as GTK 3 applies it: points become pixels at the screen's resolution,
// which the desktop's text scaling factor (gtk-xft-dpi in GtkSettings, 96 × 1024 at normal size) and
// GDK_DPI_SCALE both move. Every font size of the views is given in pixels at normal size and goes
// through one of these, so that all text follows the same scale:
// - style sheets write `cssFontSize(px)` (app/appearance/text_size.h): points, which GTK resolves
//   at every style pass, so a sheet loaded once stays right when the desktop's setting changes;
// - Pango attributes and font descriptions take `pangoTextSize(px)` (points in Pango units), which the
//   widget's Pango context resolves the same way;
// - geometry laid out with the text (`scaledText`, s(x) = x at normal size) and capped sizes
//   (`cssCappedFontSize`) are pixels of the moment: their owners rebuild them on
//   `connectTextScaleChanged`, or keep them in a sheet of `addTextScaledScreenStyle`.

#include <pango/pango.h>
#include <sigc++/connection.h>
#include <sigc++/functors/slot.h>

#include <functional>
#include <string>

#include "app/appearance/text_size.h"

namespace plimo {

// The scale of the default screen's text: its resolution over 96 (1 at normal size, and when GTK has
// no screen or knows no resolution).
double textScale();

// s(x): a size of `px` pixels at normal size, at the current text scale.
double scaledText(double px);

// The current text scale held to at most `cap` (a bar whose text grows to at most 1.3 times).
double cappedTextScale(double cap);

// A CSS font-size value of `px` × `cappedTextScale(cap)` pixels: "15.6px" for (12, 1.3) at scale 1.5.
std::string cssCappedFontSize(double px, double cap);

// `px` pixels at normal size as a Pango size (points × PANGO_SCALE) that follows the text scale, for
// pango_attr_size_new and Pango::FontDescription::set_size on a widget's layout.
int pangoTextSize(double px);

// A Pango size attribute of `pangoTextSize(px)` over the whole text.
PangoAttribute* textSizeAttribute(double px);

// Calls `slot` after the text scale changed (the desktop's setting, or gtk-xft-dpi set on GtkSettings).
sigc::connection connectTextScaleChanged(sigc::slot<void()> slot);

// Adds a style sheet for the whole default screen built by `build` from the text scale of the moment
// (capped sizes, boxes that hold text): built now and again each time the scale changes. Rules that
// must win over a view's fixed sheet name a more specific selector.
void addTextScaledScreenStyle(std::function<std::string()> build);

}  // namespace plimo
