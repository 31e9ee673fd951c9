#pragma once

// The label looks the voice views share: an icon from the icon font, and plain text in a colour and
// size (equal-width digits for clocks and times). A colour given as a palette role follows the theme
// when it switches; a colour given as a value stays as given.

#include <gtkmm/label.h>

#include "app/appearance/plimo_palette.h"
#include "app/controls/theme_classes.h"

namespace plimo::voice_views {

// Shows the icon `name` (a ligature of the rounded icon font) in `colour` at `size` pixels.
void setIcon(Gtk::Label& label, const char* name, Argb colour, int size);
void setIcon(Gtk::Label& label, const char* name, PaletteRoleColour colour, int size);
// Styles the label's text; `tabular` gives digits of equal width.
void styleText(Gtk::Label& label, Argb colour, double size, bool bold = false, bool tabular = false);
void styleText(Gtk::Label& label, PaletteRoleColour colour, double size, bool bold = false, bool tabular = false);

}  // namespace plimo::voice_views
