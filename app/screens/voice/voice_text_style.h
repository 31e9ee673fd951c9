#pragma once

// The label looks the voice views share: an icon from the icon font, and plain text in a colour and
// size (equal-width digits for clocks and times).

#include <gtkmm/label.h>

#include "app/appearance/plimo_palette.h"

namespace plimo::voice_views {

// Shows the icon `name` (a ligature of the rounded icon font) in `colour` at `size` pixels.
void setIcon(Gtk::Label& label, const char* name, Argb colour, int size);
// Styles the label's text; `tabular` gives digits of equal width.
void styleText(Gtk::Label& label, Argb colour, double size, bool bold = false, bool tabular = false);

}  // namespace plimo::voice_views
