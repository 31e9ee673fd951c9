#pragma once

// Icons are glyphs of the rounded icon font, labels whose text is the icon's ligature name
// ("search", "close") and which carry the style class "plimo-icon". Screen readers must not hear
// those names: once installed, every such label that is shown is hidden from assistive tools (no
// name, the redundant role), and a button named by nothing but its glyph takes its tooltip (or the
// other texts it holds) as its name. Installed once for the process with the theme's style sheet.

#include <gtkmm/widget.h>

namespace plimo {

void installIconAccessibility();

// Whether `widget` is an icon glyph (a label with the "plimo-icon" class).
bool isIconGlyph(Gtk::Widget& widget);

}  // namespace plimo
