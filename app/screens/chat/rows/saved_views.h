#pragma once

// The small views of the saved-messages chat: its avatar (a bookmark on an accent disc), the card of
// its empty history, and its row in search results.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include <functional>
#include <optional>

#include "app/controls/avatar_view.h"
#include "app/records/saved_from.h"
#include "app/records/saved_info.h"

namespace plimo::chat {

class SavedAvatar : public Gtk::DrawingArea {
 public:
  explicit SavedAvatar(double size);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  double _size;
};

// Centred and scrollable: the avatar, the title and four lines of what the chat is for.
class SavedEmptyCard : public Gtk::ScrolledWindow {
 public:
  SavedEmptyCard();

 private:
  Gtk::Box _centre{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box _card{Gtk::ORIENTATION_VERTICAL, 0};
};

// The origin line over a saved copy: a small avatar of the origin chat and "Từ …". A tap runs
// `onTap` (opening the origin at its message) unless the origin's account is deleted: that line does
// not react and keeps the default pointer.
class SavedFromLine : public Gtk::Button {
 public:
  SavedFromLine(const SavedFrom& from, std::function<void()> onTap, AvatarSources avatars = {});

  bool tappable() const { return _tappable; }

 private:
  std::function<void()> _onTap;
  bool _tappable = false;
};

// The saved chat as a search result: avatar, title and the summary line; `onTap` on a press.
class SavedSearchTile : public Gtk::Button {
 public:
  SavedSearchTile(const std::optional<SavedInfo>& info, std::function<void()> onTap);

 private:
  std::function<void()> _onTap;
};

}  // namespace plimo::chat
