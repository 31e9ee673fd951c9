#pragma once

#include <gtkmm/label.h>

namespace plimo::chat {

// A glyph of the rounded icon font ("search", "mic"), managed by its container.
Gtk::Label* chatIcon(const char* name);

// The chat screen's style sheet (header, bars, dock, saved cards); installed once per screen.
void installChatScreenStyles();

}  // namespace plimo::chat
