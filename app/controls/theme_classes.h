#pragma once

// Colours a view takes from the theme by name: the style sheet's role classes (".plimo-fg-muted"),
// which follow every theme switch, where a colour read from the palette while the view is built stays
// in the theme of that moment.

#include <gtkmm/widget.h>

#include <string>

#include "app/appearance/plimo_palette.h"

namespace plimo {

// A colour role of the palette: &PlimoPalette::muted.
using PaletteRoleColour = Argb PlimoPalette::*;

// "plimo-fg-muted" for &PlimoPalette::muted.
std::string foregroundClass(PaletteRoleColour role);

// Draws `widget`'s text (and a label's glyphs) in the role's colour of the theme in force, now and
// after every switch; any role it was given before is dropped.
void setForeground(Gtk::Widget& widget, PaletteRoleColour role);

}  // namespace plimo
