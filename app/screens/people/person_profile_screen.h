#pragma once

// The profile of one person, opened from the header of a person chat: picture, names, user name,
// presence and about text, message and call, the things shared in the one-to-one chat by tab, the
// groups in common, and the contact, block and report actions. It keeps no person of its own: every
// build reads the state's copy, and every relation change is a state operation that notifies.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/async/deferred.h"
#include "app/async/task.h"
#include "app/async/task_group.h"
#include "app/controls/avatar_view.h"
#include "app/records/chat_message.h"
#include "app/records/person_info.h"

namespace plimo {

class AppState;

// The first web link of scheme http or https in a message text, without trailing punctuation; none
// when the text holds no such link.
std::optional<std::string> sharedLink(const std::string& text);

// The shared things of one person chat as the profile loads them, by kind ("media", "files", "links").
struct SharedPages {
  static constexpr size_t kFullPage = 50;

  std::map<std::string, std::vector<ChatMessage>> pages;  // a kind without an entry is not loaded
  std::set<std::string> failed;
  std::set<std::string> more;  // the last page was full
  std::set<std::string> loading;

  // The first page replaces the kind's list, a further one is appended in server order.
  void keep(const std::string& kind, std::vector<ChatMessage> page, bool first);
  // The id a further page pages back from: the smallest loaded one (0 when none is loaded).
  int64_t before(const std::string& kind) const;
  // The files the server no longer has: their rows go, while paging still counts them.
  void markGone(const std::vector<std::string>& fileIds);
  // What the kind's list shows: the loaded messages but those whose file is gone.
  std::vector<const ChatMessage*> shown(const std::string& kind) const;
};

class PersonProfileScreen : public Gtk::Box {
 public:
  // `message` runs on "Nhắn tin"; none closes the screen (the person chat stands behind it).
  PersonProfileScreen(AppState& state, PersonInfo person, bool asPanel, std::function<void()> message,
                      AvatarSources avatars = {});
  ~PersonProfileScreen() override;

  bool busy() const { return _busy; }
  const std::string& tab() const { return _tab; }
  const SharedPages& shared() const { return _shared; }
  // The person as shown: the state's copy when it knows the person chat, else the opener's.
  PersonInfo person() const;

  void selectTab(const std::string& kind);

 private:
  void _rebuild();
  void _buildHead(const PersonInfo& person);
  void _buildShared(const PersonInfo& person);
  void _buildGroups(const PersonInfo& person);
  void _buildActions(const PersonInfo& person);
  Gtk::Widget* _messageRow(const ChatMessage& message);
  Gtk::Button* _actionRow(const char* icon, const std::string& text, bool danger, const std::string& key,
                          std::function<void()> action);

  async::Task<void> _refresh();
  void _loadShared(const std::string& kind);
  async::Task<void> _loadingShared(std::string kind);
  async::Task<void> _moreShared();
  // The busy runner of the relation actions: an ApiException's text shows as a warning notice.
  void _run(std::function<async::Task<void>()> action);
  async::Task<void> _running(std::function<async::Task<void>()> action);
  async::Task<void> _removeContact();
  async::Task<void> _editAlias();
  void _call();
  void _closeSelf();

  AppState& _state;
  PersonInfo _given;
  bool _asPanel;
  std::function<void()> _message;
  AvatarSources _avatars;
  std::string _tab = "media";
  SharedPages _shared;
  bool _loadingMore = false;
  bool _busy = false;

  Gtk::Box _bar{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button _close;
  Gtk::Label _title;
  Gtk::ScrolledWindow _scroll;
  Gtk::Box _body{Gtk::ORIENTATION_VERTICAL, 0};
  async::TaskGroup _steps{"people"};
};

// Opens the profile of `person` through showPanel near `context`; the message button closes it.
async::Deferred<void> openPersonProfile(Gtk::Widget& context, AppState& state, PersonInfo person,
                                        AvatarSources avatars = {});

}  // namespace plimo
