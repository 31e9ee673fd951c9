#pragma once

// The message area of an open chat over the app state: it opens the chat's history at the right
// place (the first unread row with the divider near the top, else the newest end), pages older and
// newer history in as the reader scrolls, cuts a long history back at the newest end, offers the
// to-end button and the unread pill, and sends read marks for what the reader sees.
//
// Every reaction to scrolling runs once per main-loop turn after the list laid itself out, however
// many scroll events came in between.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include <gtkmm/button.h>
#include <gtkmm/gesturemultipress.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>

#include "app/async/change_watch.h"
#include "app/async/task_group.h"
#include "app/controls/paced_travel.h"
#include "app/message_list/history_paging.h"
#include "app/message_list/message_jump.h"
#include "app/message_list/read_marks.h"
#include "app/message_list/unread_divider_controller.h"
#include "app/screens/chat/message_list_view.h"
#include "app/screens/chat/rows/intro_card.h"
#include "app/screens/chat/rows/link_opening.h"
#include "app/screens/chat/rows/link_picture.h"
#include "app/screens/chat/rows/message_context_menu.h"
#include "app/screens/chat/state_stranger_files.h"
#include "app/screens/home/unread_badge.h"
#include "app/state/app_state.h"

namespace plimo::chat {

class ChatHistoryPane : public Gtk::Overlay {
 public:
  struct Hooks {
    // The main window is the active one (no read marks otherwise).
    std::function<bool()> windowActive;
    // Another page lies over the chat screen (no read marks meanwhile).
    std::function<bool()> covered;
    // What a row offers in its context menu; without it rows have no menu.
    std::function<message_list::MenuFacts(const std::vector<ChatMessage>& row)> menuFacts;
    // The entry chosen in a row's menu, with the row's messages (oldest first); runs after the
    // menu closed, never when the menu closed by itself.
    std::function<void(const std::string& value, const std::vector<ChatMessage>& row)> menuChosen;
    // Wraps each row's bubble as it is built (none: rows show their bubbles alone).
    MessageListView::WrapRow wrapRow;
    // An empty chat with a person or a bot shows its introduction: the avatars it draws with, whether
    // a start is being sent (the bot card's button waits meanwhile), and what the bot card's start,
    // command and picture do.
    AvatarSources avatars;
    std::function<bool()> sending;
    BotIntroCard::Actions intro;
    // Adds what the screen gives each row's bubble (token support, tap actions), after the pane's own.
    MessageListView::Decorate decorate;
    // Takes a bot's pick button into the composer, where the option toggles; none: pick buttons are
    // pressed on the server like any other.
    std::function<void(const ChatMessage&, const ChatButton&)> onChoose;
    // The callback data of the message's option that the composer holds picked, or none.
    std::function<std::optional<std::string>(int64_t messageId)> chosen;
    // Hands a bot button's confirmed link to the browser (none: the desktop's browser).
    OpenAddress openAddress;  // test seam
    // A job of the bot's running jobs that the reader tapped.
    std::function<void(const WorkJob&)> onJob;
  };
  // `state` and `clock` outlive the pane.
  ChatHistoryPane(AppState& state, async::Clock& clock, int64_t chat, Hooks hooks);
  ~ChatHistoryPane() override;

  // Starts the opening; the pane reacts to scrolling once it ended.
  void start();
  bool opening() const { return _opening; }
  std::optional<int64_t> openReadId() const { return _openReadId; }
  std::optional<int64_t> firstUnreadId() const { return _firstUnreadId; }

  MessageListView& list() { return _list; }
  Gtk::Button& toEndButton() { return _toEnd; }
  // The unread count over the to-end button (shown only while the chat has unread messages).
  const UnreadBadge& toEndBadge() const { return _toEndBadge; }
  Gtk::Button& unreadPill() { return _pill; }
  // The retry control after a failed first load ("retry-history").
  Gtk::Button& retryButton() { return _retry; }
  // The introduction an empty person or bot chat shows in place of its list, or null.
  Gtk::Widget* intro() const { return _intro; }
  std::optional<std::string> historyError() const { return _historyError; }
  const message_list::UnreadDividerController& dividerController() const { return _divider; }

  // Where the divider's top belongs and where it is now, in the list's coordinates (none when its row
  // is not laid out).
  double wantedDividerTop() const;
  std::optional<double> dividerTop() const;
  // Scrolls so that the divider sits at its place: true when it ended there (within 1 px).
  bool placeAtUnread();

  // The scroll reactions, run now (they otherwise run after the list's next layout).
  void reactToScroll();
  // The window became the active one again: what the list shows now is read, though nothing moved.
  void windowActivated();
  // How long the list glides to the newest messages: from the to-end button, and after a send.
  static constexpr std::chrono::milliseconds kToEndGlide{250};
  static constexpr std::chrono::milliseconds kSentGlide{200};
  // How long the unread pill takes to come and go.
  static constexpr std::chrono::milliseconds kPillFade{160};
  // Goes to the newest messages (the to-end button's action): loaded, the list glides there over
  // `glide` on the shared beat (at once without a beat, or when the desktop turns animations off).
  void toEnd(std::chrono::milliseconds glide = kToEndGlide);
  // The glide to the newest messages is under way.
  bool gliding() const { return _glide && _glide->running(); }
  // How far the unread pill has come in, 0 (gone) to 1 (in place).
  double pillShown() const { return _pillMotion.value(); }
  // The user sent a message: the opening read mark goes, and with it the unread divider and the pill.
  void dropOpenReadMark();
  // Goes to the first unread message (the unread pill's action).
  void toUnread();
  // Brings the message into view and flashes it, loading history around it first when it is not
  // loaded; a newer jump (or the unread pill) supersedes it. `source`: the message is the source of a
  // forwarded or saved one (the notice when it is gone says so). False when it is deleted or missing.
  async::Task<bool> jumpTo(int64_t messageId, bool source = false);
  const message_list::MessageJumps& jumps() const { return _jumps; }
  // A request to open this pane's chat while it is shown (an embedded screen's open requests): goes to
  // the message a pending open-at-message request or a fresh jump names. Nothing before the history
  // first opened (the opening takes them itself) or for another chat.
  void openRequested(int64_t chatId);
  bool historyOpened() const { return _historyOpened; }
  // Find in chat: the rows holding `hits` mark the folded `words`, the row of `current` most strongly.
  // Empty words end the marks.
  void setFindMarks(std::vector<std::string> words, std::set<int64_t> hits, std::optional<int64_t> current);
  // The words marked in a message's row, none when it shows no marks.
  std::optional<FindHighlight> marksOf(int64_t messageId) const;
  // The context menu open now, or null.
  MessageContextMenu* openMenu() const { return _menu.get(); }
  // Where a job's detail opens, in the pane's coordinates: at the height where the pointer last went
  // down on the typing row, beside the right edge of its card. None before any press there.
  std::optional<std::pair<double, double>> jobAnchor() const { return _jobAnchor; }
  // How often a change of the state woke the pane.
  int64_t wakes() const { return _wakes; }  // test seam

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  async::Task<void> _open(bool reload = false);
  void _opened(bool reload, const std::exception* failure);
  // Follows the core of the state and the areas the rows show, those of this chat only where the
  // area tells them apart.
  void _listen();
  void _stateChanged();
  void _queueReactions();
  message_list::ScrollPlace _place() const;
  const std::vector<ChatMessage>& _history() const;
  std::optional<bool> _reachedOldest() const;
  int64_t _unread() const;
  void _updateOverlays();
  // The list glides from `from` to its newest end; `t` is the share of the glide's time gone.
  void _glideStep(double from, int jumpTurn, double t);
  // The unread pill comes in or goes (fading over 160 ms as it slides from 6 px above its place).
  void _showPill(bool shown);
  void _pillStep(double shown);
  // Puts the introduction in place, or takes it away, as the loaded history and the profile ask.
  void _syncIntro();
  // Lets the introduction on screen fade out under the one that replaces it, then drops it.
  void _introLeaves();
  // Takes the introduction fading out away at once.
  void _dropLeavingIntro();
  std::optional<size_t> _firstUnreadRow() const;
  std::optional<TypingInputs> _typingInputs() const;
  message_list::JumpHost _jumpHost();
  async::Task<void> _loadNewer(int64_t anchor);
  void _decorate(BubbleInput& input);
  // The user's own rows: their ticks and a failed send's problem with its retry and discard.
  void _decorateOwn(BubbleInput& input);
  // The reply as the row quotes it: one that carries only the id is completed from the loaded
  // history; none when that message is not loaded.
  std::optional<ReplyRef> _replyOf(const ReplyRef& reply) const;
  // Downloads a chat file and opens it with the desktop's handler for its type.
  void _openFile(const ChatFile& file);
  // The choice and buttons of a row's last message: what came after it, and what pressing does.
  void _decorateButtons(BubbleInput& input);
  void _openMenu(std::vector<ChatMessage> row, Gtk::Widget& bubble, int x, int y);
  // A press at (x, y) of the pane: on the typing row it moves the job anchor there.
  void _pressed(double x, double y);
  void _dropMenu();
  async::Task<message_list::AroundLoad> _loadAround(int64_t messageId);
  void _takeFreshJump();
  // The message opened from the home search marks its words until find or another opening replaces them.
  void _markOpened(int64_t messageId, std::vector<std::string> words);
  async::Task<void> _jumpQuietly(int64_t messageId, bool source);

  // The unread pill stands this far below the top of the area.
  static constexpr int kPillTop = 8;

  AppState& _state;
  async::Clock& _clock;
  int64_t _chat;
  Hooks _hooks;
  struct FindMarks {
    std::vector<std::string> words;
    std::set<int64_t> hits;
    std::optional<int64_t> current;
  };
  FindMarks _findMarks;
  std::optional<std::pair<int64_t, std::vector<std::string>>> _openedMark;
  bool _opening = true;
  bool _historyOpened = false;
  std::optional<int64_t> _openReadId;
  std::optional<int64_t> _firstUnreadId;
  message_list::UnreadDividerController _divider;
  message_list::PageLoader _older{"message list"};
  message_list::PageLoader _newer{"message list"};
  message_list::ReadMarks _marks;
  LinkPictureLoader _linkPictures;  // before the list: its rows ask it for pictures
  StateStrangerFiles _strangerFiles;  // before the list: its rows' gates listen to it
  MessageListView _list;
  Gtk::Button _toEnd;
  Gtk::Button _pill;
  Gtk::Label _pillText;
  bool _pillWanted = false;
  PacedTravel _pillMotion{_clock, kPillFade, 0.0, [this](double shown) { _pillStep(shown); }};
  std::unique_ptr<PacedTravel> _glide;
  UnreadBadge _toEndBadge;
  Gtk::Button _retry;
  Gtk::Label _retryText;
  std::optional<std::string> _historyError;
  std::optional<std::string> _accessError;
  async::ChangeWatch _listening;
  int64_t _wakes = 0;
  sigc::connection _sharesChanged;
  async::Timer _reactions;  // runs the queued scroll reactions once the current turn is over
  async::TaskGroup _tasks{"message list"};
  std::unique_ptr<MessageContextMenu> _menu;
  Glib::RefPtr<Gtk::GestureMultiPress> _presses;  // sees every press before the rows take it
  std::optional<std::pair<double, double>> _jobAnchor;
  std::set<int64_t> _unrated;             // choice messages last shown waiting for their ratings
  Gtk::Widget* _intro = nullptr;  // managed: the overlay owns it
  std::string _introFor;          // what the introduction shows, "" for none
  guint _introFade = 0;
  // Bumped when the history of the empty chat is cleared: the introduction then plays again.
  int _clearedCount = 0;
  int _introCleared = 0;              // the count the introduction on screen was made for
  Gtk::Widget* _introLeaving = nullptr;  // the one fading out under a replayed introduction
  guint _leavingFade = 0;
  sigc::connection _deletionsSeen;
  // False once the pane is being destroyed: page loads outlive the list they anchor.
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
  // Declared last: its steps use every member above.
  message_list::MessageJumps _jumps{_jumpHost()};
};

}  // namespace plimo::chat
