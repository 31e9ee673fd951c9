/*
 * Dresses a caller's box as a popup dialog and builds its row of buttons. setUpInAppDialog
 * installs the style rules, adds the classes they match and then relies on nameDialog, which also
 * works alone for a dialog with another look. The row from inAppDialogActions is not attached to
 * anything; the caller packs it after the content.
 */
#include "app/controls/in_app_dialog.h"

#include "app/appearance/text_size.h"
#include "toolkit/control_key.h"
#include "toolkit/screen_style.h"

namespace plimo {
namespace {

void installStyle() {
  // Built once, on the first call, so the font size is worked out only then. The rules are nested
  // under .in-app-dialog and have no effect on widgets outside such a box.
  static const std::string style =
      ".in-app-dialog { background-color: @plimo_panel; border: 1px solid @plimo_line; border-radius: 18px;"
      " padding: 20px 20px 14px 20px; }"
      ".in-app-dialog .in-app-dialog-title { color: @plimo_text; font-size: " + cssFontSize(17) +
      "; font-weight: 700; }"
      ".in-app-dialog button.in-app-dialog-confirm { background-image: none; background-color: @plimo_teal_fill;"
      " color: @plimo_on_fill; border: none; box-shadow: none; font-weight: 700; }"
      ".in-app-dialog button.in-app-dialog-confirm:disabled { opacity: 0.5; }"
      ".in-app-dialog button.in-app-dialog-cancel { color: @plimo_teal_text; }"
      ".in-app-dialog spinbutton { background-image: none; background-color: @plimo_panel_high; color: @plimo_text;"
      " border: 1px solid @plimo_line; border-radius: 14px; box-shadow: none; }"
      ".in-app-dialog spinbutton entry, .in-app-dialog spinbutton text { color: @plimo_text; }"
      ".in-app-dialog spinbutton button { background-image: none; background-color: transparent; color: @plimo_text;"
      " border: none; box-shadow: none; }"
      ".in-app-dialog spinbutton button:hover { background-color: alpha(@plimo_text, 0.08); }";
  toolkit::addScreenStyle(style);
}

}  // namespace

void nameDialog(Gtk::Box& dialog, Gtk::Label& titleLabel, const std::string& key, const std::string& title) {
  toolkit::setControlKey(dialog, key);
  // A Gtk::Box does not accept focus by default; this lets the dialog itself hold it.
  dialog.set_can_focus(true);
  dialog.get_accessible()->set_role(Atk::ROLE_DIALOG);
  dialog.get_accessible()->set_name(title);
  titleLabel.set_text(title);
  titleLabel.set_xalign(0);
  // The title ends up at the top only if nothing was packed at the start before, so call this
  // before adding content.
  dialog.pack_start(titleLabel, Gtk::PACK_SHRINK);
}

void setUpInAppDialog(Gtk::Box& dialog, Gtk::Label& titleLabel, const std::string& key, const std::string& title) {
  installStyle();
  dialog.get_style_context()->add_class("in-app-dialog");
  titleLabel.get_style_context()->add_class("in-app-dialog-title");
  nameDialog(dialog, titleLabel, key, title);
}

Gtk::Box* inAppDialogActions(Gtk::Button& cancel, const std::string& cancelLabel, Gtk::Button& confirm,
                             const std::string& confirmLabel) {
  cancel.set_label(cancelLabel);
  cancel.set_relief(Gtk::RELIEF_NONE);
  cancel.get_style_context()->add_class("in-app-dialog-cancel");
  confirm.set_label(confirmLabel);
  confirm.get_style_context()->add_class("in-app-dialog-confirm");
  // Managed, so the container it is added to takes charge of it. The buttons come from the caller,
  // who also connects their clicks.
  auto* actions = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  actions->set_halign(Gtk::ALIGN_END);
  actions->pack_start(cancel, Gtk::PACK_SHRINK);
  actions->pack_start(confirm, Gtk::PACK_SHRINK);
  return actions;
}

}  // namespace plimo
