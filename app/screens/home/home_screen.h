#pragma once

// The signed-in user's main screen. The root gate shows it while an account is signed in. It holds
// the three home sections (bot, people, calls), each built on its first visit and kept from then on,
// and picks one of two layouts by its width:
// - narrow (below 900 px): the shown section over the whole screen, the tab bar at the bottom, and a
//   chat opens as a pushed page that a drag takes back;
// - wide (900 px and over): the folder rail, the section column (360 px), a 1 px divider and the
//   right pane with the selected chat, the card of the person picked in the Calls section, or the
//   empty pane.
// When a pushed chat page finds itself 900 px wide or more, the pushed chats leave and the topmost
// one moves into the right pane with its view. The screen also takes the open requests, Control+1, 2
// and 3 wherever the focus is, the state's error and warning texts (as top notices) and its settings
// requests.

#include <gtkmm/box.h>
#include <gtkmm/separator.h>
#include <gtkmm/stack.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/async/change_watch.h"
#include "app/async/task_group.h"
#include "app/controls/avatar_view.h"
#include "app/controls/back_history_scope.h"
#include "app/controls/menu_guard.h"
#include "app/controls/paced_loop.h"
#include "app/screens/home/home_sections.h"
#include "app/screens/home/home_tab_bar.h"
#include "app/screens/home/section_frame.h"
#include "app/screens/voice/audio_device_notices.h"
#include "app/state/app_state.h"
#include "toolkit/route.h"
#include "toolkit/width_first_box.h"

namespace plimo {

class HomeScreen : public Gtk::Box {
 public:
  static constexpr int kWideFrom = 900;
  static constexpr int kSectionColumn = 360;

  // `state`, the avatar sources and `beat` must outlive the screen.
  HomeScreen(AppState& state, AvatarSources avatars, PacedBeat& beat);
  ~HomeScreen() override;
  HomeScreen(const HomeScreen&) = delete;
  HomeScreen& operator=(const HomeScreen&) = delete;

  // The layout the last size decided.
  bool wide() const { return _wide; }
  HomeTab shownTab() const { return _shown; }
  // How often a change of the state woke the screen.
  int64_t wakes() const { return _wakes; }  // test seam
  std::optional<int64_t> selectedChat() const { return _selected; }
  // The person whose card the right pane shows (in the Calls section) when no chat is selected.
  std::optional<int64_t> callPeer() const { return _callPeer ? std::optional<int64_t>(_callPeer->id) : std::nullopt; }
  // The chat ids of the pushed chat pages still open, in push order.
  std::vector<int64_t> pushedChats() const;
  // The view the right pane shows (a chat, or the empty pane).
  Gtk::Widget* paneView() const { return _paneView.get(); }
  MenuGuard& guard() { return _guard; }
  // What the views of the screen's slots are handed.
  HomeSlots& slots() { return _slots; }

  // Opens a chat of a section's list in the present layout.
  void openChat(int64_t chatId);
  // An open request (notification, tray, another screen); `tab` names the section when known.
  void openRequested(int64_t chatId, std::optional<HomeTab> tab = std::nullopt);
  // The action of the tab bar and the rail's section items.
  void selectTab(HomeTab tab);
  // The action of the empty pane.
  void findBot();

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  class PushedPage;
  struct Pushed {
    uint64_t serial = 0;
    int64_t chatId = 0;
    std::shared_ptr<Gtk::Widget> view;
    toolkit::Route* route = nullptr;
    PushedPage* page = nullptr;
  };

  void _applyLayout();
  void _visit(HomeTab tab);
  void _tabFollows();
  void _stateChanged();
  TabBadges _badges();
  void _select(std::optional<int64_t> chatId);
  void _showPane();
  bool _selectCallPeer(const BotInfo& profile);
  bool _cardShown() const;
  // The pane key of the empty pane for the shown section.
  std::string _emptyPaneKey() const;
  void _openNarrowChat(int64_t chatId);
  void _pushedWide(uint64_t serial);
  void _movePushed(uint64_t serial);
  std::shared_ptr<Gtk::Widget> _makeView(int64_t chatId, bool embedded);
  void _closeView(Gtk::Widget* view);
  void _popAboveFirst();
  bool _windowWide();
  bool _tabKey(GdkEventKey* event);
  bool _keyUp(GdkEventKey* event);
  void _followToplevel();
  void _firstFrame();
  void _maybeAskPush();
  // The quick sign-in offer, once per run while the state offers it.
  void _maybeOfferQuick();
  async::Task<void> _askPush(bool askNotify);

  AppState& _state;
  AvatarSources _avatars;
  MenuGuard _guard;
  HomeSlots _slots;

  HomeTab _shown = HomeTab::bot;
  std::set<HomeTab> _visited;
  bool _wide = false;
  std::optional<bool> _laidOut;
  std::optional<int64_t> _selected;
  std::optional<int64_t> _keptChat;
  std::shared_ptr<Gtk::Widget> _keptView;
  std::shared_ptr<Gtk::Widget> _paneView;
  // What the pane shows: "chat", "call-peer-<id>" or "empty-pane".
  std::string _paneKey;
  std::optional<BotInfo> _callPeer;
  std::vector<Pushed> _pushed;
  uint64_t _nextSerial = 1;
  bool _permissionUp = false;
  bool _quickUp = false;

  // Containers before what they hold: what they hold goes first.
  std::unique_ptr<voice_views::AudioDeviceToasts> _deviceToasts;
  std::unique_ptr<BackHistoryScope> _back;
  Gtk::Box _body{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box _row{Gtk::ORIENTATION_HORIZONTAL, 0};
  Gtk::Box _railSlot{Gtk::ORIENTATION_VERTICAL, 0};
  std::unique_ptr<Gtk::Widget> _rail;
  Gtk::Box _column{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Stack _stack;
  std::array<std::unique_ptr<TabVisible>, 3> _frames;
  std::array<std::unique_ptr<Gtk::Widget>, 3> _pages;
  Gtk::Separator _divider{Gtk::ORIENTATION_VERTICAL};
  toolkit::WidthFirstBox _pane{Gtk::ORIENTATION_VERTICAL, 0};
  HomeTabBar _tabBar;

  Gtk::Window* _window = nullptr;
  std::vector<sigc::connection> _windowSignals;
  std::set<guint16> _keysDown;
  std::vector<sigc::connection> _stateSignals;
  // The chats and the account, the sections and their badges (unread chats, muted chats, missed
  // calls), and the prompts: the other areas leave the screen alone.
  async::ChangeWatch _listening;
  int64_t _wakes = 0;
  sigc::connection _layoutIdle;
  // Dropped first in the destructor: a step that resumes after an await finds the screen gone.
  std::shared_ptr<char> _alive = std::make_shared<char>();
  // Declared last: its steps go first.
  async::TaskGroup _steps{"home"};
};

}  // namespace plimo
