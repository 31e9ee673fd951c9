#pragma once

// The one-line hint on the home screen's chat lists when the account is almost full: "{free} left —
// View storage". Of all the lists' hints at most one shows, once per sign-in; a click opens the
// account storage screen.

#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include "app/async/change_watch.h"
#include "app/controls/avatar_view.h"

namespace plimo {
class AppState;
}

namespace plimo::storage {

class StorageNudge : public Gtk::Button {
 public:
  StorageNudge(AppState& state, AvatarSources avatars);
  ~StorageNudge() override;

  bool showing() const { return _visible; }

 protected:
  void on_clicked() override;

 private:
  void _changed();
  void _claim();

  AppState& _state;
  AvatarSources _avatars;
  Gtk::Label _text;
  bool _visible = false;
  // The core and the storage summary: the hint reads nothing else.
  async::ChangeWatch _listening;
};

}  // namespace plimo::storage
