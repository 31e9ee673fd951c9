#pragma once

// The calls tab of the home screen: the account's call history (one-to-one calls folded into rows,
// group room calls merged in by time) with a search that also lists matching contacts, paged 30 at a
// time, with the actions to call again, message, open the person card, delete a row and clear all.
// Showing the tab marks the missed calls seen.

#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/scrolledwindow.h>

#include "app/async/change_watch.h"
#include "app/async/task.h"
#include "app/async/task_group.h"
#include "app/calls/call_history_rows.h"
#include "app/controls/app_text_field.h"
#include "app/controls/avatar_view.h"
#include "app/controls/menu_guard.h"
#include "app/records/bot_info.h"
#include "app/records/home_tab.h"
#include "app/records/person_info.h"
#include "app/screens/calls/row_column.h"
#include "app/screens/search/search_field.h"
#include "toolkit/menu_anchor.h"

namespace plimo {

class AppState;

namespace calls_view {

class CallsTab : public Gtk::Box {
 public:
  static constexpr int64_t kPage = 30;
  static constexpr double kLoadAhead = 600;  // pixels before the end where the next page is fetched
  static constexpr size_t kFirstRows = 40;   // rows made at a rebuild; more as the list scrolls
  static constexpr double kPeerSheetShare = 0.75;  // of the window's height: the person card's sheet

  struct Inputs {
    AvatarSources avatars;
    MenuGuard* guard = nullptr;  // the screen's; outlives the tab
    // Receives the tab's two header controls (new call, more menu) to place in the top bar.
    std::function<void(Gtk::Widget& newCall, Gtk::Widget& menu)> header;
    std::function<void(const BotInfo&)> openChat;
    // The wide layout's person details: true when the home screen shows them in its right pane;
    // false (the narrow layout), or none: the person card opens over the tab.
    std::function<bool(const BotInfo&)> showDetails;
    // The profile the details show now (its row is highlighted).
    std::function<std::optional<int64_t>()> detailsId;
  };

  // `state` outlives the tab.
  CallsTab(AppState& state, Inputs inputs);
  ~CallsTab() override;

  bool loaded() const { return _loaded; }
  // The list pulled down past its top: a full load, when the account has rooms and none is on its
  // way from an earlier pull. Whether it started one.
  bool pullRefresh();
  bool failed() const { return _failed; }
  bool hasMore() const { return _hasMore; }
  bool loadingMore() const { return _loadingMore; }
  size_t callCount() const { return _calls.size(); }
  // The rows the list shows (made, or reused).
  size_t rowsMade() const;
  // Rows made since the tab was: a rebuild that changes nothing on screen makes none.
  size_t rowsBuilt() const { return _rowsBuilt; }
  // Fetches the next page, as scrolling near the end does.
  void loadMore();
  // The profile the details show changed: its row (and the one it left) is marked again.
  void detailsChanged();
  // How often a change of the areas it shows woke it.
  int64_t wakes() const { return _wakes; }  // test seam

 private:
  void _changed();
  void _markSeen();
  void _load();
  async::Task<void> _loadStep(int64_t generation);
  async::Task<void> _loadMoreStep(int64_t generation);
  void _askContacts();
  async::Task<void> _contactsStep();
  // One row of the list still to place: its key names everything the row shows and does, so a row
  // with an equal key is reused instead of made again.
  struct Item {
    std::function<std::string()> key;
    std::function<Gtk::Widget*()> make;
    std::optional<int64_t> peer;  // a call row's peer: the row is marked while its details show
  };
  struct Placed {
    std::string key;
    Gtk::Widget* row = nullptr;
    std::optional<int64_t> peer;
  };
  void _rebuild();
  void _buildPending(size_t count);
  void _place(Item& item);
  void _park(const std::string& key, Gtk::Widget* row);
  void _drop(std::vector<Gtk::Widget*> rows);
  void _mark(const Placed& placed, std::optional<int64_t> selected);
  using MatchTexts = std::unordered_map<int64_t, std::pair<std::string, calls::CallsMatchText>>;
  static const calls::CallsMatchText& _textsFor(MatchTexts& texts, int64_t id, const std::string& name,
                                                const std::string& second);
  void _onScroll();

  void _message(const BotInfo& profile);
  void _openRow(const BotInfo& profile);
  void _callPerson(const PersonInfo& person);
  async::Task<void> _newCall();
  async::Task<void> _delete(calls::CallGroup group);
  async::Task<void> _deleteRoom(RoomLogEntry room);
  async::Task<void> _clearAll();
  void _publishRecent();

  Gtk::Widget* _callRow(const calls::CallGroup& group);
  Gtk::Widget* _roomRow(const RoomLogEntry& room);
  Gtk::Widget* _contactRow(const PersonInfo& person);
  BotInfo _roomPeer(const RoomLogEntry& room) const;

  AppState& _state;
  Inputs _in;
  std::string _query;
  std::vector<CallLogEntry> _calls;
  std::vector<RoomLogEntry> _rooms;
  bool _hadRooms = false;
  bool _loaded = false;
  bool _failed = false;
  bool _hasMore = false;
  bool _loadingMore = false;
  bool _refreshing = false;  // a pull's load is on its way
  int64_t _generation = 0;
  int64_t _seenRevision = 0;
  bool _stale = false;
  bool _markQueued = false;
  HomeTab _seenTab;
  std::optional<std::vector<PersonInfo>> _contacts;
  bool _contactsAsked = false;

  Gtk::Button _newCallButton;
  Gtk::Button _menuButton;
  toolkit::MenuController _menu;
  toolkit::MenuAnchor* _menuAnchor = nullptr;  // placed in the header by `header`
  Gtk::Button* _clearEntry = nullptr;
  SearchField _search;
  Gtk::ScrolledWindow _scroll;
  RowColumn _list;
  std::deque<Item> _pending;  // rows still to place, in list order
  // The rows in the list, in its order, with their keys.
  std::vector<Placed> _placed;
  // Rows the last rebuilds no longer show, hidden in the list for reuse (oldest first); only the
  // newest few stay.
  std::list<std::pair<std::string, Gtk::Widget*>> _parked;
  std::unordered_map<std::string, std::list<std::pair<std::string, Gtk::Widget*>>::iterator> _parkedAt;
  // During a rebuild: the rows shown before that the new list has not taken up yet.
  std::unordered_map<std::string, Gtk::Widget*> _leaving;
  // The search texts of each call peer and each contact, made once per name.
  MatchTexts _peerTexts;
  MatchTexts _contactTexts;
  size_t _rowsBuilt = 0;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
  async::TaskGroup _steps{"calls"};
  // The core (the account, the chats and profiles), the calls and the sections.
  async::ChangeWatch _listening;
  int64_t _wakes = 0;
};

}  // namespace calls_view
}  // namespace plimo
