#pragma once

// The card of an account remembered on this device: an optional back arrow, the account's avatar (the
// picture remembered with it, or its letter tile), its title and "@username", and the forget button.
// With a tap action the middle of the card is one button (named "account-card-<id>") that opens the
// account; without one it is shown but does not react.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <functional>

#include "app/controls/avatar_view.h"
#include "app/localstores/remembered_book.h"

namespace plimo {

class AccountCard : public Gtk::Box {
 public:
  // `avatars` must outlive the card.
  AccountCard(RememberedAccount account, AvatarSources avatars, std::function<void()> onForget);

  const RememberedAccount& account() const { return _account; }
  // None: the card does not react to taps.
  void setOnTap(std::function<void()> onTap);
  // None: no back arrow.
  void setOnBack(std::function<void()> onBack);
  // The keyboard on the card's middle, as when the user came back to it.
  void focusOpen() { _open.grab_focus(); }

 private:
  void _tapped();

  RememberedAccount _account;
  std::function<void()> _onForget;
  std::function<void()> _onTap;
  std::function<void()> _onBack;
  Gtk::Button _back;
  Gtk::Button _open;
  Gtk::Box _face{Gtk::ORIENTATION_HORIZONTAL, 12};
  Avatar _avatar;
  Gtk::Box _names{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Label _title;
  Gtk::Label _handle;
  Gtk::Button _forget;
};

}  // namespace plimo
