#pragma once

// What the calls section shows while the account has no calls: a card saying calls are coming and,
// meanwhile, the user's contacts with a search, each opening the contact's chat.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/scrolledwindow.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/async/change_watch.h"
#include "app/async/task.h"
#include "app/async/task_group.h"
#include "app/controls/app_text_field.h"
#include "app/controls/avatar_view.h"
#include "app/records/bot_info.h"
#include "app/records/home_tab.h"
#include "app/records/person_info.h"
#include "app/screens/search/search_field.h"

namespace plimo {

class AppState;

// The contacts a query shows, in list order: its first "@" dropped, matched in lower case against the
// shown name and the user name, or folded against the folded shown name.
std::vector<PersonInfo> callsSoonShown(const std::vector<PersonInfo>& contacts, const std::string& query);

class CallsSoon : public Gtk::Box {
 public:
  // `onOpen` opens the chat of a chat profile.
  CallsSoon(AppState& state, std::function<void(const BotInfo&)> onOpen, AvatarSources avatars = {});
  ~CallsSoon() override;

  int loads() const { return _loads; }
  bool loading() const { return _loading; }
  // How often a change of the areas it shows woke it.
  int64_t wakes() const { return _wakes; }  // test seam

 private:
  using Key = std::pair<bool, int64_t>;
  Key _wanted() const;
  void _changed();
  void _load();
  async::Task<void> _loadStep();
  void _rebuild();
  void _open(const PersonInfo& person);

  AppState& _state;
  std::function<void(const BotInfo&)> _onOpen;
  AvatarSources _avatars;
  std::string _query;
  std::optional<std::vector<PersonInfo>> _contacts;
  bool _failed = false;
  bool _loading = false;
  bool _stale = false;
  HomeTab _seenTab;
  std::optional<Key> _lastKey;
  int _loads = 0;

  SearchField _search;
  Gtk::ScrolledWindow _scroll;
  Gtk::Box _list{Gtk::ORIENTATION_VERTICAL, 0};
  async::TaskGroup _steps{"calls"};
  // The core (the account, the profiles), the contacts and the sections.
  async::ChangeWatch _listening;
  int64_t _wakes = 0;
};

}  // namespace plimo
