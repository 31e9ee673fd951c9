#include "app/screens/chat/chat_screen.h"

#include "app/screens/voice/chat_voice_actions.h"
#include "app/screens/voice/now_playing_bar.h"
#include "app/screens/voice/voice_menu_actions.h"
#include "app/screens/voice_chat/voice_chat_host.h"

#include <glibmm/main.h>
#include <gtkmm/entry.h>
#include <gtkmm/textview.h>

#include <cmath>
#include <exception>

#include "app/api/api.h"
#include "app/api/api_exception.h"
#include "app/controls/copy_text.h"
#include "app/controls/gradient_button.h"
#include "app/controls/toast.h"
#include "app/kit/log.h"
#include "app/localisation/localisation.h"
#include "app/records/chat_id.h"
#include "app/rooms/room_calls.h"
#include "app/screens/avatar/avatar_viewer.h"
#include "app/screens/chat/chat_info_opener.h"
#include "app/screens/chat/panel/chat_panel.h"
#include "app/screens/chat/rows/chat_screen_styles.h"
#include "app/screens/chat/chat_selection_row.h"
#include "app/screens/chat/delete_dialogs.h"
#include "app/screens/chat/bot/job_detail.h"
#include "app/screens/chat/bot/pin_bar.h"
#include "app/screens/chat/bot/pin_dialog.h"
#include "app/screens/chat/bot/pins_panel.h"
#include "app/screens/chat/bot/plan_card.h"
#include "app/screens/chat/bot/plan_panel.h"
#include "app/screens/chat/rows/saved_views.h"
#include "app/screens/chat/seen_by_sheet.h"
#include "app/screens/privacy/privacy_screen.h"
#include "app/screens/chat/rows/started_mark.h"
#include "app/screens/people/forward_flow.h"
#include "app/screens/report/report_flow.h"
#include "app/screens/rooms/room_join_slot.h"
#include "app/screens/search/chat_file_actions.h"
#include "app/selection/download_actions.h"
#include "app/state/account/account_prefs.h"
#include "app/state/app_environment.h"
#include "app/state/chats/chats_state.h"
#include "app/state/deletes/deletes_state.h"
#include "app/state/health/connection_health.h"
#include "toolkit/control_key.h"
#include "toolkit/navigator.h"
#include "toolkit/page_route.h"
#include "app/state/calls/calls_state.h"
#include "app/state/groups/groups_state.h"
#include "app/state/history/history_state.h"
#include "app/state/people/people_state.h"
#include "app/state/pins/pins_state.h"
#include "app/state/sections/home_sections.h"
#include "app/state/typing/typing_state.h"
#include "app/state/theme/theme_sync.h"
#include "app/state/voice/voice_state.h"
#include "app/state/voice_chat/voice_chat_state.h"
#include "app/state/voice_send/voice_outbox.h"

namespace plimo::chat {
ChatScreen::ChatScreen(AppState& state, int64_t chatId, Options options)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      _state(state),
      _chat(chatId),
      _options(std::move(options)),
      _chatSelection(selection::ChatSelection::Hooks{
          .capNotice = [this] { toast(*this, std::string(tr("Chỉ chọn được tối đa 100 tin mỗi lần."))); },
          .beginDrag = [this](size_t row) {
            if (_dragSelect) _dragSelect->begin(row);
          }}),
      _headerBar(state, chatId, _options.avatars,
                 {.back = [this] { _back(); },
                  .openInfo = [this] { openChatInfo(*this, _state, _chat, _options.avatars); },
                  // The pins panel opens its view once that exists; the button is in place meanwhile.
                  .openFind = [this] { _openFind(); },
                  .openPins = [this] { _openPins(); },
                  .clearHistory = [this] { async::spawn(confirmAndClear(*this, _state, _chat), "chat"); },
                  .startVoiceChat = [this] {
                    if (_voiceActions) _voiceActions->startVoiceChat();
                  }}),
      _selectionHeader(_chatSelection.selection(), [this] { _chatSelection.selection().exit(); }),
      _wallpaper(state.themeSync().activeWallpaper()),
      _dockBar([this] { _toggleBlock(); }),
      _selectionBar(SelectionBar::Actions{
          .copy = [this] { async::spawn(_actions->copySelection(), "chat"); },
          .forward = [this] { async::spawn(_actions->forwardSelection(), "chat"); },
          .remove = [this] { async::spawn(_actions->deleteSelection(), "chat"); }}),
      _drop(_frame, [this](std::vector<std::shared_ptr<IncomingFile>> files) { _dropped(std::move(files)); }),
      _sideHost(_side, _drop, state.environment().clock()) {
  installChatScreenStyles();
  toolkit::setControlKey(*this, "chat-screen-" + std::to_string(_chat));
  _actions = std::make_unique<SelectionActions>(
      *this, _state, _chat, _chatSelection, [this](std::vector<ChatMessage> messages, std::function<void()> done) {
        return forwardMessages(*this, _state, std::move(messages), std::move(done), _options.avatars);
      });
  {
    std::weak_ptr<char> alive = _alive;
    _messageActions = std::make_shared<selection::MessageActions>(
        _state, _chat,
        selection::MessageActions::Hooks{
            .notice = [this, alive](const std::string& text, bool warning, std::optional<selection::NoticeAction> action) {
              if (!alive.expired()) toast(*this, text, std::move(action), warning);
            },
            .shown = [this, alive] { return !alive.expired() && isCurrentRoute(); },
            .pinDialog = [this, alive](selection::PinRequest request) -> async::Task<bool> {
              if (alive.expired()) return []() -> async::Task<bool> { co_return false; }();
              return showPinDialog(*this, std::move(request));
            },
            .reply = [this](const std::vector<ChatMessage>& row) { _composer->startReply(row.front()); },
            .copy = [this](const std::vector<ChatMessage>& row) { _copyRow(row); },
            .select = [this](const std::vector<ChatMessage>& row) { _enterSelection(row); },
            .remove = [this](std::vector<ChatMessage> row) { return _actions->deleteFromMenu(std::move(row)); },
            .edit = [this](const std::vector<ChatMessage>& row) { _composer->startEdit(row.front()); },
            .seen = [this](const std::vector<ChatMessage>& row) { _showSeenBy(row.back().id); },
            .report = [this](const std::vector<ChatMessage>& row) { _reportMessage(row.front()); },
            .askAbout = [this](const std::string& question) { _askAbout(question); }});
  }
  _build();

  // Set-up, in this order.
  // 1. The chats-on-screen registry: a covered screen does not count as showing its chat.
  std::weak_ptr<char> alive = _alive;
  _offScreen =
      _state.historyState().chatOnScreen(_chat, [this, alive] { return !alive.expired() && isCurrentRoute(); });
  // 2. The app state's changes.
  _listen();
  // 3. The group's rooms, followed from each change of the state (they come with the account's
  // features). 4. Deleted messages and gone chats.
  _deletionsSeen = _state.deletes().deletionsSeen().connect([this](const DeletedMessages& deleted) {
    // A history cleared elsewhere ends selection mode; single deletions leave the selection.
    _chatSelection.messagesGone(_chat, deleted);
    _refreshArea();
  });
  _goneSeen = _state.groups().chatGoneChanged().connect(sigc::mem_fun(*this, &ChatScreen::_goneChanged));
  // 5-8. The keys and the window's hiding follow the toplevel the screen lands in; the route guard
  // follows its route.
  signal_hierarchy_changed().connect(sigc::hide([this] {
    _followToplevel();
    _followRoute();
  }));
  // 7. Selection mode swaps the header and the dock; a change of the selection alone repaints only
  // what shows it.
  _selectionSeen = _chatSelection.selection().changed().connect(sigc::mem_fun(*this, &ChatScreen::_selectionChanged));
  _busySeen = _actions->busyChanged().connect(sigc::hide([this] { _updateSelectionBar(); }));
  // A touch swipe to the right over the screen leaves selection mode or cancels an edit.
  _swipe = std::make_unique<ChatSwipe>(*this, _parts.swipe, [this](double distance, double velocity) {
    Gtk::Widget* top = get_toplevel();
    const double width = top != nullptr ? top->get_allocated_width() : get_allocated_width();
    _back(swipeBack(situation(), distance, velocity, width));
  });
  // 9. Beside the chat list, a request to open this chat again (a notification, a link, a saved
  // copy's origin) goes to the message it names.
  if (_options.embedded) _followOpenRequests();
  // 10. The stored draft: the composer took it when it was made.
  _changed();
  // A group's bot members bring their commands for the composer.
  _memberCommands(/*opening=*/true);
  // While the user records a voice message here, the person is told so.
  _voiceSeen = _state.voiceOutbox().voice().signalChanged().connect(sigc::mem_fun(*this, &ChatScreen::_tellRecording));
  // 14-15. The list prepares its opening place and opens the history, once it has a height to place
  // the opening in (after the screen's first layout).
  _paneSized = _pane->signal_size_allocate().connect([this, alive](Gtk::Allocation& allocation) {
    if (allocation.get_height() <= 1 || _started) return;
    _started = true;
    _paneSized.disconnect();
    Glib::signal_idle().connect_once([this, alive] {
      if (!alive.expired() && _pane) _pane->start();
    });
  });
}

ChatScreen::~ChatScreen() {
  // Tear-down, in this order; nothing below calls back into the screen.
  _torn = true;
  _find.reset();
  _alive.reset();
  if (_jobClose) _jobClose();
  if (_recordingOff) {
    _recordingOff();
    _recordingOff = nullptr;
  }
  _voiceAway();
  _voiceSeen.disconnect();
  _selectionSeen.disconnect();
  _busySeen.disconnect();
  for (auto& connection : _windowSignals) connection.disconnect();
  _windowSignals.clear();
  if (_escapeOff) _escapeOff();
  if (_offScreen) _offScreen();
  // A transcript correction left open here goes with the last screen of the chat.
  _state.playback().closeVoiceEditing(_chat);
  _openRequests.disconnect();
  _paneSized.disconnect();
  _deletionsSeen.disconnect();
  _goneSeen.disconnect();
  _stateChanged.stop();
  // The drag area holds the list; the list's mark-read timer and divider end with it.
  if (_dragSelect) static_cast<Gtk::Container&>(_area).remove(*_dragSelect);
  _dragSelect.reset();
  _pane.reset();
  // Another screen of the chat (the pane and a pushed page) still needs the loaded window.
  if (!_state.historyState().hasOpenChat(_chat)) _state.historyState().trimHistory(_chat);
  _routeChanged.disconnect();
  leaveRoute();
  _side.close();
}

void ChatScreen::_build() {
  // The top bars: the stranger bar's host (room, now-playing and pin bars come with their views).
  toolkit::setControlKey(_strangerHost, "stranger-bar-host");
  _topBars.pack_start(_strangerHost, Gtk::PACK_SHRINK);
  // A group's live room: the bar that joins it.
  if (isGroupChat(_chat)) _topBars.pack_start(*Gtk::make_managed<rooms_view::RoomJoinSlot>(_state, _chat), Gtk::PACK_SHRINK);
  _topBars.pack_start(*Gtk::make_managed<voice_views::NowPlayingBar>(_state, false, [this](const voice::Playable& item) {
    if (item.chatId != _chat) {
      _state.sections().requestOpen(item.chatId, item.messageId);
    } else if (_pane) {
      async::spawn(_pane->jumpTo(item.messageId), "chat");
    }
  }), Gtk::PACK_SHRINK);
  // The plan row and the pins. The panels they open come with their own views.
  _topBars.pack_start(*Gtk::make_managed<PinBar>(_state, _chat, PinBar::Hooks{.onJump = [this](int64_t messageId) {
    if (_pane) async::spawn(_pane->jumpTo(messageId), "chat");
  }, .onOpenPins = [this] { _openPins(); }, .onOpenPlan = [this] { _openPlan(); }}), Gtk::PACK_SHRINK);

  // The message area: the list, and over it the notes that stand in for it.
  _pane = std::make_unique<ChatHistoryPane>(
      _state, _state.environment().clock(), _chat,
      ChatHistoryPane::Hooks{.windowActive = [this] { return _window != nullptr && _window->is_active(); },
                             .covered = [this] { return !isCurrentRoute(); },
                             .menuFacts = [this](const std::vector<ChatMessage>& row) { return _menuFacts(row); },
                             .menuChosen = [this](const std::string& value, const std::vector<ChatMessage>& row) {
                               _menuChosen(value, row);
                             },
                             // Each row follows the selection itself: a change of it never rebuilds the list.
                             .wrapRow = [this](Gtk::Widget& bubble, const MessageListView::RowInfo& row) -> Gtk::Widget* {
                               return Gtk::make_managed<SelectionRow>(bubble, row.firstId, row.seg, row.ids,
                                                                      _chatSelection, _state.environment().clock());
                             },
                             .avatars = _options.avatars,
                             .sending = [this] { return _composer != nullptr && _composer->sending(); },
                             .intro = {.start = [this] { if (_composer) async::spawn(_composer->send("/start"), "chat"); },
                                       .command = [this](const std::string& command) {
                                         if (_composer) _composer->fillCommand(command);
                                       },
                                       .avatar = [this] { _showBotAvatar(); }},
                             .decorate = [this](BubbleInput& input) {
                               if (_tokens) _tokens->decorate(input);
                               // A message that announces a group call room: its line, which joins
                               // the room while it is live.
                               if (input.messages.size() == 1 && input.messages.front().room && _state.calls().roomCalls()) {
                                 input.roomLine = true;
                                 if (rooms::roomLineJoins(*_state.calls().roomCalls(), _chat, *input.messages.front().room)) {
                                   input.onJoinRoom = [this] {
                                     if (rooms::RoomCalls* rooms = _state.calls().roomCalls()) {
                                       async::spawn(rooms->startOrJoin(_chat), "chat");
                                     }
                                   };
                                 }
                               }
                               // A saved copy's origin line opens where it came from.
                               if (_state.isSaved(_chat)) {
                                 input.onOpenSource = [this](const SavedFrom& from) {
                                   async::spawn(openSource(from), "chat");
                                 };
                               }
                               // The hover reply button, where the menu would offer "Trả lời".
                               const ChatMessage& first = input.messages.front();
                               if (input.segment == 0 && canReplyTo(first, _state.people().isBlocked(_chat))) {
                                 input.onReply = [this, first] {
                                   if (_composer) _composer->startReply(first);
                                 };
                               }
                               input.startedMark = [this](const ChatMessage& m) -> Gtk::Widget* {
                                 const BotInfo* bot = _state.chatsState().bots().find(_chat);
                                 const std::optional<std::string_view> user =
                                     bot != nullptr ? std::optional<std::string_view>(bot->username) : std::nullopt;
                                 const bool botChat = !_state.isSaved(_chat) && !_state.api().isPerson(_chat);
                                 if (!botChat || !isStartMark(m, isGroupChat(_chat), user)) return nullptr;
                                 return Gtk::make_managed<StartedMark>(
                                     bot != nullptr ? std::optional<BotInfo>(*bot) : std::nullopt, m,
                                     StartColors::of(PlimoPalette::current().brightness), _options.avatars);
                               };
                               input.planCard = [this](const ChatMessage& m, Gtk::Widget& text) -> Gtk::Widget* {
                                 return Gtk::make_managed<PlanCard>(_state, _chat, m, [this] { _openPlan(); }, text,
                                                                    [this] { return _state.pins().planNow(); });
                               };
                             },
                             // A bot's pick button toggles its option in the composer; the rows then
                             // draw the composer's pick (told by picksChanged).
                             .onChoose = [this](const ChatMessage& message, const ChatButton& button) {
                               if (!_composer) return;
                               _composer->chooseOption(message, button);
                             },
                             .chosen = [this](int64_t messageId) -> std::optional<std::string> {
                               if (!_composer) return std::nullopt;
                               for (const composer::Pick& pick : _composer->choices()) {
                                 if (pick.first.id == messageId) return pick.second.callbackData;
                               }
                               return std::nullopt;
                             },
                             .onJob = [this](const WorkJob& job) { _openJob(job); }});
  // The chat's wallpaper under everything of the area, and the drag-select area around the list.
  _area.add(_wallpaper);
  _dragSelect = std::make_unique<DragSelect>(*_pane, _pane->list(), _chatSelection, [this] {
    async::spawn(_state.owned(_state.historyState().loadOlder(_chat)), "chat");
  });
  _area.add_overlay(*_dragSelect);
  // The list lays its rows out on its own time: before a press can start a drag over them, the
  // selection learns the rows as they are now. Capture phase on the area runs before the drag area's
  // own, and never claims the press.
  _pressWatch = Gtk::GestureMultiPress::create(_area);
  _pressWatch->set_propagation_phase(Gtk::PHASE_CAPTURE);
  _pressWatch->set_button(0);
  _pressWatch->signal_pressed().connect(sigc::hide(sigc::hide(sigc::hide([this] { _updateShown(); }))));
  toolkit::setControlKey(_clearPending, "clear-pending");
  _clearPending.set_text(std::string(tr("Đang xoá lịch sử…")));
  _clearPending.get_style_context()->add_class("chat-centre-note");
  _clearPending.set_no_show_all(true);
  _area.add_overlay(_clearPending);
  _loading.set_size_request(32, 32);
  _loading.set_halign(Gtk::ALIGN_CENTER);
  _loading.set_valign(Gtk::ALIGN_CENTER);
  _loading.set_no_show_all(true);
  _area.add_overlay(_loading);
  _area.set_vexpand(true);

  // The bottom dock: the blocked or deleted bar, else the composer's place.
  toolkit::setControlKey(_composerPlace, "composer-place");
  _composerPlace.get_style_context()->add_class("composer-place");
  toolkit::setControlKey(_record, "composer-record");
  _record.get_style_context()->add_class("chat-flat");
  _record.add(*chatIcon("mic"));
  _record.set_tooltip_text(std::string(tr("Ghi âm")));
  _record.get_accessible()->set_name(std::string(tr("Ghi âm")));
  _record.set_valign(Gtk::ALIGN_CENTER);
  // Once the list has taken the staged row (the state's change reaches it on this turn), not before.
  _composer = std::make_unique<ComposerView>(_state, _chat, _record, ComposerView::Hooks{.scrollToNewest = [this] {
    // What the user writes answers the unread messages: the divider leaves the list.
    if (_pane) _pane->dropOpenReadMark();
    std::weak_ptr<char> alive = _alive;
    Glib::signal_idle().connect_once([this, alive] {
      if (!alive.expired() && _pane) _pane->toEnd(ChatHistoryPane::kSentGlide);
    }, Glib::PRIORITY_LOW);
  }});
  // However the picks change, the rows that draw the chosen option are built again at once.
  _composer->picksChanged().connect([this] {
    if (!_torn && _pane) _pane->list().refreshRows();
  });
  _tokens = std::make_unique<ComposerTokens>(_state, _chat, *_composer, *this, [this](int64_t chat) { _openChat(chat); },
                                             _options.avatars);
  _composerPlace.pack_start(*_composer, Gtk::PACK_EXPAND_WIDGET);
  // The field takes text drags itself; files dragged over it still reach the drop area.
  _drop.coverDropSite(_composer->field().textView());
  _composerPlace.set_no_show_all(true);
  _record.show_all();
  _composer->show();
  // The field takes the keyboard the first time it shows, as the chat opens: what the user types
  // next goes into it, and Return sends it.
  auto firstShown = std::make_shared<sigc::connection>();
  *firstShown = _composer->field().textView().signal_map().connect([this, firstShown] {
    firstShown->disconnect();
    if (!_torn) _composer->focusField();
  });
  _dock.pack_start(_dockBar, Gtk::PACK_SHRINK);
  _voiceActions = std::make_unique<voice_views::ChatVoiceActions>(
      _state, _chat, _record, _dock, *_composer,
      voice_views::ChatVoiceActions::Hooks{.replyTarget = [this] { return _composer->replyTarget(); },
                                           .clearReply = [this] { _composer->clearReply(); },
                                           .voiceAllowed = [this] { return _composer->voiceAllowed(); },
                                           .consent = [this] { return _composer->askConsent(); }});
  _dock.pack_start(_composerPlace, Gtk::PACK_SHRINK);
  // Selection mode: the dock stays but hides, and the selection bar shows below it.
  _selectionHeader.set_no_show_all(true);
  _selectionHeader.hide();

  _frame.pack_start(_topBars, Gtk::PACK_SHRINK);
  _frame.pack_start(_area, Gtk::PACK_EXPAND_WIDGET);
  toolkit::setControlKey(_dockScope, "composer-tap-scope");
  _dockScope.add(_dock);
  _frame.pack_start(_dockScope, Gtk::PACK_SHRINK);
  // The bar's buttons never widen the screen: the home pane's layout must not shift when selection
  // mode starts. A narrow pane cuts the bar at its end instead.
  _selectionSlot.set_policy(Gtk::POLICY_EXTERNAL, Gtk::POLICY_NEVER);
  _selectionSlot.set_propagate_natural_height(true);
  _selectionSlot.set_shadow_type(Gtk::SHADOW_NONE);
  _selectionSlot.add(_selectionBar);
  _selectionSlot.set_no_show_all(true);
  _frame.pack_start(_selectionSlot, Gtk::PACK_SHRINK);

  // The gone page stands in for everything else.
  toolkit::setControlKey(_goneText, "chat-gone");
  _goneText.get_style_context()->add_class("chat-gone-note");
  _goneText.set_line_wrap(true);
  _goneText.set_justify(Gtk::JUSTIFY_CENTER);
  _gone.pack_start(_goneText, Gtk::PACK_EXPAND_WIDGET);
  _gone.set_no_show_all(true);
  _goneText.show();

  pack_start(_headerBar, Gtk::PACK_SHRINK);
  pack_start(_selectionHeader, Gtk::PACK_SHRINK);
  pack_start(_sideHost, Gtk::PACK_EXPAND_WIDGET);
  pack_start(_gone, Gtk::PACK_EXPAND_WIDGET);
  set_hexpand(true);
  set_vexpand(true);
}

void ChatScreen::_openFind() {
  if (_find || _torn || !_pane) return;
  std::weak_ptr<char> alive = _alive;
  ChatFindController::Hooks hooks{
      .showToast = [this](const std::string& text) { toast(*this, text); },
      .jumpTo = [this](int64_t messageId) -> async::Task<bool> { return _pane->jumpTo(messageId); }};
  auto marks = [this](const ChatFindController& find) {
    std::set<int64_t> hits;
    for (const SearchHit& hit : find.hits()) hits.insert(hit.message.id);
    if (_pane) _pane->setFindMarks(find.words(), std::move(hits), find.currentId());
  };
  _find = std::make_unique<ChatFind>(
      _state, _state.environment().clock(), _chat,
      ChatFind::Places{.topBars = *this,
                       .header = _headerBar,
                       .frame = _frame,
                       .dock = _dockScope,
                       .leaveSelection =
                           [this] {
                             if (!_chatSelection.selection().active()) return false;
                             _chatSelection.selection().exit();
                             return true;
                           }},
      std::move(hooks),
      marks, [this] { _findClosed(); });
  _parts.findOpen = true;
  _changed();
}

void ChatScreen::_closeFind() {
  // Find gives the header and the dock back, then tells the screen it closed.
  if (_find && _parts.findOpen) _find->close();
}

void ChatScreen::_findClosed() {
  if (!_find) return;
  _parts.findOpen = false;
  // The find goes on a later turn: its own close button may still be in its click.
  std::weak_ptr<char> alive = _alive;
  Glib::signal_idle().connect_once([this, alive] {
    if (alive.expired()) return;
    _find.reset();
    _changed();
  });
}

HeaderInputs ChatScreen::_headerInputs() const {
  HeaderInputs in;
  in.chatId = _chat;
  in.embedded = _options.embedded;
  in.saved = _state.isSaved(_chat);
  in.profile = _state.chatsState().bots().find(_chat);
  in.person = _state.api().isPerson(_chat);
  in.reconnecting = _state.health().reconnecting();
  in.typingRow = !in.saved && !in.person && _state.typing().isTyping(_chat);
  in.blocked = _state.people().isBlocked(_chat);
  in.findOpen = _parts.findOpen;
  in.voiceChatHere = _state.voiceChats().voiceChatIn() == _chat;
  in.canVoiceChat = _state.voiceChats().canVoiceChat(_chat);
  // The call button needs the account's calls and the controller the state builds for them.
  const Account* user = _state.user();
  in.calls = user != nullptr && user->features.calls && _state.calls().callController() != nullptr;
  // The room button needs the room controller the state builds for group calls.
  if (const rooms::RoomCalls* rooms = _state.calls().roomCalls()) {
    in.roomCalls = true;
    const std::optional<RoomBlock> block = rooms->roomOfChat(_chat);
    in.liveRoomSession = block && block->session.has_value();
  }
  return in;
}

void ChatScreen::_roomsChanged() {
  if (!_torn && rooms_view::groupCallLive(_state, _chat) != _roomLive) _changed();
}

void ChatScreen::_memberCommands(bool opening) {
  if (!isGroupChat(_chat) || _torn) return;
  async::spawn(_state.owned(_state.groups().loadMemberCommands(_chat, opening)), "chat");
}

void ChatScreen::_tellRecording() {
  if (_torn) return;
  const voice::VoiceSession* session = _state.voiceOutbox().voiceIfMade();
  const bool recording = _state.api().isPerson(_chat) && session != nullptr && session->chat() == _chat &&
                         (session->phase() == voice::RecPhase::holding || session->phase() == voice::RecPhase::locked);
  if (recording && !_recordingOff) {
    _recordingOff = _state.typing().personActivity(_chat, "record_voice");
  } else if (!recording && _recordingOff) {
    _recordingOff();
    _recordingOff = nullptr;
  }
}

void ChatScreen::_listen() {
  auto woken = [this] {
    ++_wakes;
    _changed();
  };
  // The chat's profile, window and the account; the window's failures and the clearing under way.
  _stateChanged.watch(_state.coreChanges(), woken);
  _stateChanged.watch(_state.historyState().changes(), woken);
  _stateChanged.watch(_state.deletes().changes(), woken);
  // The header: the bot's typing and work, the connection, a block, the voice chat, calls and rooms;
  // a gone group and its members' commands.
  _stateChanged.watch(_state.typing().changesOf(_chat), woken);
  _stateChanged.watch(_state.pins().changesOf(_chat), woken);
  _stateChanged.watch(_state.health().changes(), woken);
  _stateChanged.watch(_state.people().changes(), woken);
  _stateChanged.watch(_state.voiceChats().changes(), woken);
  _stateChanged.watch(_state.calls().changes(), woken);
  _stateChanged.watch(_state.groups().changes(), woken);
  // The wallpaper, the voice replies that ended, the texts' language.
  _stateChanged.watch(_state.themeSync().changes(), woken);
  _stateChanged.watch(_state.voiceOutbox().changes(), woken);
  _stateChanged.watch(_state.accountPrefs().changes(), woken);
}

void ChatScreen::_changed() {
  if (_torn) return;
  _memberCommands();
  if (_voiceActions) _voiceActions->stateChanged();
  const std::optional<std::string> gone =
      gonePage(_chat, _state.groups().isGone(_chat), _state.isSaved(_chat), _state.groups().chatGone());
  if (gone) {
    _goneText.set_text(*gone);
    _sideHost.hide();
    _gone.show();
    HeaderModel bare;
    HeaderInputs in{.chatId = _chat, .embedded = _options.embedded};
    _headerBar.show(bare, in, entryRoute() != nullptr && !entryRoute()->isFirst());
    if (_options.embedded && !_goneClosing) {
      // After the frame, once: the pane closes itself through the home layout.
      _goneClosing = true;
      std::weak_ptr<char> alive = _alive;
      Glib::signal_idle().connect_once([this, alive] {
        if (alive.expired() || !_options.onGone) return;
        try {
          _options.onGone();
        } catch (const std::exception& e) {
          logError("chat", e);
        }
      });
    }
    return;
  }
  _gone.hide();
  _sideHost.show();
  _wallpaper.setWallpaper(_state.themeSync().activeWallpaper());
  const HeaderInputs in = _headerInputs();
  if (isGroupChat(_chat)) _roomWatch.follow(_state);
  _roomLive = in.liveRoomSession;
  _header = headerModel(in);
  _headerBar.show(_header, in, entryRoute() != nullptr && !entryRoute()->isFirst());
  if (_header.strangerBar && !_stranger) {
    _stranger = std::make_unique<StrangerBar>(StrangerBar::Actions{.addContact = [this] { _addContact(); },
                                                                    .block = [this] { _toggleBlock(); },
                                                                    .report = [this] { _report(); }});
    _strangerHost.pack_start(*_stranger, Gtk::PACK_SHRINK);
    _stranger->show_all();
  } else if (!_header.strangerBar && _stranger) {
    _strangerHost.remove(*_stranger);
    _stranger.reset();
  }
  _dockBar.show(_header.dockBar, _header.dockBarText);
  _composerPlace.set_visible(_header.dockBar == DockBar::none);
  _updateShown();
  if (_chatSelection.selection().active()) _updateSelectionBar();
  _refreshArea();
}

void ChatScreen::_refreshArea() {
  if (_torn) return;
  _clearPending.set_visible(_state.deletes().clearPending().contains(_chat));
  const auto& histories = _state.chatsState().history();
  const auto it = histories.find(_chat);
  const bool loaded = it != histories.end();
  const bool failed = _state.historyState().historyFailed(_chat);
  _loading.set_visible(!loaded && !failed && !_clearPending.get_visible());
  if (_loading.get_visible()) {
    _loading.start();
  } else {
    _loading.stop();
  }
  // An empty history: the saved chat's card, or for a group or a chat without a profile the start
  // column; a person's or bot's intro belongs to the list.
  std::string kind;
  const BotInfo* profile = _state.chatsState().bots().find(_chat);
  const bool saved = _state.isSaved(_chat);
  if (loaded && it->second.empty() && !_clearPending.get_visible()) {
    if (saved) {
      kind = "saved";
    } else if (profile == nullptr || profile->isGroup) {
      kind = "start";
    }
  }
  if (kind == _emptyKind) return;
  if (_empty) static_cast<Gtk::Container&>(_area).remove(*_empty);
  _empty.reset();
  _emptyKind = kind;
  if (kind == "saved") {
    _empty = std::make_unique<SavedEmptyCard>();
  } else if (kind == "start") {
    auto column = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 16);
    column->set_halign(Gtk::ALIGN_CENTER);
    column->set_valign(Gtk::ALIGN_CENTER);
    const std::string description = profile != nullptr ? profile->shownDescription() : "";
    if (!description.empty()) {
      auto* text = Gtk::manage(new Gtk::Label(description));
      text->get_style_context()->add_class("chat-description");
      text->set_line_wrap(true);
      text->set_justify(Gtk::JUSTIFY_CENTER);
      text->set_margin_start(32);
      text->set_margin_end(32);
      column->pack_start(*text, Gtk::PACK_SHRINK);
    }
    // "/start" goes through the composer's send, like a command the user ran.
    auto* start = Gtk::manage(new GradientButton({.label = std::string(tr("Bắt đầu")),
                                                  .onTap = [this] { async::spawn(_composer->send("/start"), "chat"); },
                                                  .icon = "play_arrow",
                                                  .key = "start-chat"}));
    // Busy while a send is on its way: a busy button takes no press.
    start->setBusy(_composer->sending());
    _composer->sendingChanged().connect(sigc::track_obj([this, start] { start->setBusy(_composer->sending()); }, *start));
    start->set_size_request(200, -1);
    start->set_halign(Gtk::ALIGN_CENTER);
    column->pack_start(*start, Gtk::PACK_SHRINK);
    _empty = std::move(column);
  }
  if (_empty) {
    _area.add_overlay(*_empty);
    _empty->show_all();
  }
  // The list stays (it keeps its opening and paging) but shows nothing under a card.
  _pane->set_opacity(_empty ? 0.0 : 1.0);
}

void ChatScreen::becomeEmbedded() {
  if (_torn || _options.embedded) return;
  _options.embedded = true;
  _followOpenRequests();
  _changed();
  // After the frame: the request that moved the chat into the pane may name a message.
  std::weak_ptr<char> alive = _alive;
  Glib::signal_idle().connect_once([this, alive] {
    if (!alive.expired()) _openRequested(_chat);
  });
}

void ChatScreen::_followOpenRequests() {
  if (_openRequests.connected()) return;
  _openRequests = _state.sections().openRequests().connect(sigc::mem_fun(*this, &ChatScreen::_openRequested));
}

void ChatScreen::_openRequested(int64_t chatId) {
  // A hidden window still counts: the request brings it to the front right after.
  Gtk::Widget* top = get_toplevel();
  if (_torn || top == nullptr || !top->get_is_toplevel() || !isCurrentRoute() || !_pane) return;
  try {
    _pane->openRequested(chatId);
  } catch (const std::exception& e) {
    logError("chat", e);
  }
}

void ChatScreen::_goneChanged(const std::optional<ChatGone>& gone) {
  if (_torn || !gone || gone->chatId != _chat) return;
  // The notice says why the chat went; beside the chat list the pane closes right after, so it
  // stands on the window's host, not on the screen.
  if (std::optional<std::string> notice = gone->notice()) toast(*this, *notice, std::nullopt, /*warning=*/true);
  _changed();
  if (_options.embedded) return;
  // A page of its own goes too, after the frame: popped when on top, else taken out from under the
  // pages over it, which stay. Nothing of the screen is touched after that: it may go with its page.
  std::weak_ptr<char> alive = _alive;
  Glib::signal_idle().connect_once([this, alive] {
    if (alive.expired() || _options.embedded || entryRoute() == nullptr || !entryRoute()->isActive()) return;
    toolkit::Route& route = *entryRoute();
    if (toolkit::Navigator* navigator = route.navigator()) navigator->remove(route);
  });
}

bool ChatScreen::isCurrentRoute() const {
  if (_torn) return false;
  toolkit::Route* route = toolkit::Route::of(const_cast<ChatScreen&>(*this));
  return route == nullptr || route->isCurrent();
}

void ChatScreen::_updateShown() {
  // The rows index into the history the list built them from, which may lag the state's.
  selection::ShownRows shown;
  if (_pane) {
    shown.history = _pane->list().history();
    shown.rows = _pane->list().rows();
  }
  const BotInfo* profile = _state.chatsState().bots().find(_chat);
  shown.botChat = profile != nullptr && !profile->isGroup && !_state.isSaved(_chat) && !_state.api().isPerson(_chat);
  if (shown.botChat) shown.botUsername = profile->username;
  _chatSelection.setShown(std::move(shown));
}

void ChatScreen::_updateSelectionBar() {
  if (_torn) return;
  _selectionBar.set(SelectionBar::Inputs{.count = _chatSelection.selection().count(),
                                         .canForward = _actions->canForward(),
                                         .forwardReady = _actions->forwardReady(),
                                         .deleteBlocked = _actions->deleteBlocked(),
                                         .busy = _actions->busy()});
}

void ChatScreen::_selectionChanged(const selection::SelectionChange& change) {
  if (_torn) return;
  _updateSelectionBar();
  if (!change.modeChanged) return;
  const bool on = _chatSelection.selection().active();
  // The header and the dock swap; the dock stays alive (a draft keeps its place) but hides.
  // While find is open its field stands in for the header.
  _headerBar.set_visible(!on && !_find);
  _selectionHeader.set_visible(on);
  _selectionHeader.setShowHint(_window != nullptr && _window->get_allocated_width() >= kSelectionHintMinWindow);
  _dock.set_visible(!on);
  _selectionSlot.set_visible(on);
  if (on) {
    _selectionSlot.show_all();
    _updateSelectionBar();
  }
}

bool ChatScreen::_focusInEditable() const {
  if (_window == nullptr) return false;
  Gtk::Widget* focus = _window->get_focus();
  if (auto* entry = dynamic_cast<Gtk::Entry*>(focus)) return entry->get_editable();
  if (auto* view = dynamic_cast<Gtk::TextView*>(focus)) return view->get_editable();
  return false;
}

ScreenSituation ChatScreen::situation() const {
  ScreenSituation s;
  s.current = isCurrentRoute();
  s.selecting = _chatSelection.selection().active();
  s.findOpen = _parts.findOpen;
  s.editing = _composer->editing();
  s.suggestions = _composer->hasSuggestions();
  s.recordingHere = _voiceActions && _voiceActions->here();
  return s;
}

bool ChatScreen::escape() {
  switch (escapeAction(situation())) {
    case EscapeAction::exitSelection:
      _chatSelection.selection().exit();
      return true;
    case EscapeAction::closeFind:
      _closeFind();
      return true;
    case EscapeAction::cancelEdit:
      _composer->cancelEdit();
      return true;
    case EscapeAction::clearComposer:
      _composer->clearText();
      return true;
    case EscapeAction::cancelRecording:
      _voiceActions->cancel();
      return true;
    default:
      // The voice chat answers once its part is in.
      return false;
  }
}

bool ChatScreen::canPop() const { return mayPop(situation()); }

void ChatScreen::popInvoked(bool didPop) {
  if (didPop || _torn) return;
  _back(refusedBack(situation(), get_mapped()));
}

void ChatScreen::_back(BackAction action) {
  switch (action) {
    case BackAction::exitSelection:
      _chatSelection.selection().exit();
      break;
    case BackAction::cancelEdit:
      _composer->cancelEdit();
      break;
    case BackAction::closeFind:
      _closeFind();
      break;
    default:
      break;
  }
}

void ChatScreen::_followRoute() {
  if (_torn) return;
  toolkit::Route* route = toolkit::Route::of(*this);
  if (route == entryRoute()) return;
  leaveRoute();
  _routeChanged.disconnect();
  if (route != nullptr) {
    route->addPopEntry(*this);
    if (toolkit::Navigator* navigator = route->navigator()) {
      _routeChanged = navigator->signalChanged().connect(sigc::mem_fun(*this, &ChatScreen::_covered));
    }
  }
  _changed();
}

void ChatScreen::_covered() {
  if (_torn || entryRoute() == nullptr || entryRoute()->isCurrent()) return;
  // A dialog, a menu or a sheet over the chat keeps the selection and the recording; a full page
  // over it ends both.
  toolkit::Navigator* navigator = entryRoute()->navigator();
  toolkit::Route* top = navigator != nullptr ? navigator->top() : nullptr;
  if (top != nullptr && top->isPopup()) return;
  _chatSelection.selection().exit();
  _voiceAway();
}

void ChatScreen::_followToplevel() {
  if (_torn) return;
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  if (window != nullptr && !window->get_is_toplevel()) window = nullptr;
  if (window == _window) return;
  for (auto& connection : _windowSignals) connection.disconnect();
  _windowSignals.clear();
  _window = window;
  _keysDown.clear();
  if (_escapeOff) _escapeOff();
  _escapeOff = nullptr;
  if (_window == nullptr) return;
  // Under a voice chat, Escape reaches the chat first through the voice chat's own chain, which
  // minimises the voice chat only when the chat had nothing to close.
  _escapeOff = voice_chat_views::VoiceChatHost::registerEscape(
      *this, [this](const GdkEventKey&) { return !_torn && isCurrentRoute() && get_mapped() && escape(); });
  // Before the window hands the key to the focused widget.
  _windowSignals.push_back(_window->signal_key_press_event().connect(sigc::mem_fun(*this, &ChatScreen::_key), false));
  _windowSignals.push_back(
      _window->signal_key_release_event().connect(sigc::mem_fun(*this, &ChatScreen::_keyUp), false));
  // Back in the window: a message that came while it was inactive is read now if it shows, not only
  // once the list moves.
  _windowSignals.push_back(_window->property_is_active().signal_changed().connect([this] {
    if (_window != nullptr && _window->is_active() && _pane) _pane->windowActivated();
  }));
  // A release the window never saw (it lost the focus with the key down) leaves no key held.
  _windowSignals.push_back(_window->signal_focus_out_event().connect(
      [this](GdkEventFocus*) {
        _keysDown.clear();
        return false;
      },
      false));
  // The window hidden or minimised: typing and a recording of this chat stop.
  _windowSignals.push_back(_window->signal_hide().connect(sigc::mem_fun(*this, &ChatScreen::_voiceAway)));
  _windowSignals.push_back(_window->signal_window_state_event().connect(
      [this](GdkEventWindowState* event) {
        if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) && (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED)) {
          _voiceAway();
        }
        return false;
      },
      false));
}

bool ChatScreen::_keyUp(GdkEventKey* event) {
  _keysDown.erase(event->hardware_keycode);
  return false;
}

bool ChatScreen::_key(GdkEventKey* event) {
  if (event->type != GDK_KEY_PRESS) return false;
  // The chat acts on a key going down: a held key's repeats go on to the focused view, so holding
  // Control+Shift+M neither starts and then sends a take, nor does a held Delete or Control+C act again.
  if (!_keysDown.insert(event->hardware_keycode).second) return false;
  if (_torn || !isCurrentRoute()) return false;
  if (!get_mapped()) return false;
  // Under a voice chat the voice chat's chain asks the chat (registered above).
  if (event->keyval == GDK_KEY_Escape) return !_escapeOff && escape();
  if (_voiceActions && _voiceActions->key(event)) return true;
  // The Menu key or Shift+F10 on a part of a message opens the message's menu, not the part's own.
  const guint held = event->state & gtk_accelerator_get_default_mod_mask();
  if (event->keyval == GDK_KEY_Menu || (event->keyval == GDK_KEY_F10 && held == GDK_SHIFT_MASK)) {
    for (Gtk::Widget* at = _window->get_focus(); at != nullptr && at != this; at = at->get_parent()) {
      if (auto* row = dynamic_cast<MessageBubble*>(at)) return row->openMenu();
    }
  }
  const bool control = (event->state & GDK_CONTROL_MASK) != 0;
  // Control+F (Meta+F) opens find in the chat.
  if ((control || (event->state & GDK_META_MASK) != 0) && (event->keyval == GDK_KEY_f || event->keyval == GDK_KEY_F) &&
      !_parts.findOpen && !_chatSelection.selection().active()) {
    _openFind();
    return _find != nullptr;
  }
  switch (selectionKey(situation(), _focusInEditable(), control, event->keyval)) {
    case SelectionKey::selectAll:
      _updateShown();
      _chatSelection.selectAll();
      return true;
    case SelectionKey::copy:
      async::spawn(_actions->copySelection(), "chat");
      return true;
    case SelectionKey::remove:
      async::spawn(_actions->deleteSelection(), "chat");
      return true;
    case SelectionKey::none:
      break;
  }
  return false;
}

void ChatScreen::_voiceAway() {
  _stopTyping();
  if (_voiceActions) _voiceActions->away();
}

void ChatScreen::_stopTyping() {
  if (_state.api().isPerson(_chat)) _state.typing().noteTyping(_chat, "cancel");
}

async::Task<void> ChatScreen::openSource(SavedFrom from) {
  const Account* user = _state.user();
  if (user == nullptr || !_state.isSaved(_chat) || from.deleted) co_return;
  const int64_t turn = ++_sourceTurn;
  const int64_t account = user->id;
  AppState& state = _state;
  std::weak_ptr<char> alive = _alive;
  // The home server must address the origin as a person chat.
  if (from.kind == "person") state.api().session().people.insert(from.chat);
  std::optional<std::string> failure;
  try {
    co_await state.owned(state.historyState().openChat(from.chat, /*reload=*/true));
  } catch (const ApiException& e) {
    failure = e.status == 404 ? std::string(tr("Tin gốc không còn")) : e.error;
  } catch (const std::exception& e) {
    failure = std::string(tr("Không tải được cuộc trò chuyện."));
  }
  // The screen may be gone by now: nothing of it is touched before this check.
  if (alive.expired()) co_return;
  const Account* now = state.user();
  if (now == nullptr || now->id != account || _sourceTurn != turn) co_return;
  if (failure) {
    toast(*this, *failure, std::nullopt, /*warning=*/true);
    co_return;
  }
  state.sections().requestOpen(from.chat, from.mid);
}

void ChatScreen::_back() {
  if (toolkit::Navigator* navigator = toolkit::Navigator::of(*this)) navigator->maybePop();
}

void ChatScreen::_addContact() {
  std::weak_ptr<char> alive = _alive;
  auto step = [](ChatScreen* self, std::weak_ptr<char> alive) -> async::Task<void> {
    AppState& state = self->_state;
    const int64_t chat = self->_chat;
    std::optional<std::string> warning;
    try {
      co_await state.owned(state.people().addContact(chat));
    } catch (const ApiException& e) {
      warning = e.error;
    } catch (const std::exception& e) {
      warning = std::string(tr("Không kết nối được máy chủ."));
    }
    if (alive.expired()) co_return;
    if (warning) {
      toast(*self, *warning);
    } else {
      const BotInfo* profile = state.chatsState().bots().find(chat);
      toast(*self, trf("Đã thêm {name} vào liên hệ", {{"name", profile != nullptr ? profile->name() : std::string()}}));
    }
  };
  async::spawn(step(this, alive), "chat");
}

void ChatScreen::_showBotAvatar() {
  const BotInfo* profile = _state.chatsState().bots().find(_chat);
  if (profile == nullptr) return;
  showAvatarViewer(*this, _options.avatars, _state.people().avatarBook().of(profile->id, profile->avatar), profile->id,
                   profile->name());
}

void ChatScreen::_toggleBlock() {
  const BotInfo* profile = _state.chatsState().bots().find(_chat);
  const std::string name = profile != nullptr ? profile->name() : "";
  const bool person = _state.api().isPerson(_chat);
  async::spawn(toggleBlock(*this, _state, _chat, !person, name, person), "chat");
}

void ChatScreen::_report() {
  const BotInfo* profile = _state.chatsState().bots().find(_chat);
  const std::string name = profile != nullptr ? profile->name() : "";
  async::spawn(reportFlow(*this, _state, _chat, name, trf("Báo cáo {name}", {{"name", name}}),
                           ReportTarget{.accountId = _chat}),
                "chat");
}

namespace {

// A file choice of the menu run on its own; what it answers is already known here.
async::Task<void> completedChoice(async::Task<bool> choice) { (void)co_await std::move(choice); }

}  // namespace

// ---- The composer's row actions ----

message_list::MenuFacts ChatScreen::_menuFacts(const std::vector<ChatMessage>& row) const {
  message_list::MenuFacts facts;
  const ChatMessage& first = row.front();
  facts.own = !first.fromBot;
  facts.anyPending = std::any_of(row.begin(), row.end(), [](const ChatMessage& m) { return m.pending; });
  facts.groupChat = isGroupChat(_chat);
  facts.personChat = _state.api().isPerson(_chat);
  facts.savedChat = _state.isSaved(_chat);
  facts.canReply = canReplyTo(first, _state.people().isBlocked(_chat));
  facts.hasCopyText = !message_list::rowCopyText(row).empty();
  facts.canSelect = true;
  facts.seenByOffered = canShowSeenBy(_state, _chat);
  facts.canSaveToSaved = !facts.savedChat;
  facts.canDelete = std::all_of(row.begin(), row.end(), [this](const ChatMessage& m) {
    return _state.deletes().canDeleteMessage(_chat, m);
  });
  // Group messages are not edited from here.
  facts.canEdit = !facts.groupChat;
  facts.messages = static_cast<int>(row.size());
  // Pins: one message at a time; remembering only in a bot chat.
  if (row.size() == 1 && !first.pending && _messageActions->canPin()) {
    facts.canPin = true;
    const PinEntry* entry = nullptr;
    if (auto found = _state.pins().pinBars().find(_chat); found != _state.pins().pinBars().end()) entry = found->second.entry(first.id);
    facts.pinned = entry != nullptr;
    facts.canRemember = !facts.groupChat && !facts.personChat && !facts.savedChat;
    facts.remembered = entry != nullptr && entry->remember;
  }
  selection::fileMenuFacts(_state, row, facts);
  voice_views::voiceMenuFacts(_state, row, facts);
  return facts;
}

void ChatScreen::_openChat(int64_t chatId) {
  if (_torn) return;
  _chatSelection.selection().exit();
  if (_options.embedded) {
    _state.sections().requestOpen(chatId);
  } else if (_options.onOpenChat) {
    _options.onOpenChat(chatId);
  } else if (toolkit::Navigator* navigator = toolkit::Navigator::of(*this)) {
    navigator->push(std::make_unique<toolkit::PageRoute>(
        std::make_unique<ChatScreen>(_state, chatId, Options{.avatars = _options.avatars})));
  }
}

void ChatScreen::_openPlan() {
  if (_torn) return;
  std::weak_ptr<char> alive = _alive;
  openChatPanel(*this, _side, [this, alive](PanelForm form, std::function<void()> close) {
    PlanPanel::Hooks hooks{.onClose = close,
                           .onAsk = [this, alive, form, close](const std::string& text) {
                             // A dialog or sheet goes first, so the composer can take the focus.
                             if (form != PanelForm::side) close();
                             if (!alive.expired()) _askAbout(text);
                           },
                           .onJob = [this](const PlanJob& job, const std::string& title, Gtk::Widget& link) {
                             showPlanJobDetail(link, _state, _chat, job, title);
                           }};
    return std::make_unique<PlanPanel>(_state, _chat, form, std::move(hooks), [this] { return _state.pins().planNow(); });
  }, "plan", /*sheetOnPhone=*/true);
}

void ChatScreen::_openJob(const WorkJob& job) {
  if (_torn) return;
  if (_jobClose) _jobClose();
  JobFacts facts{.id = job.id.value_or(""), .title = job.title, .kind = job.kind, .model = job.model, .fam = job.fam,
                 .tok = job.tokens, .eta = job.eta};
  if (job.startedAt) facts.startedAt = wholeSeconds(*job.startedAt);
  // The plan button only where the chat's plan holds this job under an item.
  std::function<void()> openPlan;
  if (auto found = _state.pins().plans().find(_chat); found != _state.pins().plans().end() && found->second && job.id) {
    for (const PlanItem& item : found->second->items) {
      if (item.job && item.job->id == *job.id) {
        std::weak_ptr<char> alive = _alive;
        openPlan = [this, alive] {
          if (!alive.expired()) _openPlan();
        };
        break;
      }
    }
  }
  const std::optional<std::string> id = job.id;
  const std::string title = job.title;
  auto live = [this, id, title]() -> std::optional<WorkJob> {
    for (const WorkJob& w : _state.pins().workJobs(_chat)) {
      if (id ? w.id == id : w.title == title) return w;
    }
    return std::nullopt;
  };
  // Beside the typing row where it was pressed.
  if (_pane && _pane->jobAnchor()) {
    _jobClose = showJobDetail(*_pane, _state, std::move(facts), std::move(live), std::move(openPlan), _pane->jobAnchor());
  } else {
    _jobClose = showJobDetail(_area, _state, std::move(facts), std::move(live), std::move(openPlan));
  }
}

void ChatScreen::_openPins() {
  if (_torn) return;
  std::weak_ptr<char> alive = _alive;
  openChatPanel(*this, _side, [this, alive](PanelForm form, std::function<void()> close) {
    PinsPanel::Hooks hooks{.onGo = [this, alive](int64_t messageId) {
                             if (!alive.expired() && _pane) async::spawn(_pane->jumpTo(messageId), "chat");
                           },
                           .onClose = close};
    return std::make_unique<PinsPanel>(_state, _chat, form, std::move(hooks), _options.avatars);
  }, "pins");
}

void ChatScreen::_askAbout(const std::string& text) {
  if (!_torn && _composer) _composer->askAbout(text);
}

void ChatScreen::_dropped(std::vector<std::shared_ptr<IncomingFile>> files) {
  if (_torn || !_composer) {
    for (const std::shared_ptr<IncomingFile>& file : files) async::spawn(file->dispose(), "chat");
    return;
  }
  _composer->addFiles(std::move(files));
}

void ChatScreen::_menuChosen(const std::string& value, const std::vector<ChatMessage>& row) {
  if (_torn || row.empty()) return;
  if (value == "download" || value == "save-as" || value == "download-all" || value == "share" ||
      value == "share-album") {
    std::weak_ptr<char> alive = _alive;
    selection::FileActionContext context =
        fileActionContext(*this, _state, [this, alive] { return !alive.expired() && isCurrentRoute(); });
    async::spawn(completedChoice(selection::handleDownloadChoice(std::move(context), _state, row, value)), "chat");
    return;
  }
  if (voice_views::voiceMenuChoice(*this, _state, value, row)) return;
  // Every other entry is the message actions' one dispatch. A step it starts keeps the actions
  // alive: the screen may go while a dialog of it is up.
  async::Task<void> started;
  if (!_messageActions->run(value, row, &started) || !started.valid()) return;
  async::spawn([](std::shared_ptr<selection::MessageActions> keep, async::Task<void> step) -> async::Task<void> {
    co_await step;
  }(_messageActions, std::move(started)), "chat");
}

void ChatScreen::_copyRow(const std::vector<ChatMessage>& row) {
  copyText(message_list::rowCopyText(row));
  toast(*this, std::string(tr("Đã sao chép tin nhắn")));
}

void ChatScreen::_enterSelection(const std::vector<ChatMessage>& row) {
  // The rows as they are now: the anchor is found among them.
  _updateShown();
  const int64_t firstId = row.front().id;
  std::vector<int64_t> ids;
  if (const std::optional<size_t> index = _chatSelection.rowIndex(firstId, 0)) ids = _chatSelection.rowUnit(*index);
  if (ids.empty()) {
    for (const ChatMessage& m : row) ids.push_back(m.id);
  }
  _chatSelection.enterSelection(ids, firstId, 0);
}

void ChatScreen::_showSeenBy(int64_t messageId) {
  std::weak_ptr<char> alive = _alive;
  auto openPrivacy = [this, alive](std::function<void()> back) {
    toolkit::Navigator* navigator = alive.expired() ? nullptr : toolkit::Navigator::of(*this);
    if (navigator == nullptr) return;
    toolkit::Route& route =
        navigator->push(std::make_unique<toolkit::PageRoute>(std::make_unique<PrivacyScreen>(_state, _options.avatars)));
    route.onPopped([back = std::move(back)](const std::any&) {
      if (back) back();
    });
  };
  async::spawn(showSeenBy(*this, _state, _state.environment().clock(), _chat, messageId, std::move(openPrivacy),
                          _options.avatars),
               "chat");
}

void ChatScreen::_reportMessage(const ChatMessage& first) {
  // The sender of a group message, else the chat itself (never a group as a whole).
  const BotInfo* profile = _state.chatsState().bots().find(_chat);
  std::optional<int64_t> target;
  if (first.from) {
    target = first.from->id;
  } else if (!isGroupChat(_chat)) {
    target = _chat;
  }
  const std::string name = first.from ? first.from->name : profile != nullptr ? profile->name() : "";
  async::spawn(reportFlow(*this, _state, target, name, std::string(tr("Báo cáo tin nhắn")),
                          ReportTarget{.accountId = target.value_or(0), .chatId = _chat, .messageId = first.id}),
               "chat");
}

}  // namespace plimo::chat
