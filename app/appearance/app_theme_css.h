#pragma once

// The toolkit's theme data for a palette: a GTK style sheet. It names every colour role
// ("@plimo_panel_high") and the folder strip's colours of the palette's brightness
// ("@plimo_folder_count_fill"), gives each role a foreground and a background class (".plimo-fg-muted",
// ".plimo-bg-panel-high") and styles the toolkit's own widgets: page background, bars, menus, inputs,
// dialogs, snack bars, the brand's gradient button (".gradient-button", ".busy" while busy), icons in
// the rounded icon font (".plimo-icon", the icon's name as text) and the file drop hint.

#include <string>
#include <string_view>

#include "app/appearance/plimo_palette.h"

namespace plimo {

// Pure: the same palette always gives the same text.
std::string buildAppTheme(const PlimoPalette& palette);

// Flat buttons while hovered, pressed or checked, in either palette: a faint wash of the button's own
// text colour where the toolkit would draw its light button face (white under white text in the dark
// theme). Installed beneath the views' own style sheets, so that a view's rules for its buttons win.
std::string_view flatButtonStates();

// The keyboard's place: a ring in the accent colour around the focused control, which GTK draws only
// once the keyboard is in use. Installed above the views' own style sheets, so that no view's looks
// hide it.
std::string_view focusRing();

// A colour in CSS: "#rrggbb" when opaque, else "rgba(r,g,b,a)" with `a` to three significant digits and
// a decimal point whatever the locale ("rgba(11,16,32,0.62)").
std::string cssColour(Argb colour);

// "panelHigh" -> "panel_high" (style sheet colour names) or "panel-high" (class names).
std::string roleCssName(std::string_view role, char separator);

}  // namespace plimo
