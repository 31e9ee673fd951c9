/*
 * Maps a palette role to its style class by looking it up in the role table, and swaps that class
 * on a widget so that it carries one role at a time.
 */
#include "app/controls/theme_classes.h"

#include <gtkmm/stylecontext.h>

#include "app/appearance/app_theme_css.h"

namespace plimo {

namespace {

constexpr std::string_view kForeground = "plimo-fg-";

}  // namespace

std::string foregroundClass(PaletteRoleColour role) {
  for (const PaletteRole& known : kPaletteRoles) {
    if (known.colour == role) return std::string(kForeground) + roleCssName(known.name, '-');
  }
  // A role missing from the table yields an empty name.
  return {};
}

void setForeground(Gtk::Widget& widget, PaletteRoleColour role) {
  const Glib::RefPtr<Gtk::StyleContext> style = widget.get_style_context();
  const std::string wanted = foregroundClass(role);
  // The list is a copy, so removing classes inside the loop does not disturb it.
  for (const Glib::ustring& name : style->list_classes()) {
    if (name.raw() != wanted && name.raw().starts_with(kForeground)) style->remove_class(name);
  }
  style->add_class(wanted);
}

}  // namespace plimo
