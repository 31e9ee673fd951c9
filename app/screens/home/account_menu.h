#pragma once

// The account button at the start of every section's app bar and its menu: the signed-in account's
// name, username and id, then the saved messages, a new group, the chat folders, the user's own bots,
// the settings and sign-out. The menu registers with the home screen's guard, so at most one menu of
// the home screen is open at a time.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <functional>
#include <memory>
#include <string>

#include "app/async/change_watch.h"
#include "app/async/task_group.h"
#include "app/controls/avatar_view.h"
#include "app/controls/menu_guard.h"
#include "app/state/app_state.h"
#include "toolkit/menu_anchor.h"

namespace plimo {

// What the entries open; each runs with the account menu as its context. The home screen gives them.
struct AccountMenuActions {
  // Opens a chat (the saved messages) through the home screen's open path.
  std::function<void(const BotInfo&)> onOpen;
  std::function<void(Gtk::Widget& context)> newGroup;
  std::function<void(Gtk::Widget& context)> folders;
  std::function<void(Gtk::Widget& context)> myBots;
  std::function<void(Gtk::Widget& context)> settings;
};

class AccountMenu : public Gtk::Box {
 public:
  // `state` and `guard` must outlive the menu.
  AccountMenu(AppState& state, MenuGuard& guard, AvatarSources avatars, AccountMenuActions actions);
  ~AccountMenu() override;

  toolkit::MenuController& controller() { return _menu; }
  Gtk::Button& button() { return _button; }
  // The entry keys in the order shown, the dividers as "-" (the header is "header").
  std::vector<std::string> entryKeys() const;
  // How often a change of the areas it shows woke it.
  int64_t wakes() const { return _wakes; }  // test seam

 private:
  void _pressed();
  void _buildMenu(Gtk::Box& menu);
  void _choose(const std::function<void()>& action);
  async::Task<void> _signOut();
  void _followAccount();

  AppState& _state;
  MenuGuard& _guard;
  AvatarSources _avatars;
  AccountMenuActions _actions;
  toolkit::MenuController _menu;
  Gtk::Button _button;
  Avatar _avatar;
  toolkit::MenuAnchor* _anchor = nullptr;
  Gtk::Box* _entries = nullptr;
  async::TaskGroup _steps{"home"};
  // The session (the account shown).
  async::ChangeWatch _listening;
  int64_t _wakes = 0;
};

}  // namespace plimo
