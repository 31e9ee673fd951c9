#pragma once

// The pieces the people screens share: the title bar with its leading close or back button, and the
// person and group rows (picture, name, one muted line) of the pickers and lists.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include <string>

#include "app/controls/app_text_field.h"
#include "app/controls/avatar_view.h"
#include "app/records/group_preview.h"
#include "app/records/person_info.h"

namespace plimo {

// Fills `bar` with `button` (the `icon` glyph, tooltip "Đóng", control key `key`) when `withButton`,
// and `title`. The caller connects the button.
void buildPeopleBar(Gtk::Box& bar, Gtk::Button& button, Gtk::Label& title, const char* icon, const std::string& key,
                    const std::string& text, bool withButton = true);

// Packs into `page` the people screens' search field (search icon, side margins) over the scrolled
// `list` named `listKey`, which takes the rest of the height.
void packSearchAndList(Gtk::Box& page, AppTextField& search, Gtk::ScrolledWindow& scroll, Gtk::Box& list,
                       const std::string& listKey);
// Packs the scrolled `list` named `listKey` alone, under what `page` already holds.
void packList(Gtk::Box& page, Gtk::ScrolledWindow& scroll, Gtk::Box& list, const std::string& listKey);

// A flat button row for `person` named by its shown name; no subtitle line when `subtitle` is empty.
// Managed.
Gtk::Button* personRow(AvatarSources avatars, const PersonInfo& person, const std::string& subtitle,
                       const char* subtitleStyle, const std::string& key);
// A flat button row for a found group: its 40 px tile, title and "@" public name · member count.
// Managed.
Gtk::Button* groupRow(AvatarSources avatars, const GroupPreview& group, const char* subtitleStyle,
                      const std::string& key);

}  // namespace plimo
