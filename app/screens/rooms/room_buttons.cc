/*
 * Builds the labels and round buttons that the room views share. The widgets are GTK managed: the
 * caller gets a plain pointer and must pack it into a container, which then owns it.
 */
#include "app/screens/rooms/room_buttons.h"

#include "app/screens/chat/rows/rating_info_card.h"
#include "app/screens/chat/rows/rounded_box.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "toolkit/control_key.h"

namespace plimo::rooms_view {

void styleRoomLabel(Gtk::Label& label, Argb colour, double size, bool bold) {
  chat::stylePlainLabel(label, colour, size, bold);
}

Gtk::Label* roomCentredText(const std::string& text, Argb colour, double size, bool bold) {
  Gtk::Label* label = chat::plainLabel(text, colour, size, bold);
  label->set_xalign(0.5);
  label->set_justify(Gtk::JUSTIFY_CENTER);
  label->set_line_wrap(true);
  // Breaks between words where it can, and inside a word that is too long for a line.
  label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  return label;
}

Gtk::Button* roomRoundButton(const std::string& key, const char* icon, const std::string& label, Argb fill,
                             Argb colour, int diameter, std::function<void()> action) {
  // Half the diameter on all four corners turns the square box into a circle. A diameter of 36
  // gives a radius of 18 and a glyph size of 36 * 0.56 = 20.16.
  const double radius = diameter / 2.0;
  auto* circle = Gtk::make_managed<chat::RoundedBox>(Gtk::ORIENTATION_VERTICAL, 0, fill,
                                                     message_list::Corners{radius, radius, radius, radius});
  circle->set_margin_start(0);
  circle->set_size_request(diameter, diameter);
  Gtk::Label* glyph = chat::iconGlyph(icon, colour, diameter * 0.56);
  glyph->set_xalign(0.5);
  glyph->set_valign(Gtk::ALIGN_CENTER);
  circle->pack_start(*glyph, Gtk::PACK_EXPAND_WIDGET);
  auto* button = Gtk::make_managed<Gtk::Button>();
  button->set_relief(Gtk::RELIEF_NONE);
  button->set_valign(Gtk::ALIGN_CENTER);
  button->add(*circle);
  toolkit::setControlKey(*button, key);
  // The button shows just an icon, so the label serves as tooltip and as the name for assistive
  // tools.
  button->set_tooltip_text(label);
  button->get_accessible()->set_name(label);
  button->signal_clicked().connect([action = std::move(action)] { action(); });
  return button;
}

}  // namespace plimo::rooms_view
