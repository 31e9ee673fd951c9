#pragma once

// The one screen that finds a person to write to or to call: a server search by user name or name
// (or the person or group a pasted link of this service names), the user's contacts and, for a new
// message, the rows to create a group, show the own QR code and copy the own person link.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/async/clock.h"
#include "app/async/deferred.h"
#include "app/async/task.h"
#include "app/async/task_group.h"
#include "app/controls/app_text_field.h"
#include "app/controls/avatar_view.h"
#include "app/records/group_preview.h"
#include "app/records/person_info.h"
#include "app/screens/people/scanned_link.h"

namespace plimo {

class AppState;

struct NewMessageGroup {};
using NewMessagePick = std::variant<PersonInfo, NewMessageGroup, ScannedLink>;

// The search key of a query: trimmed, its first "@" dropped, trimmed again; a search starts from 2.
std::string newMessageSearchKey(const std::string& query);

class NewMessageScreen : public Gtk::Box {
 public:
  static constexpr async::Millis kDebounce{300};

  NewMessageScreen(AppState& state, bool asPanel, bool callMode, std::function<void(NewMessagePick)> picked,
                   AvatarSources avatars = {});
  ~NewMessageScreen() override;

 private:
  std::string _query() const;
  // The link of this service the query is, when the screen can follow it (a person link always, a
  // group link for a new message).
  std::optional<ScannedLink> _linkIn(const std::string& query) const;
  void _onQuery();
  async::Task<void> _ask(std::string query);
  // The person or group a pasted link names.
  async::Task<void> _follow(std::string query, ScannedLink link);
  async::Task<void> _loadContacts();
  void _rebuild();
  void _section(const std::string& title);
  void _note(const std::string& text, const std::string& key = "");
  void _personRow(const PersonInfo& person, const std::string& key);
  void _addRow(const char* icon, const std::string& text, const std::string& key, std::function<void()> action,
               const std::string& trailing = "");
  void _pick(NewMessagePick pick);
  async::Task<void> _myQr();
  void _invite();
  void _close();

  AppState& _state;
  bool _asPanel;
  bool _callMode;
  std::function<void(NewMessagePick)> _picked;
  AvatarSources _avatars;
  async::Timer _debounce;
  std::vector<PersonInfo> _results;
  // The group a pasted group link names, with that link.
  std::optional<std::pair<GroupPreview, ScannedLink>> _group;
  bool _searching = false;
  std::optional<std::string> _error;
  std::optional<std::vector<PersonInfo>> _contacts;
  bool _contactsFailed = false;
  bool _done = false;

  Gtk::Box _bar{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button _back;
  Gtk::Label _title;
  AppTextField _search;
  Gtk::ScrolledWindow _scroll;
  Gtk::Box _list{Gtk::ORIENTATION_VERTICAL, 0};
  async::TaskGroup _steps{"people"};
};

// The home screen's new-message action: opens the picked person's chat, the group creation screen or
// the scanned link.
async::Task<void> openNewMessage(Gtk::Widget& context, AppState& state, AvatarSources avatars = {});
// The calls tab's picker: the picked person, none when the screen closed without a pick.
async::Task<std::optional<PersonInfo>> pickPersonToCall(Gtk::Widget& context, AppState& state,
                                                        AvatarSources avatars = {});

}  // namespace plimo
