/*
 * Assembles the shared search row from an icon, a text entry and a clear button, leaving the
 * button's visibility and action to the owner.
 */
#include "app/screens/search/search_field.h"

#include "app/localisation/localisation.h"
#include "app/screens/search/search_styles.h"
#include "toolkit/control_key.h"

namespace plimo {

SearchField::SearchField(AppTextFieldOptions options)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8), _entry(std::move(options)) {
  installSearchStyles();
  get_style_context()->add_class("search-field-row");
  _icon.set_text("search");
  _icon.get_style_context()->add_class("plimo-icon");
  _icon.get_style_context()->add_class("search-field-icon");
  pack_start(_icon, Gtk::PACK_SHRINK);
  _entry.set_hexpand(true);
  // No size is passed, so the font size set for entries in the search-field-row style stays in
  // force.
  bareEntry(_entry);
  pack_start(_entry, Gtk::PACK_EXPAND_WIDGET);
  auto* clearIcon = Gtk::make_managed<Gtk::Label>("close");
  clearIcon->get_style_context()->add_class("plimo-icon");
  // Shown by hand, because show_all does not reach inside a button marked no-show-all.
  clearIcon->show();
  _clear.add(*clearIcon);
  _clear.get_style_context()->add_class("search-clear");
  _clear.set_tooltip_text(std::string(tr("Xoá tìm kiếm")));
  toolkit::setControlKey(_clear, "search-clear");
  // Keeps an owner's show_all from revealing the button while there is nothing to clear.
  _clear.set_no_show_all(true);
  pack_end(_clear, Gtk::PACK_SHRINK);
}

}  // namespace plimo
