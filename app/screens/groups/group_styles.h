#pragma once

// The look shared by the group screens (info, creation, the member picker): muted section labels,
// member rows, chips, the outlined danger button, and the icon glyph they all use.

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <string>

namespace plimo {

// Installs the group screens' style sheet once per screen.
void installGroupStyles();

// An icon of the icon font, optionally with a style class; managed.
Gtk::Label* groupGlyph(const char* name, const char* style = nullptr);

// A plain left-aligned label with a style class (server text goes in as plain text); managed.
Gtk::Label* groupLabel(const std::string& text, const char* style, bool ellipsize = true);

// Makes `dialog` one of the group screens' small dialogs: their look, its control key, a dialog for
// assistive tools named `title`, and `titleLabel` showing that title at its top.
void setUpGroupDialog(Gtk::Box& dialog, Gtk::Label& titleLabel, const char* key, const std::string& title);

}  // namespace plimo
