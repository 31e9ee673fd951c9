#pragma once

// The screen of one chat (a person, a group, a bot or the saved-messages chat): the header bar on
// top, then the side host holding the frame (the top bars, the message area and the bottom dock) and,
// when wide enough, a side panel. The screen reads everything from the app state and, when it
// notifies, updates only the parts whose inputs changed.
//
// Set-up runs in the constructor and tear-down in the destructor, each in a fixed order (see there);
// after tear-down nothing of the screen is called back, not even a deferred step.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/gesturemultipress.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/spinner.h>
#include <gtkmm/window.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/async/change_watch.h"
#include "app/controls/avatar_view.h"
#include "app/controls/compact_tap_target.h"
#include "app/controls/drop_area.h"
#include "app/controls/wallpaper.h"
#include "app/screens/chat/chat_banners.h"
#include "app/screens/chat/chat_header.h"
#include "app/screens/chat/panel/chat_header_model.h"
#include "app/screens/chat/chat_history_pane.h"
#include "app/screens/chat/chat_swipe.h"
#include "app/screens/chat/chat_keys.h"
#include "app/screens/chat/chat_selection_bar.h"
#include "app/screens/chat/panel/chat_side_panel.h"
#include "app/selection/message_actions.h"
#include "app/screens/chat/composer_tokens.h"
#include "app/screens/chat/composer/composer_view.h"
#include "app/screens/chat/drag_selection.h"
#include "app/screens/chat/selection_actions.h"
#include "app/screens/chat/stranger_bar.h"
#include "app/screens/rooms/room_watch.h"
#include "app/screens/search/chat_find.h"
#include "app/selection/chat_selection.h"
#include "app/state/app_state.h"
#include "toolkit/route.h"

namespace plimo::voice_views {
class ChatVoiceActions;
}

namespace plimo::chat {

// What the touch swipe and find keep of the screen, with the values set-up starts from. The screen
// owns them for its whole life.
struct ChatScreenParts {
  double swipe = 0;        // horizontal touch swipe while selecting or editing
  bool findOpen = false;   // find-in-chat is open
  std::pair<std::string, std::optional<int64_t>> findSeen;  // the last applied find terms and hit
};

class ChatScreen : public Gtk::Box, private toolkit::PopEntry {
 public:
  struct Options {
    // Beside the home chat list in the wide layout: no back button, and a gone chat closes the pane.
    bool embedded = false;
    // Run once, after the frame, when an embedded screen's chat is gone.
    std::function<void()> onGone;
    // Opens another chat in the narrow home layout.
    std::function<void(int64_t)> onOpenChat;
    AvatarSources avatars;
  };
  // `state` outlives the screen.
  ChatScreen(AppState& state, int64_t chatId, Options options);
  ~ChatScreen() override;

  int64_t chatId() const { return _chat; }
  bool embedded() const { return _options.embedded; }
  // A pushed screen moved into the home's chat pane: it follows the open requests from now on.
  void becomeEmbedded();
  // The frame's parts, for the screen's tests.
  ChatSideController& side() { return _side; }
  const HeaderModel& header() const { return _header; }
  // How often a change of the state woke the screen.
  int64_t wakes() const { return _wakes; }  // test seam
  ChatHeaderBar& headerBar() { return _headerBar; }
  ChatHistoryPane* history() { return _pane.get(); }
  selection::ChatSelection& chatSelection() { return _chatSelection; }
  SelectionActions& selectionActions() { return *_actions; }
  bool showsGonePage() const { return _gone.get_visible(); }
  ComposerView& composer() { return *_composer; }
  ComposerTokens& tokens() { return *_tokens; }
  DropArea& dropArea() { return _drop; }

  // What is open now, as the key and back decisions see it.
  ScreenSituation situation() const;
  // The Escape key: true when it was used.
  bool escape();

  // Opens the chat a saved copy came from at its source message (the saved chat's origin lines).
  // Only the newest request of the same account acts; a failure is told only then.
  async::Task<void> openSource(SavedFrom from);

  // The screen's route is the current one (true without a route); false once torn down.
  bool isCurrentRoute() const;

 private:
  // The route pops only while nothing is selected or edited; a refused Back undoes one of them.
  bool canPop() const override;
  void popInvoked(bool didPop) override;

  void _build();
  // Follows the state's changes that the screen shows (set-up step 2).
  void _listen();
  void _changed();
  // The group's room started or ended: the header's group-call button follows it.
  void _roomsChanged();
  HeaderInputs _headerInputs() const;
  void _refreshArea();
  void _followToplevel();
  bool _key(GdkEventKey* event);
  bool _keyUp(GdkEventKey* event);
  void _voiceAway();
  void _stopTyping();
  void _goneChanged(const std::optional<ChatGone>& gone);
  void _followOpenRequests();
  void _openRequested(int64_t chatId);
  void _addContact();
  void _toggleBlock();
  // The bot's picture from its introduction, in the viewer.
  void _showBotAvatar();
  void _report();
  void _back();
  // Find in chat, in place of the header and the composer until it closes.
  void _openFind();
  void _closeFind();
  // Runs what a Back (refused, or a swipe) asked for.
  void _back(BackAction action);
  void _findClosed();
  // A group's bot members' commands, loaded when due (at once on `opening`).
  void _memberCommands(bool opening = false);
  // Tells a person chat's peer "record_voice" while a take of this chat is held or locked.
  void _tellRecording();
  // The bot's plan beside the chat, as a dialog or as a sheet; again while it shows beside: closed.
  void _openPlan();
  // A question to finish in the composer.
  void _askAbout(const std::string& text);
  // A running job's detail over the chat, from the bot's job list.
  void _openJob(const WorkJob& job);
  // The pins panel beside the chat or over it; again while it shows beside: closed.
  void _openPins();
  // The menu's own steps: copying a row's text, entering selection at a row, the readers of a
  // group message and reporting a message.
  void _copyRow(const std::vector<ChatMessage>& row);
  void _enterSelection(const std::vector<ChatMessage>& row);
  void _showSeenBy(int64_t messageId);
  void _reportMessage(const ChatMessage& first);
  void _followRoute();
  void _covered();
  void _selectionChanged(const selection::SelectionChange& change);
  void _updateShown();
  void _updateSelectionBar();
  bool _focusInEditable() const;
  message_list::MenuFacts _menuFacts(const std::vector<ChatMessage>& row) const;
  void _menuChosen(const std::string& value, const std::vector<ChatMessage>& row);
  // Opens another chat from this screen, as its placement wants.
  void _openChat(int64_t chatId);
  // Files dropped on the chat go to the composer's tray; a torn-down screen lets them go.
  void _dropped(std::vector<std::shared_ptr<IncomingFile>> files);

  AppState& _state;
  const int64_t _chat;
  Options _options;
  std::shared_ptr<char> _alive = std::make_shared<char>();

  // ---- The screen's state, with the initial values set-up starts from ----
  std::function<void()> _jobClose;      // closes the list's job-detail popup; none
  ChatSideController _side;             // no panel, host width 0
  std::function<void()> _escapeOff;     // removes an Escape handler given to a voice chat host
  std::function<void()> _recordingOff;  // stops the "record_voice" activity
  sigc::connection _openRequests;       // embedded screens only
  bool _goneClosing = false;            // the pane of a gone chat is being closed
  int64_t _sourceTurn = 0;              // counts the requests of openSource
  std::function<void()> _offScreen;     // leaves the chats-on-screen registry; assigned once
  ChatScreenParts _parts;
  // Shared with the pin steps it starts: a pin dialog may outlive the screen.
  std::shared_ptr<selection::MessageActions> _messageActions;

  // ---- Selection (the ids, the drag over the list, the bar's actions) ----
  selection::ChatSelection _chatSelection;
  std::unique_ptr<SelectionActions> _actions;
  std::unique_ptr<DragSelect> _dragSelect;
  std::unique_ptr<ChatSwipe> _swipe;
  Glib::RefPtr<Gtk::GestureMultiPress> _pressWatch;
  sigc::connection _voiceSeen;
  sigc::connection _selectionSeen;
  sigc::connection _busySeen;

  // ---- Frame ----
  HeaderModel _header;
  ChatHeaderBar _headerBar;
  SelectionHeader _selectionHeader;
  Gtk::Box _frame{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box _topBars{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box _strangerHost{Gtk::ORIENTATION_VERTICAL, 0};
  std::unique_ptr<StrangerBar> _stranger;
  Gtk::Overlay _area;
  WallpaperLayer _wallpaper;
  std::unique_ptr<ChatHistoryPane> _pane;
  Gtk::Label _clearPending;
  Gtk::Spinner _loading;
  std::unique_ptr<Gtk::Widget> _empty;  // the saved chat's card or the start column
  std::string _emptyKind;
  Gtk::Box _dock{Gtk::ORIENTATION_VERTICAL, 0};
  CompactTapTargets _dockScope;  // holds the dock: its small controls answer in 48 px
  ChatDockBar _dockBar;
  Gtk::Box _composerPlace{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button _record;
  std::unique_ptr<ComposerView> _composer;  // after the record button it shows
  std::unique_ptr<ComposerTokens> _tokens;
  std::unique_ptr<voice_views::ChatVoiceActions> _voiceActions;  // before the composer it hides  // after the composer it sends through
  SelectionBar _selectionBar;
  Gtk::ScrolledWindow _selectionSlot;
  DropArea _drop;  // around the frame; the side host holds it
  ChatSideHost _sideHost;
  Gtk::Box _gone{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Label _goneText;

  sigc::connection _routeChanged;
  Gtk::Window* _window = nullptr;
  std::vector<sigc::connection> _windowSignals;
  std::set<guint16> _keysDown;  // hardware keys pressed and not yet released: GDK repeats them as presses
  // The core of the state and the areas the screen shows, those of this chat only where the area
  // tells them apart.
  async::ChangeWatch _stateChanged;
  int64_t _wakes = 0;
  bool _roomLive = false;
  rooms_view::RoomWatch _roomWatch{[this] { _roomsChanged(); }};
  sigc::connection _goneSeen;
  sigc::connection _deletionsSeen;
  sigc::connection _paneSized;
  bool _started = false;
  bool _torn = false;
  std::unique_ptr<ChatFind> _find;  // last: it stands in the screen's own boxes
};

}  // namespace plimo::chat
