#pragma once

#include <string>

#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include "app/appearance/plimo_palette.h"

namespace plimo::chat {

// A glyph of the rounded icon font ("search", "mic"), managed by its container.
Gtk::Label* chatIcon(const char* name);
// The same glyph drawn in `colour` whatever its container's colour.
Gtk::Label* chatIcon(const char* name, Argb colour);

// The flat "close" glyph button of the chat's panels, cards and sheets, told to assistive tools as
// `label` and found by `key`; managed by its container. Its place and handler are the caller's.
Gtk::Button* chatCloseButton(const std::string& key, const std::string& label);

// The chat screen's style sheet (header, bars, dock, saved cards); installed once per screen.
void installChatScreenStyles();

}  // namespace plimo::chat
