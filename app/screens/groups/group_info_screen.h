#pragma once

// The group info screen a group chat opens from its header: the group's picture, name and members with
// their roles; what the own role may do (picture, add members, roles, remove, leave or delete); report
// and block for every other member; and the public and links section. It keeps no group of its own:
// every build reads the group from the state's chat map, and every change is a state operation that
// reloads the group and notifies.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/change_watch.h"
#include "app/async/deferred.h"
#include "app/async/task.h"
#include "app/async/task_group.h"
#include "app/controls/avatar_view.h"
#include "app/controls/menu_guard.h"
#include "app/records/bot_info.h"
#include "app/records/chat_gone.h"
#include "toolkit/menu_anchor.h"

namespace plimo {

class AppState;

// What an own role may do on the group screen.
struct GroupPowers {
  bool editPicture = false;   // the owner's picture opens the avatar editor
  bool manage = false;        // add members, change roles, remove, the public and invite rows
  bool showId = false;        // the group ID row
  bool canDelete = false;     // "Xoá nhóm"
  bool canLeave = false;      // "Rời nhóm"
};
GroupPowers groupPowers(const std::string& myRole);

// The role label of a member row.
std::string groupRoleText(const std::string& role);

// The member menu's items for `member` as seen by `myRole`, as control key prefixes in menu order
// ("make-leader-", "make-admin-", "make-member-", "remove-", "report-", "block-"); empty for the own
// row, which has no menu.
std::vector<std::string> memberMenuItems(const std::string& myRole, const Member& member, int64_t selfId);

class GroupInfoScreen : public Gtk::Box {
 public:
  GroupInfoScreen(AppState& state, int64_t chatId, bool asPanel, AvatarSources avatars = {});
  ~GroupInfoScreen() override;

  int64_t chatId() const { return _chat; }
  bool busy() const { return _busy; }
  int openDialogs() const { return _dialogs; }
  MenuGuard& guard() { return _guard; }
  // How often a change woke the screen.
  int64_t wakes() const { return _wakes; }  // test seam

 private:
  struct Shown {
    std::optional<BotInfo> group;
    std::vector<int64_t> blocked;
    bool busy = false;
    bool loading = false;
    std::optional<std::string> error;
    friend bool operator==(const Shown&, const Shown&) = default;
  };

  Shown _inputs() const;
  void _changed();
  void _rebuild();
  void _buildEmpty(const Shown& shown);
  void _buildGroup(const BotInfo& group);
  Gtk::Widget* _picture(const BotInfo& group);
  Gtk::Widget* _memberRow(const BotInfo& group, const Member& member);
  std::unique_ptr<Gtk::Widget> _memberMenu(const BotInfo& group, const Member& member,
                                           toolkit::MenuController& controller);
  void _buildSharing(const BotInfo& group);

  // The busy runner: busy while `action` runs; an ApiException's text, or for any other failure the
  // generic text, shows as a notice; with `closeAfter` a success closes the screen.
  void _do(std::function<async::Task<void>()> action, bool closeAfter = false);
  async::Task<void> _running(async::Deferred<void> outcome, bool closeAfter);
  // Every dialog the screen opens goes through here, so the count of open ones stays right.
  async::Task<bool> _dialog(async::Deferred<bool> asked);
  // A tap action that does nothing while a menu of the screen is open.
  std::function<void()> _unlessMenu(std::function<void()> action) { return _guard.unlessOpen(std::move(action)); }
  void _copy(const std::string& text, const std::string& notice);

  void _loadGroup();
  async::Task<void> _loading();
  void _gone(const std::optional<ChatGone>& gone);
  void _closeSelf();
  async::Task<void> _add();
  async::Task<void> _leaveOrDelete(bool remove);
  async::Task<void> _togglePublic(bool on);
  async::Task<void> _editName();
  async::Task<void> _editNameAsked();
  async::Task<std::optional<std::string>> _askName();
  async::Task<void> _rotate();

  AppState& _state;
  int64_t _chat;
  bool _asPanel;
  AvatarSources _avatars;
  MenuGuard _guard;
  bool _busy = false;
  bool _loadingGroup = false;
  std::optional<std::string> _error;
  int _dialogs = 0;
  std::optional<Shown> _built;
  std::map<int64_t, std::unique_ptr<toolkit::MenuController>> _menus;

  Gtk::Box _bar{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button _close;
  Gtk::Label _title;
  Gtk::ScrolledWindow _scroll;
  Gtk::Box _body{Gtk::ORIENTATION_VERTICAL, 0};
  // The core of the state (the chat map), the groups and the people (blocked marks, pictures): no
  // other area wakes the screen.
  async::ChangeWatch _stateChanged;
  int64_t _wakes = 0;
  sigc::connection _goneSeen;
  async::TaskGroup _steps{"groups"};
};

// Opens the group info screen through showPanel near `context`; settles when it is gone.
async::Deferred<void> openGroupInfo(Gtk::Widget& context, AppState& state, int64_t chatId, AvatarSources avatars = {});

}  // namespace plimo
