#pragma once

// The application state: the one change-notifying object that owns the services (the server
// clients, the live socket, the stores, the queues and the controllers) and that every screen is
// built with. Its areas are implemented in app_state_<area>.cc (session, boot, account, remembered,
// ...), each area's state in a small struct member.
//
// Ownership order: it is made on the entry's environment (AppEnvironment, which outlives it) and
// holds its services as members declared in dependency order, each after everything it leans on,
// so they are made in that order and destroyed in the reverse one; a member that another refers to
// is never declared below it. The running steps (`_tasks`) are declared last, so they are cancelled
// before any service they use goes.
//
// Late answers: every asynchronous step takes the session generation before its first wait and,
// after each wait, drops its result when the generation moved or the state was disposed
// (`_current(generation)`). A sign-out moves the generation.
//
// No GTK here: the state target is built and tested without a display. Main thread only.

#include <any>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include <sigc++/signal.h>

#include "app/account.h"
#include "app/api.h"
#include "app/api_exception.h"
#include "app/async/abort.h"
#include "app/async/change_notifier.h"
#include "app/async/clock.h"
#include "app/async/deferred.h"
#include "app/async/task.h"
#include "app/async/task_group.h"
#include "app/chat_message.h"
#include "app/chat_summary.h"
#include "app/chats_with_mark.h"
#include "app/controls/paced_loop.h"
#include "app/difference.h"
#include "app/live_socket.h"
#include "app/net/chat_cache.h"
#include "app/net/remembered_book.h"
#include "app/prefs.h"
#include "app/saved_info.h"
#include "app/server_sync.h"
#include "app/store/device_store.h"
#include "app/store/store_recorder.h"

namespace plimo {

class AppEnvironment;
namespace testing {
struct HistoryAccess;
}

// The state of each area of AppState, one small struct each.
namespace app_state {

// A step that has already ended: the start of a chain of writes.
inline async::Deferred<void> settledStep() {
  async::Deferred<void> done;
  done.resolve();
  return done;
}

struct SessionArea {
  uint64_t generation = 0;
  bool disposed = false;
  bool booting = true;
  bool awaitingServer = false;
  std::optional<int64_t> awaitingAccountId;
  // The session check is in flight: a 401 it meets is its own answer, not an ended session.
  bool verifying = false;
  std::optional<Account> user;
  // The account whose chats the caches hold.
  std::optional<int64_t> lastUserId;
  bool cacheReady = false;
  std::string sessionProblem;
  bool sessionProblemTaken = false;
  bool sessionEnded = false;
  bool bootStarted = false;
  async::Deferred<void> bootRun;
  // The last save or removal of the session token.
  async::Deferred<void> tokenSave = settledStep();
  // The writes of the signed-in record, in call order.
  async::Deferred<void> signedInWrites = settledStep();
  // The sign-out in progress; none when none runs.
  std::optional<async::Deferred<void>> leaving;
  uint64_t leaveSerial = 0;
  // Fired by a sign-out: every running sync request ends with "Sync cancelled".
  async::AbortTrigger syncCancel;
  uint64_t meRefreshes = 0;
  // The clean-up of the account's voice that the latest sign-out started; none once it ended. A
  // later sign-out's clean-up waits for it, and so does the leave that started it.
  std::optional<async::Deferred<void>> forgetChain;
  uint64_t forgetSerial = 0;
};

struct ServersArea {
  std::vector<std::string> servers;
};

struct PrefsArea {
  Prefs prefs;
  bool loaded = false;
  std::optional<std::string> uiLanguage;
};

struct RememberedArea {
  std::vector<RememberedAccount> cards;
  bool rememberMe = true;
  std::set<int64_t> quickLater;
};

// The chat map: one profile per known chat, tied to the home client's set of person chat ids so
// that a person chat is addressed as one. Storing a person profile adds its id to that set;
// `remove` keeps the id there (the chat stays a person chat); `clear` empties both (sign-out).
class ChatBots {
 public:
  // `people` must outlive the map; AppState binds its home client's set before every use.
  void bind(std::unordered_set<int64_t>* people) { _people = people; }
  const BotInfo* find(int64_t chatId) const;
  bool containsKey(int64_t chatId) const { return _map.contains(chatId); }
  void set(BotInfo profile);
  void remove(int64_t chatId) { _map.erase(chatId); }
  std::vector<int64_t> keys() const;
  size_t size() const { return _map.size(); }
  void clear();
  const std::map<int64_t, BotInfo>& all() const { return _map; }

 private:
  std::map<int64_t, BotInfo> _map;
  std::unordered_set<int64_t>* _people = nullptr;
};

struct ChatsArea {
  std::vector<ChatSummary> chats;
  std::map<int64_t, std::vector<ChatMessage>> history;
  std::map<int64_t, bool> noOlder;
  // Chat id → home origin ("" is the home server).
  std::map<int64_t, std::string> homes;
  // ---- Rows and read state (app_state_chats.cc) ----
  ChatBots bots;
  // Raised only (botReadIds: set to 0 for a group while group read marks are off).
  std::map<int64_t, int64_t> readIds;
  std::map<int64_t, int64_t> botReadIds;
  std::map<int64_t, int64_t> unread;
  // Rows changed since the last hand-over to the device message store.
  std::set<int64_t> changedRows;
  // The saved-messages chat's summary (count, bytes, newest message); none until loaded.
  std::optional<SavedInfo> savedInfo;
  // `homes` changed since the last hand-over.
  bool homesChanged = false;
  // One shared change clock: a chat-list refresh that started before a local edit or removal keeps
  // the edit and does not bring the removed chat back.
  int64_t changeClock = 0;
  std::map<int64_t, int64_t> editedAt;
  std::map<int64_t, int64_t> removedAt;
  // The user's privacy choice for read receipts (group read marks are shown only with it).
  bool readReceiptsOn = true;
};

struct HealthArea {
  // The desktop reported the network as gone.
  bool networkAway = false;
  // The home socket was started for the signed-in account, is connected, has connected once.
  bool socketWanted = false;
  bool socketUp = false;
  // Further origins whose socket is not connected; origins ("" included) whose socket is suspect.
  std::set<std::string> downOrigins;
  std::set<std::string> suspectOrigins;
  // A request failed to reach its server since the last success.
  bool transportFailed = false;
  // A transport failure met a socket or network cause, or the health probe failed.
  bool stuck = false;
  // Two degraded answers (gateway failures) within 30 s.
  bool degraded = false;
  int degradedCount = 0;
  std::optional<int64_t> degradedAt;
  // A request succeeded since the indicator last came on.
  bool sawSuccess = false;
  bool reconnecting = false;
  bool foreground = true;
  // When a network return was last handled.
  std::optional<int64_t> lastNetworkBack;
  // The health probe: one at a time, its back-off step, and the generation that retires late ones.
  bool healthAsking = false;
  std::optional<async::AbortTrigger> healthAbort;
  uint64_t healthGeneration = 0;
  size_t healthStep = 0;
};

struct NotifyArea {
  bool hold = false;
};

// Push registration and notification permission. No push channel exists on this platform (the
// desktop shows its notifications without any registration), so both prompts stay off.
struct PushArea {
  bool askPush = false;
  bool askNotify = false;
};

// The writes of the device copies of the chats (app_state_cache.cc). `SessionArea::cacheReady` is
// the binding: nothing is written while it is false.
struct CacheArea {
  // The chain of session records and snapshot writes, in call order.
  async::Deferred<void> writing = settledStep();
  // The device message store opened in this session: the JSON cache is no longer written.
  bool storeLive = false;
};

// The history windows of the opened chats (app_state_history.cc, app_state_paging.cc,
// app_state_read.cc, app_state_vanish.cc). The windows themselves and `noOlder` live in ChatsArea,
// which the device copies restore; everything here is of this session only.
struct HistoryArea {
  using MessageRef = std::pair<int64_t, int64_t>;  // chat id, message id
  // A jump to make when the chat's screen next opens its history; `at` in monotonic ms.
  struct Jump {
    int64_t chat = 0;
    int64_t message = 0;
    int64_t at = 0;
  };

  // Windows that stop short of the newest message; absent means the window runs to the head.
  std::map<int64_t, bool> detached;
  // Live messages that arrived while the window was detached: id to (sequence number, message).
  std::map<int64_t, std::map<int64_t, std::pair<int64_t, ChatMessage>>> keptOut;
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

// The signed-in account's switch, and the state's side of push alerts and in-app banners
// (app_state_alerts.cc). No push channel exists on this platform: no token ever arrives, no badge
// is set and no banner is emitted.
struct AlertsArea {
  // Off from construction, and nothing turns it on: desktop notifications come from the event
  // dispatch instead.
  bool bannersOn = false;
  std::string pushToken;
  // The notification prompt was tried in this sign-in; the counter that a sign-out moves.
  bool notifyAsked = false;
  uint64_t notifyAskGeneration = 0;
};

// The chat-list refresh (app_state_refresh.cc). Kept apart from ChatsArea: a sign-out replaces the
// chats whole, but the refresh numbers must keep rising across it so that a late answer of the ended
// session is never taken for a newer one.
struct RefreshArea {
  // Every refresh takes the number after `seq`; `applied` is the latest one whose answers were used.
  int64_t seq = 0;
  int64_t applied = 0;
  // Per origin: the mark of its last answered list (none when that answer had none), and whether its
  // last list request failed.
  std::map<std::string, std::optional<SyncMark>> listMarks;
  std::set<std::string> listFailed;
  // When each socket ("" is the home one) went down; absent while it is up.
  std::map<std::string, int64_t> lostAt;
  // Refreshes still running, the entry's pair counted as one until both ended.
  int running = 0;
};

}  // namespace app_state

// One in-app banner of a new message.
struct InAppNote {
  int64_t chatId = 0;
  // The chat's name, "PLIMO Chat" for a chat without a profile.
  std::string title;
  std::string body;
  bool isGroup = false;
  std::optional<int64_t> senderId;
  // The avatar key to show, "" for none.
  std::string avatar;
  // "" outside groups.
  std::string senderName;
};

class AppState : public async::ChangeNotifier {
 public:
  // Services a test hands in instead of the ones the state makes on the environment; each one left
  // null is made as the application makes it.
  struct Services {
    // The home server's client; default: a client of the environment's origin on its clock.
    std::unique_ptr<Api> api;
    // Default: the JSON chat cache in the environment's data folder.
    std::unique_ptr<ChatCache> chatCache;
  };

  // Time limits of the steps that must not hold up the start or a sign-in.
  static constexpr Millis kSyncRequestLimit{20000};
  static constexpr Millis kDeviceStoreLimit{3000};
  // Twice the voice player's stop limit and the composer's, plus a second.
  static constexpr Millis kVoiceCleanupLimit{7000};

  // `environment` must outlive the state.
  explicit AppState(AppEnvironment& environment);
  AppState(AppEnvironment& environment, Services services);
  // Disposes the state when that has not happened yet.
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  AppEnvironment& environment() { return _environment; }
  Api& api() { return *_api; }
  ChatCache& chatCache() { return *_chatCache; }
  // The device message store and the recorder of the changes it must get. Until a store is bound for
  // the signed-in account, the stand-ins that hold and record nothing.
  DeviceStore& deviceStore() { return *_store; }
  StoreRecorder& storeRecorder() { return *_recorder; }

  // ---- Notification --------------------------------------------------------------------------------

  // Clears the memoised values, keeps the interface language in step with the account, then tells
  // the listeners (none while notifications are held).
  void notifyListeners();
  // While held, a notification only clears the memoised values (a multi-message delete discards its
  // staged messages one by one and notifies once at the end).
  void holdNotify(bool hold) { _notify.hold = hold; }
  // Texts the home screen shows as a toast and as a warning toast.
  sigc::signal<void(const std::string&)>& errors() { return _errors; }
  sigc::signal<void(const std::string&)>& warnings() { return _warnings; }

  // A derived value, computed at most once between two notifications. The key names the value and
  // its inputs ({"folderUnread", folderId}); equal keys share one entry.
  using MemoKey = std::vector<std::variant<int64_t, std::string>>;
  template <class T, class Compute>
  T memo(const MemoKey& key, Compute&& compute) {
    auto found = _memos.find(key);
    if (found == _memos.end()) found = _memos.emplace(key, std::any(T(compute()))).first;
    return std::any_cast<T>(found->second);
  }

  // Releases everything the state owns, in a fixed order; every step still running finds the state
  // disposed at its next test and changes nothing. The application itself never calls it.
  void dispose();
  bool disposed() const { return _session.disposed; }

  // ---- Session and start-up ------------------------------------------------------------------------

  // The start-up, run once per state: every call gives a wait for that one run.
  async::Task<void> boot();
  bool booting() const { return _session.booting; }
  // The check of a stored session failed for a temporary reason and the device knows the account:
  // the splash stays until the server answers.
  bool awaitingServer() const { return _session.awaitingServer; }
  // The signed-in account (a placeholder while a restored session is being checked); null when none.
  const Account* user() const { return _session.user ? &*_session.user : nullptr; }
  // Neither booting nor waiting, and nobody signed in.
  bool signInShown() const { return !_session.booting && !_session.awaitingServer && !_session.user; }
  // The server refused the session of the signed-in account; the sign-in screen says so.
  bool sessionEnded() const { return _session.sessionEnded; }
  uint64_t generation() const { return _session.generation; }
  // The sync keeper of `origin` ("" is the home server), made on first use.
  ServerSync& syncFor(const std::string& origin) { return _syncFor(origin); }
  // The session check again (the home sync keeper's retry job "me" runs it).
  async::Task<void> recheckSession();
  // True once: the session token reached neither its file nor the keyring (the home screen tells
  // the user that the next start will ask for a sign-in).
  bool takeKeychainWriteProblem();
  // The known server origins.
  const std::vector<std::string>& servers() const { return _servers.servers; }
  async::Task<void> loadServers();

  // ---- Account -------------------------------------------------------------------------------------

  // Asks the server for the signed-in account again; a refused session signs out. Silent on failure.
  async::Task<void> refreshMe();
  // Fails with the server's ApiException (a wrong password included); a refusal never ends the
  // session.
  async::Task<void> changePassword(std::string current, std::string fresh);

  // ---- Sign-in, sign-up and sign-out ---------------------------------------------------------------

  // Each fails with the server's ApiException when the server refuses; the state is then signed out
  // and empty.
  async::Task<void> signIn(std::string username, std::string password);
  async::Task<void> signUp(std::string username, std::string password, std::string name, bool acceptTerms);
  // Never fails: the server steps may fail, the local state is cleared regardless.
  async::Task<void> signOut();
  // Fails with the server's ApiException before anything local is touched (a wrong password
  // included, which never signs out).
  async::Task<void> deleteAccount(std::string password);
  // The sign-out or deletion in progress (the tray's quit waits for it); none when none runs.
  std::optional<async::Task<void>> pendingSignOut() const;

  // ---- Remembered accounts -------------------------------------------------------------------------

  const std::vector<RememberedAccount>& remembered() const { return _remembered.cards; }
  bool rememberMe() const { return _remembered.rememberMe; }
  // The sign-in screen's "Nhớ tài khoản" box; set before the sign-in starts.
  void setRememberMe(bool value) { _remembered.rememberMe = value; }
  async::Task<void> loadRemembered();
  async::Task<void> forgetRemembered(int64_t userId);

  // ---- Preferences and language --------------------------------------------------------------------

  const Prefs& prefs() const { return _prefs.prefs; }
  bool prefsLoaded() const { return _prefs.loaded; }
  // The account's language remembered on this device, used until the preferences are loaded.
  const std::optional<std::string>& uiLanguage() const { return _prefs.uiLanguage; }

  // ---- Connection health and life cycle ----------------------------------------------------------

  static constexpr Millis kSocketOpenGrace{3000};
  static constexpr Millis kDegradedWindow{30000};
  static constexpr std::array<Millis, 4> kHealthDelays{Millis(2000), Millis(5000), Millis(10000), Millis(30000)};

  // The home screen's and chat screen's "reconnecting" indicator.
  bool reconnecting() const { return _health.reconnecting; }
  bool foreground() const { return _health.foreground; }
  // The home live socket is connected.
  bool homeSocketUp() const { return _health.socketUp; }
  // The window's state in life-cycle terms, as lifecycleSteps() maps it.
  void windowLifeChanged(WindowLife life);
  void lifecycleChanged(AppLifecycle state);
  // The desktop's network report.
  void networkChanged(bool online);

  // ---- Further origins ----------------------------------------------------------------------------

  static constexpr Millis kTicketRefresh{180000};
  static constexpr Millis kTicketSpare{300000};
  // Opens the live socket of a further origin that homes chats (once per origin and session); an
  // origin that is neither https nor http on a loopback address is refused and logged.
  void watch(const std::string& origin);
  // The further origins whose socket was asked for.
  const std::set<std::string>& watching() const { return _watched; }
  // The origin in its canonical form when the state may talk to it: https, or http on a loopback
  // address; none (logged) for anything else.
  static std::optional<std::string> acceptedOrigin(std::string_view text);

  // ---- Chats restored from the device --------------------------------------------------------------

  const std::vector<ChatSummary>& chats() const { return _chats.chats; }
  const std::map<int64_t, std::vector<ChatMessage>>& history() const { return _chats.history; }

  // ---- Device copies of the chats (app_state_cache.cc) ----------------------------------------------

  // A change the device copy must get: the first one of a burst starts a one-second timer, whose
  // end writes everything that piled up. Nothing while no account is bound to the caches.
  void scheduleCacheWrite();
  // Writes the JSON snapshot now (after the session record of its session); completes when written,
  // at once when nothing is written. Never fails.
  async::Task<void> flushChatCache();
  // The application was paused: writes at once what is pending.
  void onPaused();
  bool cacheWritePending() const { return _cacheTimer.running(); }

  // ---- Push and notification permission (app_state_push.cc) ----------------------------------------

  // Registers this device for push once signed in; without a push channel there is nothing to do.
  void startPush();
  // Back in front, and the settings page's permission card.
  void checkPushPermission();
  // The home screen should offer to turn push on.
  bool askPush() const { return _push.askPush; }
  // The answer to the push prompt: the prompt goes, whatever the answer.
  void allowPush(bool ask);
  void openPushSettings();
  bool askNotify() const { return _push.askNotify; }
  // The answer to the notification prompt. The permission is never read here, so nothing follows.
  void allowNotify(bool ask);

  // ---- History windows (app_state_history.cc, app_state_paging.cc, app_state_read.cc, ------------
  // ---- app_state_vanish.cc) ---------------------------------------------------------------------------

  static constexpr size_t kPageSize = 50;
  static constexpr size_t kStoreNewest = 60;
  static constexpr int64_t kNewerWindow = 100;
  static constexpr Millis kNewerRetryGap{2000};
  static constexpr Millis kJumpLifetime{10000};
  static constexpr Millis kVanishFallback{1000};
  static constexpr int64_t kUnreadRecount = 100;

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
  void jumpWhenOpened(int64_t chat, int64_t messageId);
  // Always empties the record; the message when it was for this chat and at most 10 s old.
  std::optional<int64_t> takeJump(int64_t chat);
  void dropJump(int64_t chat);
  std::optional<int64_t> takePendingJump(int64_t chat);
  // Always empties the record; the words when it was for this chat.
  std::vector<std::string> takeOpenHighlight(int64_t chat);
  // Read by the message list.
  bool isDetached(int64_t chat) const { return _history.detached.contains(chat); }
  bool hasNoOlder(int64_t chat) const;
  bool historyFailed(int64_t chat) const { return _history.historyFailed.contains(chat); }
  bool isDeleted(int64_t chat, int64_t messageId) const { return _history.deletedIds.contains({chat, messageId}); }

  // Pages older messages in from the store, else the chat's home server. Only failures other than a
  // lost connection reach the caller; a lost one (with the store on) is owed until the next "hello".
  async::Task<void> loadOlder(int64_t chat);
  // Pages a detached window towards the head; at most one request per 2 s after a failure.
  async::Task<void> loadNewer(int64_t chat);
  // Keeps the newest `keep` messages of a longer window (older ones can be paged in again).
  void trimHistory(int64_t chat, size_t keep = 120);
  bool olderOwed(int64_t chat) const { return _history.olderOwed.contains(chat); }
  // The live sync calls these: on every "hello" frame, and when an origin's socket comes back ("" is
  // the home server). Both fire and forget.
  void _retryOlder();
  void _retryFailedHistory(const std::string& origin);

  // Tells the chat's home server that the chat is read up to `upTo`. Never fails.
  async::Task<void> markRead(int64_t chat, int64_t upTo);
  // The tag ("chat:" and the chat id) of each desktop notification to take away.
  sigc::signal<void(const std::string&)>& notificationsForgotten() { return _notificationsForgotten; }

  // Deleted messages still on screen while their rows shrink away.
  const std::set<app_state::HistoryArea::MessageRef>& vanishing() const { return _history.vanishing; }
  // The message list reports the end of a row's animation.
  void vanished(int64_t chat, int64_t messageId);

  // ---- Chat rows and read state (app_state_chats.cc) ------------------------------------------------

  // Replaces the rows (display order before pinning) and drops the memoised values.
  void setChats(std::vector<ChatSummary> rows);
  // The chat map; every profile of the state goes through it.
  app_state::ChatBots& bots();
  const app_state::ChatBots& bots() const { return _chats.bots; }
  // The kept saved-messages profile, else a fresh one for the account; none when signed out.
  std::optional<BotInfo> savedChat() const;
  // Every chat's unread count, muted chats included.
  int64_t totalUnread() const;
  const std::map<int64_t, int64_t>& readIds() const { return _chats.readIds; }
  const std::map<int64_t, int64_t>& botReadIds() const { return _chats.botReadIds; }
  const std::map<int64_t, int64_t>& unreadCounts() const { return _chats.unread; }
  const std::optional<SavedInfo>& savedInfo() const { return _chats.savedInfo; }
  const std::set<int64_t>& changedRows() const { return _chats.changedRows; }
  // The edit and removal marks of the shared change clock (none when the chat has none).
  std::optional<int64_t> editedAt(int64_t chatId) const;
  std::optional<int64_t> removedAt(int64_t chatId) const;
  // The privacy answer's read-receipt choice; group read marks follow it.
  void setReadReceiptsOn(bool on) { _chats.readReceiptsOn = on; }
  // The unread total, for the window title and the tray, after every change of the read marks.
  sigc::signal<void(int64_t)>& unreadShown() { return _unreadShown; }

  // Steps that other areas, sending and the event dispatch call; none of them notifies.
  // Drops the memoised values and marks the row for the device store (not while rows are restored
  // from it).
  void _summaryChanged(int64_t chatId);
  // A local edit of the chat: _summaryChanged, and the chat's edit mark on the change clock.
  void _chatEdited(int64_t chatId);
  // A removal of the chat: its removal mark on the change clock, its edit mark dropped.
  void _chatRemoved(int64_t chatId);
  // Applies read marks: read and bot-read marks only rise, the unread count is taken as it is.
  void _sawReads(int64_t chatId, const ReadState& reads);
  // Hands the changed rows (and the homes when they changed) to the device store recorder.
  void _recordSummaries();

  // ---- Chat homes and routing (app_state_origins.cc) ------------------------------------------------

  // The chat's home origin: "" for the home server, which also serves the saved-messages chat and a
  // chat whose recorded origin the server list does not hold.
  std::string homeOf(int64_t chat) const;
  // The client of the chat's home origin.
  Api& apiFor(int64_t chat) { return _apiOf(homeOf(chat)); }
  bool isSaved(int64_t chat) const { return _session.user && _session.user->id == chat; }
  // Runs `request` on the client of the chat's home and answers its value with the origin that
  // served it. A 421 that names a known server moves the chat there and runs the request there
  // once; when a further server says the chat has left it (a 421 naming a server the list does not
  // hold, or 404 "bot_not_here") the chat goes back to the home server, once. Every other failure,
  // and a failure of the second try, reaches the caller. Defined in app_state_internal.h.
  template <class T>
  async::Task<std::pair<T, std::string>> routedAt(int64_t chat, std::function<async::Task<T>(Api&)> request);

  // ---- Account switch and in-app alerts (app_state_alerts.cc) ---------------------------------------

  bool readReceiptsOn() const { return _chats.readReceiptsOn; }
  // The in-app banners the screens listen to; nothing is emitted on this platform.
  sigc::signal<void(const InAppNote&)>& banners() { return _banners; }

  // ---- Chat list refresh (app_state_refresh.cc) ----------------------------------------------------

  // A socket back after a longer outage may have missed more than its catch-up can tell.
  static constexpr Millis kLongOutage{3600000};
  // Reloads the chat list from every origin of the account (`only` none), or from one ("" is the
  // home server; an origin the server list does not hold asks nobody), and merges the answers.
  // `fence` keeps the device store from taking the origin's old sync mark meanwhile. Never fails
  // for an origin that cannot be reached: that origin's retry job "chats" asks again.
  async::Task<void> refreshChats(std::optional<std::string> only = std::nullopt, bool fence = false);
  // The outcome of each origin's last list request: the mark its answer carried, and the origins
  // whose request failed.
  const std::map<std::string, std::optional<SyncMark>>& listMarks() const { return _refresh.listMarks; }
  const std::set<std::string>& listFailed() const { return _refresh.listFailed; }
  int64_t refreshSeq() const { return _refresh.seq; }
  int64_t refreshApplied() const { return _refresh.applied; }
  // A refresh is still running (at entry: until the list asked again for a changed server list
  // was merged too).
  bool refreshing() const { return _refresh.running > 0; }

  // ---- Device store keys ---------------------------------------------------------------------------

  std::string signedInKey() const;
  std::string serversKey() const;
  std::string cacheSessionKey() const;
  std::string languageKey() const;

 private:
  // ---- Session (app_state_session.cc) ----------------------------------------------------------------

  bool _current(uint64_t generation) const { return !_session.disposed && _session.generation == generation; }
  void _setUser(std::optional<Account> account);
  // The sign-out reset: clears every field of the account, moves the generation, notifies; all of
  // that is done when the call returns. The task ends with the voice clean-up it starts (at most
  // kVoiceCleanupLimit later).
  async::Task<void> _forget();
  // Starts a sign-out or deletion at once and records it as the sign-out in progress.
  async::Task<void> _leave(std::function<async::Task<void>()> step);
  async::Task<void> _wipeChatCache();
  void _onUnauthorized();
  // The leave of a session the home server refused while signed in: forgotten, its token dropped
  // here and on the device, both copies of the chats wiped.
  async::Task<void> _endLiveSession();
  // The home server's answer to "who is signed in", within the sync limit; cancelled at sign-out.
  async::Task<std::optional<Account>> _askMe();
  // Runs `task` within the sync limit and ends it with "Sync cancelled" at sign-out. Defined in
  // app_state_internal.h, where the areas that use it see it.
  template <class T>
  async::Task<T> _syncRequest(async::Task<T> task);
  std::string _sessionDigest() const;
  void _watchToken();
  std::string _languageKeyOf(int64_t accountId) const;

  // ---- Boot (app_state_boot.cc) ------------------------------------------------------------------

  async::Task<void> _boot();
  // Shows the chats of the JSON chat cache of `userId` (the session record matched the token) and
  // ends the splash.
  async::Task<void> _bootFromCache(uint64_t generation, int64_t userId, Json record);
  async::Task<void> _authenticate();
  // The server refused the stored session during the check: sign out, drop the token, wipe.
  async::Task<void> _endRefusedSession(std::string oldToken);
  async::Task<std::optional<Account>> _signedInAccount();
  async::Task<void> _enter();
  async::Task<void> _restoreServers();
  async::Task<void> _loadQuickLater();
  async::Task<void> _restoreLanguage(std::optional<int64_t> accountId = std::nullopt);
  async::Task<void> _noteSessionKept();
  // A device store read within kDeviceStoreLimit; none on a time-out.
  async::Task<std::optional<std::string>> _readBounded(std::string key);

  // ---- Sync keepers (app_state_sync.cc) -----------------------------------------------------------

  // The origin's keeper ("" is the home server), made on first use for the current session.
  ServerSync& _syncFor(const std::string& origin);
  // The client of `origin` ("" is the home server's own).
  Api& _apiOf(const std::string& origin);
  async::Task<Difference> _fetchDifference(std::string origin, SyncMark mark);
  // The session check failed: its retry job "me" runs it again, for this session only.
  void _owedSessionCheck();
  // The sign-out's parts: every keeper, then every further client of the session retired (the next
  // session starts from unknown marks and fetches its own tickets).
  void _forgetSyncs();
  void _forgetNodes();

  // ---- Connection health (app_state_health.cc) -------------------------------------------------------

  void _onNetworkResult(const std::string& origin, bool success, bool degraded);
  void _onTransportFailure();
  void _updateReconnecting();
  // An origin's socket is opening: it does not count as down for kSocketOpenGrace.
  void _beginSocketOpen(const std::string& origin);
  void _socketSuspect(const std::string& origin, bool suspect);
  void _askHttpHealth();
  async::Task<void> _probeHealth(uint64_t healthGeneration, bool wasOff, async::AbortTrigger abort);
  void _stopHttpHealth();
  // The sign-out's part: every cause and the probe cleared.
  void _forgetHealth();

  // ---- Origins and live sockets (app_state_origins.cc) ----------------------------------------------

  // Opens the home socket for the signed-in account, closing an older one.
  void _startHomeSocket();
  void _onOriginSocket(bool connected);
  void _onHomeFrame(const Json& frame);
  // Wakes every socket and runs the home keeper's retry jobs, at most once in 2 s.
  void _networkCameBack();
  void _wakeSockets();
  // The sign-out's part: every socket closed, its grace ended.
  void _closeSockets();
  void _onNodeSocket(const std::string& origin, bool connected);
  async::Task<void> _refreshTickets();

  // ---- Sign-in (app_state_sign_in.cc) ----------------------------------------------------------------

  async::Task<void> _prepareSignIn();
  async::Task<void> _afterSignIn(Account account, uint64_t generation);
  async::Task<void> _signOut();
  async::Task<void> _deleteAccount(std::string password);
  async::Task<void> _keepSignedIn(std::optional<Account> account);

  // ---- Remembered accounts (app_state_remembered.cc) -------------------------------------------------

  RememberedBook _rememberedBook();
  void _rememberHere(std::optional<RememberedAccount> card, int64_t without = 0);
  void _remember(const Account& account);
  async::Task<void> _rememberChanged(Account account);
  async::Task<void> _bookKeep(RememberedAccount card);
  async::Task<void> _bookForget(int64_t userId);

  // ---- Device copies of the chats (app_state_cache.cc) ----------------------------------------------

  // Writes what piled up: to the device message store once it exists, else the JSON snapshot.
  void _flushStore();
  ChatCacheData _snapshot(int64_t userId) const;
  // Writes the session record when the home origin has a session token.
  async::Task<void> _keepCacheSession(Account account);
  // Appends `step` to the chain of cache writes; the result completes when the link has ended.
  async::Task<void> _chainCacheWrite(std::function<async::Task<void>()> step);

  // ---- History windows (app_state_history.cc, app_state_paging.cc, app_state_read.cc, ------------
  // ---- app_state_vanish.cc) ---------------------------------------------------------------------------

  friend struct testing::HistoryAccess;
  // Raises the chat's counter in `counters` and answers its new value.
  static int64_t _ask(std::map<int64_t, int64_t>& counters, int64_t chat);
  // Gives the window back to the open before this one, when no later open took it meanwhile.
  void _unask(int64_t chat, int64_t value);
  // The profile a page is stored with: the chat map's one in place of a person built from the page.
  BotInfo _pageProfile(int64_t chat, const BotInfo& answered) const;
  // Desktop notifications: the one of a chat, and those of read chats (the desktop integration
  // listens to notificationsForgotten()).
  void _forgetChatNotification(int64_t chat);
  void _clearNotifications(const std::vector<int64_t>& chats);
  // After a read mark: the window's messages of the other side newer than the mark and than the
  // newest one seen when it was sent are unread, up to kUnreadRecount.
  void _recountArrivals(int64_t chat, int64_t upTo, int64_t newestBefore);
  sigc::signal<void(const std::string&)> _notificationsForgotten;
  bool _storeOn();
  // A store read given the chat's stored home; none when the store is off, the read fails, or the
  // session changed meanwhile.
  using StoreRead = std::function<async::Task<std::optional<StoreWindow>>(std::string home)>;
  async::Task<std::optional<StoreWindow>> _readStore(int64_t chat, StoreRead read);
  std::vector<ChatMessage> _fromStore(int64_t chat, const StoreWindow& window) const;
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
  void _storePage(int64_t chat, const std::string& origin, uint64_t generation,
                  const std::vector<ChatMessage>& messages, const PageWrite& write);
  // `messages` with the live messages kept out of a detached window since `sinceSeq`, in id order.
  std::vector<ChatMessage> _withKeptOut(int64_t chat, std::vector<ChatMessage> messages, int64_t sinceSeq);
  // Shows a window read around a message (store or server).
  void _showWindow(int64_t chat, std::vector<ChatMessage> messages, bool hasOlder, bool hasNewer, int64_t keptOutSeq);
  std::vector<ChatMessage> _withoutDeleted(int64_t chat, const std::vector<ChatMessage>& messages) const;
  // Forgets the chat's window, its held-aside messages and loading marks, and raises its request
  // counters, so that every answer in flight for it is dropped. (The pin bar joins here with pins.)
  void _forgetPinsAndWindow(int64_t chat);
  // `message`, or when it was recalled, the newest loaded message of the chat that was not.
  std::optional<ChatMessage> _withoutRecalled(int64_t chat, std::optional<ChatMessage> message) const;
  // Non-pending messages by ascending id (one per id, the later one kept), then pending ones by date.
  static std::vector<ChatMessage> _inWindowOrder(std::vector<ChatMessage> messages);
  // The greatest non-pending message id known for the chat; 0 when none.
  int64_t _newestKnown(int64_t chat) const;
  // The part of a deletion that lets the row shrink away: the message stays in its window, marked
  // vanishing, until the message list reports the end or the shared fallback timer fires.
  void _startVanishing(int64_t chat, int64_t messageId);
  std::shared_ptr<async::Timer> _vanishFallback();
  void _flushVanished();

  // ---- Chat rows and read state (app_state_chats.cc) ------------------------------------------------

  // Whether a message may go to the device copies: the server has it.
  static bool _keptForStore(const ChatMessage& message);
  // `last` when it may be stored, else the newest storable message of the chat's window.
  std::optional<ChatMessage> _storableLast(int64_t chatId, const std::optional<ChatMessage>& last) const;
  const ChatSummary* _rowOf(int64_t chatId) const;
  // The sign-out's part: rows, marks and the chat map (with the person set) forgotten.
  void _forgetChats();
  sigc::signal<void(int64_t)> _unreadShown;

  // ---- Chat homes and routing (app_state_origins.cc) ------------------------------------------------

  void _setHome(int64_t chat, const std::string& origin);
  // A known server, in its accepted form, that a 421 answer names as the chat's home; none when
  // the answer is no 421 or names no server the list holds.
  std::optional<std::string> _movedTo(const ApiException& error) const;
  // The chat's further server says it left it: a 421 naming no known server, or 404 "bot_not_here".
  bool _leftFor(const ApiException& error) const;
  bool _knownServer(const std::string& origin) const;

  // ---- Account switch and in-app alerts (app_state_alerts.cc) ---------------------------------------

  // Registers the device for push when a token exists (never on this platform).
  async::Task<void> _sendDevice();
  void _showBadge();
  void _maybeBanner(const ChatMessage& message);
  void _maybeAskNotify();
  // The sign-out's part: the prompt may be tried again in the next sign-in.
  void _forgetAlerts();

  // ---- Sign-out (app_state_session.cc) ---------------------------------------------------------------

  // Starts the clean-up of the account's voice after the one of an earlier sign-out, the whole
  // wait limited to kVoiceCleanupLimit; its end never fails.
  async::Deferred<void> _startVoiceCleanup();
  async::Task<void> _forgetVoice();

  // ---- Chat list refresh (app_state_refresh.cc) ----------------------------------------------------

  // `previousWindows`: the chats whose history was loaded when the sign-in began, with the home they
  // had then, so that a chat that moved is reopened even when no list holds it any more.
  async::Task<void> _refreshChatsFrom(std::optional<std::string> only = std::nullopt, bool fence = false,
                                      std::map<int64_t, std::string> previousWindows = {});
  // The holds a refresh put on the recorder, released by _refreshChatsFrom however the run ended.
  struct RefreshHolds {
    StoreRecorder::Holder token = nullptr;
    std::set<std::string> origins;
  };
  async::Task<void> _refreshRun(std::optional<std::string> only, bool fence, RefreshHolds& holds,
                                std::map<int64_t, std::string> previousWindows);
  // The origin's list with its mark; none on any failure.
  async::Task<std::optional<ChatsWithMark>> _askList(std::string origin);
  // The further origins of the account, in the server list's order (the home server's own entry
  // left out).
  std::vector<std::string> _otherOrigins() const;
  static std::optional<StoreMark> _storeMark(const std::optional<SyncMark>& mark);
  // The full reload of an origin whose catch-up cannot go on: a fenced refresh of its list, its
  // loaded chats reopened, a fresh mark. Fails with "Chat list unavailable" when the list failed.
  async::Task<void> _fetchAgainOld(std::string origin);
  // At entry: the list now, and again when the server list that arrives differs from the one known.
  async::Task<void> _refreshAtEntry(std::vector<std::string> knownServers, std::map<int64_t, std::string> windows);
  // An origin's socket changed state: after an outage of more than kLongOutage the origin's list is
  // reloaded ("" reloads the home server's).
  void _noteSocketState(const std::string& origin, bool connected);
  // The sign-out's part: the numbers move past every refresh still in flight.
  void _forgetRefresh();

  // ---- Members, in dependency order ----------------------------------------------------------------

  AppEnvironment& _environment;
  app_state::SessionArea _session;
  app_state::ServersArea _servers;
  app_state::PrefsArea _prefs;
  app_state::RememberedArea _remembered;
  app_state::ChatsArea _chats;
  app_state::NotifyArea _notify;
  app_state::CacheArea _cache;
  app_state::PushArea _push;
  app_state::HealthArea _health;
  app_state::HistoryArea _history;
  std::map<MemoKey, std::any> _memos;
  sigc::signal<void(const std::string&)> _errors;
  sigc::signal<void(const std::string&)> _warnings;

  // Services. The home server's client first: every later service leans on it.
  std::unique_ptr<Api> _api;
  std::unique_ptr<ChatCache> _chatCache;
  // The one-second timer of a burst of changes to the device copies.
  async::Timer _cacheTimer;
  // The clients of further origins, by origin; never the home server.
  std::map<std::string, std::unique_ptr<Api>> _nodes;
  // One sync keeper per origin ("" is the home server); their hooks use the clients above.
  std::map<std::string, std::unique_ptr<ServerSync>> _syncs;
  // Keepers and clients of ended sessions: disposed, kept until the state goes, because a sign-out
  // may run inside one of their own steps.
  std::vector<std::unique_ptr<ServerSync>> _retiredSyncs;
  std::vector<std::unique_ptr<Api>> _retiredNodes;
  // The opening grace of each socket being opened ("" is the home socket).
  std::map<std::string, async::Timer> _socketOpenWaits;
  async::Timer _healthTimer;
  // The home live socket, and one per further origin (never the home server).
  std::unique_ptr<LiveSocket> _socket;
  std::map<std::string, std::unique_ptr<LiveSocket>> _sockets;
  std::set<std::string> _watched;
  async::Timer _ticketTimer;
  // The device message store and its recorder (the cache writes hand it their batches in
  // _flushStore; a real store is bound once per signed-in account).
  std::unique_ptr<DeviceStore> _store = std::make_unique<NoDeviceStore>();
  std::unique_ptr<StoreRecorder> _recorder = std::make_unique<NoStoreRecorder>();
  // ---- Later services join here, after what they lean on -------------------------------------------

  app_state::AlertsArea _alerts;
  sigc::signal<void(const InAppNote&)> _banners;

  app_state::RefreshArea _refresh;

  // Declared last: destroyed first, so no running step outlives a service it uses.
  async::TaskGroup _tasks{"state"};
};

}  // namespace plimo
