#pragma once

// Pango attributes over plain label text: the chat's views style server and user text this way, never
// through markup.

#include <string>

#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <pango/pango.h>

#include "app/appearance/plimo_palette.h"
#include "app/controls/theme_classes.h"

namespace plimo::chat {

// The colour with its alpha replaced (0 to 1).
inline Argb withAlpha(Argb colour, double alpha) {
  return (static_cast<Argb>(alpha * 255 + 0.5) << 24) | (colour & 0x00FFFFFF);
}

// Inserts `attribute` over bytes [start, end) of the text (end G_MAXUINT: to the end); the list takes it.
void addAttribute(PangoAttrList* list, PangoAttribute* attribute, guint start = 0, guint end = G_MAXUINT);
// A foreground colour (and its alpha when not opaque).
void addColour(PangoAttrList* list, Argb colour, guint start = 0, guint end = G_MAXUINT);
// A single underline in a colour.
void addUnderline(PangoAttrList* list, Argb colour, guint start = 0, guint end = G_MAXUINT);
// A background colour with its alpha.
void addBackground(PangoAttrList* list, Argb colour, guint start = 0, guint end = G_MAXUINT);

// Gives `label` (its text stays plain) a colour, a pixel size and optionally bold or italic. A colour
// given as a palette role follows the theme when it switches; a colour given as a value stays.
void stylePlainLabel(Gtk::Label& label, Argb colour, double size, bool bold = false, bool italic = false);
void stylePlainLabel(Gtk::Label& label, PaletteRoleColour colour, double size, bool bold = false,
                     bool italic = false);
// A label showing `text` plainly with a colour, a pixel size and optionally bold or italic.
Gtk::Label* plainLabel(const std::string& text, Argb colour, double size, bool bold = false, bool italic = false);
Gtk::Label* plainLabel(const std::string& text, PaletteRoleColour colour, double size, bool bold = false,
                       bool italic = false);

// A flat button whose text is a label in `colour`, bold, 13 px: an action on a bubble's fill.
Gtk::Button* textButton(const std::string& text, Argb colour);
// The text of a button made by textButton.
std::string textButtonLabel(Gtk::Button& button);
// Changes that text.
void setTextButtonLabel(Gtk::Button& button, const std::string& text);

}  // namespace plimo::chat
