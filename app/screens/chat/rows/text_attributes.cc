/*
 * Wraps Pango attributes so that callers give a packed ARGB colour and a byte range, and builds
 * labels and flat text buttons on top of that. Two colour kinds are served: a plain Argb becomes a
 * foreground attribute, while a palette role is left to setForeground. Styling a label replaces
 * its whole attribute list, so marks added to it earlier are lost.
 */
#include "app/screens/chat/rows/text_attributes.h"

#include <optional>
#include "app/controls/text_scale.h"

namespace plimo::chat {

namespace {

// Stretches 8 bits to Pango's 16: 257 maps 0xFF to 65535 exactly and 0x80 to 32896.
guint16 channel(Argb colour, int shift) { return static_cast<guint16>(((colour >> shift) & 0xFF) * 257); }

}  // namespace

// The list takes ownership of the attribute, so the caller must neither free it nor insert it a
// second time.
void addAttribute(PangoAttrList* list, PangoAttribute* attribute, guint start, guint end) {
  attribute->start_index = start;
  attribute->end_index = end;
  pango_attr_list_insert(list, attribute);
}

void addColour(PangoAttrList* list, Argb colour, guint start, guint end) {
  addAttribute(list, pango_attr_foreground_new(channel(colour, 16), channel(colour, 8), channel(colour, 0)), start, end);
  // Text is opaque unless told otherwise, so only a translucent colour needs this second
  // attribute.
  if ((colour >> 24) != 0xFF) addAttribute(list, pango_attr_foreground_alpha_new(channel(colour, 24)), start, end);
}

void addUnderline(PangoAttrList* list, Argb colour, guint start, guint end) {
  addAttribute(list, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), start, end);
  // The underline colour has just three channels, so the alpha of `colour` has no effect on the
  // line.
  addAttribute(list, pango_attr_underline_color_new(channel(colour, 16), channel(colour, 8), channel(colour, 0)), start, end);
}

void addBackground(PangoAttrList* list, Argb colour, guint start, guint end) {
  addAttribute(list, pango_attr_background_new(channel(colour, 16), channel(colour, 8), channel(colour, 0)), start, end);
  // The alpha is written even when opaque, so that it wins over the alpha of a background inserted
  // earlier on the same text.
  addAttribute(list, pango_attr_background_alpha_new(channel(colour, 24)), start, end);
}

namespace {

// Without a colour the list holds no foreground, which leaves the label's colour to its style.
void styleWith(Gtk::Label& label, std::optional<Argb> colour, double size, bool bold, bool italic) {
  PangoAttrList* list = pango_attr_list_new();
  if (colour) addColour(list, *colour);
  addAttribute(list, textSizeAttribute(size));
  if (bold) addAttribute(list, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
  if (italic) addAttribute(list, pango_attr_style_new(PANGO_STYLE_ITALIC));
  gtk_label_set_attributes(label.gobj(), list);
  pango_attr_list_unref(list);
}

// The type of `colour` selects the stylePlainLabel overload, so both plainLabel variants share
// this body. The label is managed: the container it is put into will own it.
template <class Colour>
Gtk::Label* newPlainLabel(const std::string& text, Colour colour, double size, bool bold, bool italic) {
  auto* label = Gtk::make_managed<Gtk::Label>();
  label->set_text(text);
  stylePlainLabel(*label, colour, size, bold, italic);
  label->set_xalign(0);
  return label;
}

}  // namespace

void stylePlainLabel(Gtk::Label& label, Argb colour, double size, bool bold, bool italic) {
  styleWith(label, colour, size, bold, italic);
}

void stylePlainLabel(Gtk::Label& label, PaletteRoleColour colour, double size, bool bold, bool italic) {
  // The colour stays out of the attribute list, because a foreground attribute would override the
  // one from the label's style.
  setForeground(label, colour);
  styleWith(label, std::nullopt, size, bold, italic);
}

Gtk::Label* plainLabel(const std::string& text, Argb colour, double size, bool bold, bool italic) {
  return newPlainLabel(text, colour, size, bold, italic);
}

Gtk::Label* plainLabel(const std::string& text, PaletteRoleColour colour, double size, bool bold, bool italic) {
  return newPlainLabel(text, colour, size, bold, italic);
}

// The label is the button's direct child, and the two functions below depend on that to find it
// again.
Gtk::Button* textButton(const std::string& text, Argb colour) {
  auto* button = Gtk::make_managed<Gtk::Button>();
  button->set_relief(Gtk::RELIEF_NONE);
  button->add(*plainLabel(text, colour, 13, true));
  button->get_accessible()->set_name(text);
  return button;
}

std::string textButtonLabel(Gtk::Button& button) {
  auto* label = dynamic_cast<Gtk::Label*>(button.get_child());
  return label == nullptr ? std::string() : std::string(label->get_text());
}

// Replacing the text keeps the label's attributes, so colour and weight stay. The accessible name
// is updated even if the child is not a label.
void setTextButtonLabel(Gtk::Button& button, const std::string& text) {
  if (auto* label = dynamic_cast<Gtk::Label*>(button.get_child())) label->set_text(text);
  button.get_accessible()->set_name(text);
}

}  // namespace plimo::chat
