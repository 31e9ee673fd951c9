/*
 * Gives labels their icon or text look through Pango attributes. Each public function has two
 * forms that share one helper: a fixed colour becomes an attribute in the list, while a palette
 * role goes through setForeground and the helper gets no colour.
 */
#include "app/screens/voice/voice_text_style.h"

#include <optional>

#include "app/controls/text_scale.h"
#include "app/screens/chat/rows/text_attributes.h"

namespace plimo::voice_views {

namespace {

void iconLook(Gtk::Label& label, const char* name, std::optional<Argb> colour, int size) {
  label.get_style_context()->add_class("plimo-icon");
  PangoAttrList* list = pango_attr_list_new();
  // A colour attribute would override the colour from the label's style, so it is left out for
  // palette roles.
  if (colour) chat::addColour(list, *colour);
  chat::addAttribute(list, pango_attr_family_new("Material Icons Round"));
  chat::addAttribute(list, pango_attr_size_new_absolute(size * PANGO_SCALE));
  // Replaces the label's whole list, so a fixed colour from an earlier call does not linger once a
  // role is used.
  gtk_label_set_attributes(label.gobj(), list);
  // The label holds its own reference; this releases the one from pango_attr_list_new.
  pango_attr_list_unref(list);
  label.set_text(name);
}

void textLook(Gtk::Label& label, std::optional<Argb> colour, double size, bool bold, bool tabular) {
  PangoAttrList* list = pango_attr_list_new();
  if (colour) chat::addColour(list, *colour);
  chat::addAttribute(list, textSizeAttribute(size));
  if (bold) chat::addAttribute(list, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
  if (tabular) chat::addAttribute(list, pango_attr_font_features_new("tnum"));
  gtk_label_set_attributes(label.gobj(), list);
  pango_attr_list_unref(list);
}

}  // namespace

void setIcon(Gtk::Label& label, const char* name, Argb colour, int size) { iconLook(label, name, colour, size); }

void setIcon(Gtk::Label& label, const char* name, PaletteRoleColour colour, int size) {
  setForeground(label, colour);
  iconLook(label, name, std::nullopt, size);
}

void styleText(Gtk::Label& label, Argb colour, double size, bool bold, bool tabular) {
  textLook(label, colour, size, bold, tabular);
}

void styleText(Gtk::Label& label, PaletteRoleColour colour, double size, bool bold, bool tabular) {
  setForeground(label, colour);
  textLook(label, std::nullopt, size, bold, tabular);
}

}  // namespace plimo::voice_views
