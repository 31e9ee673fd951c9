#pragma once

// The round icon buttons of the room views (the bars' mute and leave, the screen's header), each
// with its key and its spoken name.

#include <functional>
#include <string>

#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include "app/appearance/plimo_palette.h"

namespace plimo::rooms_view {

// Colour, absolute size and weight as Pango attributes (the text stays plain).
void styleRoomLabel(Gtk::Label& label, Argb colour, double size, bool bold = false);

// A centred label that wraps on word boundaries.
Gtk::Label* roomCentredText(const std::string& text, Argb colour, double size, bool bold = false);

Gtk::Button* roomRoundButton(const std::string& key, const char* icon, const std::string& label, Argb fill,
                             Argb colour, int diameter, std::function<void()> action);

}  // namespace plimo::rooms_view
