#pragma once

// The history windows of the opened chats: opening a chat from the device store and its home
// server, opening around one message, paging older and newer messages, the read marks, the rows
// that shrink away after a deletion, the screens that show a chat and the hand-over records that
// open one at a message. The windows themselves and their "no older" marks stay with the chat map
// (the device copies restore them); everything kept here is of this session only.
//
// Late answers: besides the session generation, an open remembers the chat's open counter (a later
// open of the same chat takes the window) and its reset counter (the window was forgotten
// meanwhile); an answer whose counter moved changes nothing in the window, though a page is still
// handed to the device store.
//
// No GTK here. Main thread only.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <sigc++/signal.h>

#include "app/async/clock.h"
#include "app/async/task.h"
#include "app/records/bot_info.h"
#include "app/records/chat_message.h"
#include "app/records/chat_summary.h"
#include "app/records/read_state.h"
#include "app/state/chat_routing.h"
#include "app/state/state_life.h"
#include "app/store/store_batch.h"
#include "app/store/store_results.h"

namespace plimo {

class Api;
class DeviceStore;
class PinsState;
class StoreRecorder;

// What the history windows need of the areas still inside the state.
class HistoryLinks {
 public:
  // The windows of the chats and whether each reaches the chat's oldest message.
  virtual std::map<int64_t, std::vector<ChatMessage>>& windows() = 0;
  virtual std::map<int64_t, bool>& noOlder() = 0;
  // The windows or their marks changed: the listeners of the chat map are owed a notice.
  virtual void windowsChanged() = 0;
  virtual const std::map<int64_t, int64_t>& unreadCounts() const = 0;
  virtual const std::map<int64_t, int64_t>& readIds() const = 0;
  // The chat's profile in the chat map; none when unknown.
  virtual const BotInfo* botOf(int64_t chat) const = 0;
  virtual void setBot(const BotInfo& profile) = 0;
  // A history answer's profile: the chat map and the chat's row take it.
  virtual void tookPageProfile(int64_t chat, const BotInfo& answered) = 0;
  // A person's name, picture and marks are asked for again.
  virtual void refreshPerson(int64_t chat) = 0;
  virtual const ChatSummary* rowOf(int64_t chat) const = 0;
  // The chat's last message as its list row (or the saved chat's summary) holds it.
  virtual std::optional<ChatMessage> listedLast(int64_t chat) const = 0;
  virtual bool isSaved(int64_t chat) const = 0;
  virtual bool signedIn() const = 0;
  virtual std::string homeOf(int64_t chat) const = 0;
  // The client of `origin` ("" for the home server).
  virtual Api& apiAt(const std::string& origin) = 0;
  // Follows the live events of a further server.
  virtual void watch(const std::string& origin) = 0;
  // The live events of `origin` are followed with a mark to continue from.
  virtual bool followsLive(const std::string& origin) const = 0;
  // The device store is open and the server has not switched it off.
  virtual bool storeOn() = 0;
  virtual DeviceStore& store() = 0;
  virtual StoreRecorder& recorder() = 0;
  // The chat's home is in doubt until a full list refresh settles it.
  virtual bool unsureHome(int64_t chat) const = 0;
  // Appends to `window` the chat's messages the sending side holds that `window` does not show.
  virtual void addHeld(int64_t chat, std::vector<ChatMessage>& window) = 0;
  // The sending side learns which of its messages a page confirms.
  virtual void acknowledgePage(int64_t chat, const std::vector<ChatMessage>& page) = 0;
  // A clearing the server took on to do later, up to this message; none when none waits.
  virtual std::optional<int64_t> clearPendingUpTo(int64_t chat) const = 0;
  virtual void clearChatLocal(int64_t chat, int64_t upTo) = 0;
  virtual void sawReads(int64_t chat, const ReadState& reads) = 0;
  // Asks the home screen to open the chat.
  virtual void requestOpen(int64_t chat) = 0;
  virtual void scheduleCacheWrite() = 0;
  // Opens the chat again from its server; a failure is left to the chat screen.
  virtual async::Task<void> openQuietly(int64_t chat) = 0;

 protected:
  ~HistoryLinks() = default;
};

class HistoryState {
 public:
  using MessageRef = std::pair<int64_t, int64_t>;  // chat id, message id
  // Live messages held out of a detached window: id to (sequence number, message).
  using KeptOut = std::map<int64_t, std::pair<int64_t, ChatMessage>>;

  static constexpr size_t kPageSize = 50;
  static constexpr size_t kStoreNewest = 60;
  static constexpr int64_t kNewerWindow = 100;
  static constexpr async::Millis kNewerRetryGap{2000};
  static constexpr async::Millis kJumpLifetime{10000};
  static constexpr async::Millis kVanishFallback{1000};
  static constexpr int64_t kUnreadRecount = 100;

  // Everything given must outlive the service.
  HistoryState(StateLife& life, ChatRouting& routing, async::Clock& clock, PinsState& pins, HistoryLinks& links);
  ~HistoryState();
  HistoryState(const HistoryState&) = delete;
  HistoryState& operator=(const HistoryState&) = delete;

  // Told after every change of the windows, their marks, the read marks and the vanishing rows.
  AreaNotifier& changes() { return _changes; }

  // Opens the chat's window from the device store, then from the newest page of its home server;
  // with `reload` the server is always asked. Fails with the server's failure after recording it.
  async::Task<void> openChat(int64_t chat, bool reload = false);
  // Opens the window around one message: true when shown (or overtaken by a later open), false when
  // the server does not know the message. Other failures are rethrown.
  async::Task<bool> openAround(int64_t chat, int64_t messageId);
  // A chat screen registers itself; the result unregisters it (call it once).
  std::function<void()> chatOnScreen(int64_t chat, std::function<bool()> isVisible);
  bool hasOpenChat(int64_t chat) const;
  bool isViewing(int64_t chat) const;
  // Some chat screen shows a chat that `matches`.
  bool anyOnScreen(const std::function<bool(int64_t)>& matches) const;
  void jumpWhenOpened(int64_t chat, int64_t messageId);
  // Always empties the record; the message when it was for this chat and at most 10 s old.
  std::optional<int64_t> takeJump(int64_t chat);
  void dropJump(int64_t chat);
  std::optional<int64_t> takePendingJump(int64_t chat);
  // The chat whose screen opens next jumps to `at`; none drops the record.
  void setPendingJump(int64_t chat, std::optional<int64_t> at);
  // Always empties the record; the words when it was for this chat.
  std::vector<std::string> takeOpenHighlight(int64_t chat);
  // Asks the home screen to open the chat and its list to jump to the message, the folded words
  // `highlight` marked in its row (a found message of the home search).
  void openAtMessage(int64_t chat, int64_t messageId, std::vector<std::string> highlight);
  // Read by the message list.
  bool isDetached(int64_t chat) const { return _area.detached.contains(chat); }
  bool hasNoOlder(int64_t chat) const;
  bool historyFailed(int64_t chat) const { return _area.historyFailed.contains(chat); }
  bool isDeleted(int64_t chat, int64_t messageId) const { return _area.deletedIds.contains({chat, messageId}); }
  // The chat was opened in this session (its window is the one its screen shows).
  bool wasOpened(int64_t chat) const { return _area.opened.contains(chat); }
  void markOpened(int64_t chat);

  // Pages older messages in from the store, else the chat's home server. Only failures other than a
  // lost connection reach the caller; a lost one (with the store on) is owed until the next "hello".
  async::Task<void> loadOlder(int64_t chat);
  // Pages a detached window towards the head; at most one request per 2 s after a failure.
  async::Task<void> loadNewer(int64_t chat);
  // Keeps the newest `keep` messages of a longer window (older ones can be paged in again).
  void trimHistory(int64_t chat, size_t keep = 120);
  bool olderOwed(int64_t chat) const { return _area.olderOwed.contains(chat); }
  // The live sync calls these: on every "hello" frame, and when an origin's socket comes back ("" is
  // the home server). Both fire and forget.
  void _retryOlder();
  void _retryFailedHistory(const std::string& origin);
  // The greatest non-pending message id known for the chat; 0 when none.
  int64_t newestKnown(int64_t chat) const;

  // Tells the chat's home server that the chat is read up to `upTo`. Never fails.
  async::Task<void> markRead(int64_t chat, int64_t upTo);
  // The server accepted a mark of the chat up to `upTo` sent from elsewhere in the state.
  void tookReadMark(int64_t chat, int64_t upTo);
  // The tag ("chat:" and the chat id) of each desktop notification to take away.
  sigc::signal<void(const std::string&)>& notificationsForgotten() { return _notificationsForgotten; }
  // Desktop notifications: the one of a chat, and those of read chats (the desktop integration
  // listens to notificationsForgotten()).
  void forgetChatNotification(int64_t chat);
  void clearNotifications(const std::vector<int64_t>& chats);

  // Deleted messages still on screen while their rows shrink away.
  const std::set<MessageRef>& vanishing() const { return _area.vanishing; }
  // The message list reports the end of a row's animation.
  void vanished(int64_t chat, int64_t messageId);
  // The part of a deletion that lets the row shrink away: the message stays in its window, marked
  // vanishing, until the message list reports the end or the shared fallback timer fires.
  void startVanishing(int64_t chat, int64_t messageId);
  // A row that was shrinking away is simply gone (its chat was cleared): its fallback timer stops
  // with its last user.
  void dropVanishing(const MessageRef& ref);
  // The fallback timers running now (one per loop turn of deletions); read by tests.
  size_t vanishTimerCount() const;

  // ---- What the rest of the state hands in ----
  // The message was deleted here or on the server: pages and frames that still carry it leave it out.
  void markDeleted(int64_t chat, int64_t messageId);
  // The server rebuilt the chat: nothing marked deleted for it still holds.
  void forgetDeleted(int64_t chat);
  // Holds a live message out of the chat's detached window; true when one with its id was held.
  bool keepOut(int64_t chat, ChatMessage message);
  // The messages held out of the chat's window; none when none.
  KeptOut* keptOutOf(int64_t chat);
  const KeptOut* keptOutOf(int64_t chat) const;
  // Takes the chat's held-out messages away.
  KeptOut takeKeptOut(int64_t chat);
  // Every held-out message of every chat.
  void eachKeptOut(const std::function<void(int64_t chat, ChatMessage& message)>& visit);
  // Every chat's held-out messages; read by tests.
  const std::map<int64_t, KeptOut>& keptOut() const { return _area.keptOut; }
  // The window reaches the head again; true when it was detached.
  bool undetach(int64_t chat);
  // Detaches the chat's window as an open around an older message does.
  void detach(int64_t chat);  // test seam
  // `messages` without the ones deleted here.
  std::vector<ChatMessage> withoutDeleted(int64_t chat, const std::vector<ChatMessage>& messages) const;
  // The messages of a stored window, without the ones deleted here.
  std::vector<ChatMessage> fromStore(int64_t chat, const StoreWindow& window) const;
  // `message`, or when it was recalled, the newest loaded message of the chat that was not.
  std::optional<ChatMessage> withoutRecalled(int64_t chat, std::optional<ChatMessage> message) const;
  // Forgets the chat's window, its held-aside messages and loading marks, its pin bar and plan, and
  // raises its request counters, so that every answer in flight for it is dropped.
  void forgetWindow(int64_t chat);
  // Sign-out: everything of the session; stops the vanish timers and retires the queued steps.
  void forgetAll();

 private:
  // Hands a page from `origin` to the store recorder (only while the store is on and the session
  // is `generation`).
  struct PageWrite {
    PageKind kind = PageKind::newest;
    int64_t stamp = 0;
    std::optional<int64_t> after;
    std::optional<int64_t> before;
    bool hasNewer = false;
    bool hasOlder = false;
    bool confirms = false;
    std::optional<ChatSummary> summary;
    bool usedNow = false;
  };
  // A jump to make when the chat's screen next opens its history; `at` in monotonic ms.
  struct Jump {
    int64_t chat = 0;
    int64_t message = 0;
    int64_t at = 0;
  };
  // Of this session only: a sign-out replaces it whole.
  struct Area {
    // Windows that stop short of the newest message; absent means the window runs to the head.
    std::map<int64_t, bool> detached;
    // Live messages that arrived while the window was detached.
    std::map<int64_t, KeptOut> keptOut;
    int64_t keptOutSeq = 0;
    // Request counters: an answer is used only while the counter holds the value taken at its start.
    std::map<int64_t, int64_t> historyAsks;
    std::map<int64_t, int64_t> windowResets;
    std::set<int64_t> historyFailed;
    std::set<int64_t> opened;
    std::set<MessageRef> deletedIds;
    // One entry per open chat screen: its ticket and whether it is visible now.
    std::map<int64_t, std::vector<std::pair<uint64_t, std::function<bool()>>>> viewers;
    uint64_t viewerTickets = 0;
    std::optional<Jump> jump;
    std::optional<std::pair<int64_t, std::vector<std::string>>> openHighlight;
    std::optional<MessageRef> pendingJump;

    // Paging: older pages owed for lack of a connection; when a newer page last failed (monotonic ms).
    std::map<int64_t, bool> olderOwed;
    std::map<int64_t, int64_t> newerFailedAt;

    // Read marks: the last mark the server accepted, and the chats with a mark in flight.
    std::map<int64_t, int64_t> readSent;
    std::set<int64_t> markingRead;

    // Vanishing rows. Timers are shared by every message deleted in one loop turn; dropping the area
    // (sign-out) stops them all.
    std::set<MessageRef> vanishing;
    std::map<MessageRef, std::shared_ptr<async::Timer>> vanishTimers;
    std::set<MessageRef> vanishDone;
    std::shared_ptr<async::Timer> vanishBatchTimer;
    // Held only by the area: the microtasks it queues skip their work once the area was replaced
    // (sign-out) or the state went.
    std::shared_ptr<int> turnToken = std::make_shared<int>(0);
  };

  // Raises the chat's counter in `counters` and answers its new value.
  static int64_t _ask(std::map<int64_t, int64_t>& counters, int64_t chat);
  // Gives the window back to the open before this one, when no later open took it meanwhile.
  void _unask(int64_t chat, int64_t value);
  // The profile a page is stored with: the chat map's one in place of a person built from the page.
  BotInfo _pageProfile(int64_t chat, const BotInfo& answered) const;
  // After a read mark: the window's messages of the other side newer than the mark and than the
  // newest one seen when it was sent are unread, up to kUnreadRecount.
  void _recountArrivals(int64_t chat, int64_t upTo, int64_t newestBefore);
  // A store read given the chat's stored home; none when the store is off, the read fails, or the
  // session changed meanwhile.
  using StoreRead = std::function<async::Task<std::optional<StoreWindow>>(std::string home)>;
  async::Task<std::optional<StoreWindow>> _readStore(int64_t chat, StoreRead read);
  void _storePage(int64_t chat, const std::string& origin, uint64_t generation,
                  const std::vector<ChatMessage>& messages, const PageWrite& write);
  // `messages` with the live messages kept out of a detached window since `sinceSeq`, in id order.
  std::vector<ChatMessage> _withKeptOut(int64_t chat, std::vector<ChatMessage> messages, int64_t sinceSeq);
  // Shows a window read around a message (store or server).
  void _showWindow(int64_t chat, std::vector<ChatMessage> messages, bool hasOlder, bool hasNewer, int64_t keptOutSeq);
  // Non-pending messages by ascending id (one per id, the later one kept), then pending ones by date.
  static std::vector<ChatMessage> _inWindowOrder(std::vector<ChatMessage> messages);
  std::shared_ptr<async::Timer> _vanishFallback();
  void _flushVanished();
  // A change of this area (and of the windows it keeps in the chat map), told now.
  void _changed();
  // The same, told with the state's next notification.
  void _owe();

  StateLife& _life;
  ChatRouting& _routing;
  async::Clock& _clock;
  PinsState& _pins;
  HistoryLinks& _links;
  AreaNotifier _changes;
  sigc::signal<void(const std::string&)> _notificationsForgotten;
  Area _area;
};

}  // namespace plimo
