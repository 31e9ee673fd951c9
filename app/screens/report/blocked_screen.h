#pragma once

// The list of blocked people and bots, one row each with an unblock button; opened from the settings
// page and the privacy screen. It follows the application state: an unblocked row is gone at once.

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include <memory>
#include <vector>

#include "app/async/change_watch.h"
#include "app/controls/avatar_view.h"

namespace plimo {

class AppState;

class BlockedScreen : public Gtk::Box {
 public:
  // `avatars` must outlive the screen, as the state does.
  BlockedScreen(AppState& state, AvatarSources avatars);
  ~BlockedScreen() override;

 private:
  void rebuild();

  AppState& _state;
  AvatarSources _avatars;
  Gtk::Label _title;
  Gtk::ScrolledWindow _scroll;
  Gtk::Box _list{Gtk::ORIENTATION_VERTICAL};
  Gtk::Label _empty;
  std::vector<std::unique_ptr<Gtk::Widget>> _rows;
  async::ChangeWatch _changed;
};

}  // namespace plimo
