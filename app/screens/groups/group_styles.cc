/*
 * Supplies the style sheet and the small building blocks that the group screens and their dialogs
 * are made of. The helpers do no more than attach class names; the look comes from the sheet, so a
 * class used by a screen must have a rule in it. Whoever builds such widgets calls
 * installGroupStyles first, as setUpGroupDialog does for dialogs. The labels are managed, so
 * packing one into a container settles who deletes it.
 */
#include "app/screens/groups/group_styles.h"

#include <atkmm/object.h>

#include "app/appearance/text_size.h"
#include "app/controls/in_app_dialog.h"
#include "toolkit/control_key.h"
#include "toolkit/screen_style.h"

namespace plimo {
namespace {

// The text is put together once, so the sizes from cssFontSize are fixed at that moment. Selector
// weight matters when adding rules: "button.group-outlined label" outweighs ".group-danger label",
// so an outlined danger button would show its words in the plain text colour without the longer
// "button.group-outlined.group-danger label" rule. Filled buttons change colours when disabled,
// where the others fade to 0.45. The @plimo_ colours are not defined here and must be known to the
// screen's styles.
const std::string kStyle =
    ".group-section { color: @plimo_muted; font-size: " + cssFontSize(13) + "; font-weight: 600; }"
    ".group-muted { color: @plimo_muted; }"
    ".group-hint { color: @plimo_muted; font-size: " + cssFontSize(12.5) + "; }"
    ".group-title { color: @plimo_text; font-weight: 600; }"
    ".group-name { color: @plimo_text; font-size: 18pt; font-weight: 700; }"
    ".group-bar-title { color: @plimo_text; font-size: " + cssFontSize(18) + "; font-weight: 700; }"
    ".group-accent { color: @plimo_teal_text; font-weight: 600; }"
    ".group-danger, .group-danger label, .group-danger .plimo-icon { color: @plimo_rose; }"
    ".group-bar-icon { color: @plimo_text; font-size: 22px; }"
    ".group-icon { color: @plimo_muted; font-size: 20px; }"
    // The toolkit's text shadow blurs a button's words on the dark page; none of these buttons has one.
    "button.group-flat, button.group-text, button.group-filled, button.group-outlined { text-shadow: none;"
    " -gtk-icon-shadow: none; }"
    "button.group-flat { background-image: none; background-color: transparent; border: none; box-shadow: none;"
    " padding: 0; border-radius: 8px; }"
    "button.group-flat:hover { background-color: alpha(@plimo_text, 0.05); }"
    "button.group-flat:disabled { opacity: 0.45; }"
    // An icon alone (close, more, copy): the page shows through, also under the pointer.
    "button.group-icon-button { background-image: none; background-color: transparent; border: none;"
    " box-shadow: none; text-shadow: none; -gtk-icon-shadow: none; border-radius: 8px; }"
    "button.group-icon-button:hover { background-color: alpha(@plimo_text, 0.08); }"
    "button.group-icon-button:disabled { opacity: 0.45; }"
    "button.group-text { background-image: none; background-color: transparent; border: none; box-shadow: none;"
    " color: @plimo_teal_text; font-weight: 700; }"
    "button.group-text label, button.group-text .plimo-icon { color: @plimo_teal_text; }"
    "button.group-text:disabled { opacity: 0.45; }"
    "button.group-filled { background-image: none; background-color: @plimo_teal_fill; border: none;"
    " border-radius: 10px; box-shadow: none; padding: 4px 14px; }"
    "button.group-filled label { color: @plimo_on_teal_fill; font-weight: 700; }"
    "button.group-filled:disabled { background-color: alpha(@plimo_muted, 0.18); }"
    "button.group-filled:disabled label { color: @plimo_muted; }"
    "button.group-outlined { background-image: none; background-color: transparent; border: 1px solid"
    " alpha(@plimo_text, 0.3); border-radius: 12px; box-shadow: none; padding: 6px 14px; }"
    "button.group-outlined label { color: @plimo_text; }"
    "button.group-outlined.group-danger { border-color: alpha(@plimo_rose, 0.5); min-height: 44px; }"
    "button.group-outlined.group-danger label, button.group-outlined.group-danger .plimo-icon { color: @plimo_rose;"
    " font-weight: 700; }"
    "button.group-outlined:disabled { opacity: 0.45; }"
    ".group-chip { background-color: @plimo_panel_high; border: 1px solid @plimo_line; border-radius: 15px;"
    " min-height: 28px; padding: 0 4px 0 8px; }"
    ".group-chip-name { color: @plimo_text; font-size: " + cssFontSize(13) + "; font-weight: 600; }"
    ".group-chip .plimo-icon { color: @plimo_muted; font-size: 16px; }"
    ".group-dialog { background-color: @plimo_panel; border: 1px solid @plimo_line; border-radius: 16px;"
    " padding: 20px 22px 14px 22px; }"
    ".group-dialog-title { color: @plimo_text; font-size: 15pt; font-weight: 700; }"
    ".group-screen { background-color: @plimo_panel; }"
    "#group-leader button { background-image: none; background-color: @plimo_panel_high; color: @plimo_text;"
    " border: 1px solid @plimo_line; border-radius: 10px; box-shadow: none; }"
    "#group-leader button label, #group-leader button arrow { color: @plimo_text; }";

}  // namespace

// Called by the picker's constructor and by every dialog set-up, so it has to bear repeated calls
// with the same text.
void installGroupStyles() { toolkit::addScreenStyle(kStyle); }

// The label's text is the icon's name, such as person; the plimo-icon class brings in the font
// that draws it. A button holding only a glyph therefore needs an accessible name of its own.
// Without a style the look comes from the surroundings, as in a chip, where ".group-chip
// .plimo-icon" sets size and colour.
Gtk::Label* groupGlyph(const char* name, const char* style) {
  auto* label = Gtk::make_managed<Gtk::Label>(name);
  label->get_style_context()->add_class("plimo-icon");
  if (style != nullptr) label->get_style_context()->add_class(style);
  return label;
}

// The text is set without markup, so a member called <b>An</b> appears with the brackets. style
// may be null.
Gtk::Label* groupLabel(const std::string& text, const char* style, bool ellipsize) {
  auto* label = Gtk::make_managed<Gtk::Label>(text);
  label->set_xalign(0);
  // An ellipsized label can shrink below its text's width. Pass false for text that should wrap
  // instead.
  if (ellipsize) label->set_ellipsize(Pango::ELLIPSIZE_END);
  if (style != nullptr) label->get_style_context()->add_class(style);
  return label;
}

// Both widgets stay the caller's: titleLabel is usually a member of the dialog and must live as
// long as it does. Installing the styles here lets a dialog look right whichever screen opens it.
void setUpGroupDialog(Gtk::Box& dialog, Gtk::Label& titleLabel, const char* key, const std::string& title) {
  installGroupStyles();
  dialog.get_style_context()->add_class("group-dialog");
  titleLabel.get_style_context()->add_class("group-dialog-title");
  nameDialog(dialog, titleLabel, key, title);
}

}  // namespace plimo
