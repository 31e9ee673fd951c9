/*
 * Builds a flat button around one icon-font glyph in the given colour, with a tooltip, an
 * accessible name and a tap callback that may be empty.
 */
#include "app/controls/share_mark.h"

#include <atk/atk.h>
#include <gtkmm/label.h>


#include "app/localisation/localisation.h"
#include "toolkit/control_key.h"

namespace plimo {

ShareMark::ShareMark(std::function<void()> onTap, uint32_t argb) {
  auto* glyph = Gtk::make_managed<Gtk::Label>("link");
  glyph->get_style_context()->add_class("plimo-icon");
  // The icon font draws the sign; its size and colour are fixed attributes, never markup from outside.
  Pango::AttrList attributes;
  // Pango counts sizes in units of 1/PANGO_SCALE point, so this is 12 points.
  Pango::Attribute size = Pango::Attribute::create_attr_size(12 * PANGO_SCALE);
  attributes.insert(size);
  // Pango takes 16 bits per channel, and 257 stretches 8 bits over that whole range: 255 becomes
  // 65535 and 128 becomes 32896. The top byte of argb, the alpha, is not used.
  Pango::Attribute ink = Pango::Attribute::create_attr_foreground(((argb >> 16) & 255) * 257, ((argb >> 8) & 255) * 257,
                                                                  (argb & 255) * 257);
  attributes.insert(ink);
  glyph->set_attributes(attributes);
  add(*glyph);
  set_relief(Gtk::RELIEF_NONE);
  set_focus_on_click(false);
  toolkit::setControlKey(*this, "share-mark");
  set_tooltip_text(std::string(tr("Liên kết đang chạy")));
  // The label's text is the glyph's name, "link", so the button gets a translated name of its own
  // for screen readers.
  if (AtkObject* atk = gtk_widget_get_accessible(GTK_WIDGET(gobj()))) {
    atk_object_set_role(atk, ATK_ROLE_PUSH_BUTTON);
    atk_object_set_name(atk, tr("Liên kết đang chạy").data());
  }
  signal_clicked().connect([tap = std::move(onTap)] {
    if (tap) tap();
  });
  signal_realize().connect([this] {
    if (auto window = get_window()) window->set_cursor(Gdk::Cursor::create(get_display(), "pointer"));
  });
  show_all();
}

}  // namespace plimo
