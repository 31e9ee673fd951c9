#pragma once

// The look of the application's small dialogs that stand over the pages as popups (shown with
// `askInPopup`): a rounded panel in the palette's colours with its title at the top, and at the foot a
// text button that cancels beside a filled one that confirms. Spin buttons inside it take the
// palette's field colours rather than the toolkit's light faces.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <string>

namespace plimo {

// What every popup dialog carries, whatever its look: its control key, the dialog role named `title`
// for assistive tools, and `titleLabel` showing `title` packed at its top.
void nameDialog(Gtk::Box& dialog, Gtk::Label& titleLabel, const std::string& key, const std::string& title);

// Gives `dialog` that look, its control key and the dialog role named `title` for assistive tools, and
// packs `titleLabel`, showing `title`, at its top.
void setUpInAppDialog(Gtk::Box& dialog, Gtk::Label& titleLabel, const std::string& key, const std::string& title);

// The foot row: `cancel` and `confirm` with their labels, styled and end-aligned; managed.
Gtk::Box* inAppDialogActions(Gtk::Button& cancel, const std::string& cancelLabel, Gtk::Button& confirm,
                             const std::string& confirmLabel);

}  // namespace plimo
