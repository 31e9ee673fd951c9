#pragma once

// The application state: the one change-notifying object that owns the services (the server
// clients, the live socket, the stores, the queues and the controllers) and that every screen is
// built with. Each area that became a service of its own lives in a folder of its own under
// app/state/ (history/, outbox/, voice/, people/, ...): the state makes it, hands it what it leans on
// and reaches it through its public face. The areas still inside are implemented in
// app_state_<area>.cc (session, boot, chats, ...), each area's state in a small struct member.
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

#include <algorithm>
#include <any>
#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include <sigc++/connection.h>
#include <sigc++/signal.h>

#include "app/api/api.h"
#include "app/api/api_exception.h"
#include "app/api/live_socket.h"
#include "app/api/send_retry.h"
#include "app/appearance/theme_controller.h"
#include "app/async/abort.h"
#include "app/async/change_notifier.h"
#include "app/async/clock.h"
#include "app/async/deferred.h"
#include "app/async/memo.h"
#include "app/async/observable_value.h"
#include "app/async/task.h"
#include "app/async/task_group.h"
#include "app/controls/paced_loop.h"
#include "app/localstores/chat_cache.h"
#include "app/localstores/drafts_file.h"
#include "app/localstores/pending_texts.h"
#include "app/records/account.h"
#include "app/records/bounded_records.h"
#include "app/records/call_log_entry.h"
#include "app/records/chat_gone.h"
#include "app/records/chat_message.h"
#include "app/records/chat_plan.h"
#include "app/records/chat_summary.h"
#include "app/records/chats_with_mark.h"
#include "app/records/delete_outcome.h"
#include "app/records/difference.h"
#include "app/records/folder_snapshot.h"
#include "app/records/forward_reply.h"
#include "app/records/group_preview.h"
#include "app/records/home_tab.h"
#include "app/records/instant.h"
#include "app/records/member.h"
#include "app/records/message_notice.h"
#include "app/records/pin_bar_data.h"
#include "app/records/pin_page.h"
#include "app/records/pin_snapshot.h"
#include "app/records/prefs.h"
#include "app/records/privacy.h"
#include "app/records/saved_info.h"
#include "app/records/storage_summary.h"
#include "app/records/usage_report.h"
#include "app/records/voice_list.h"
#include "app/records/work_job.h"
#include "app/state/forward_op.h"
#include "app/state/owned_step.h"
#include "app/state/update/self_update.h"
#include "app/state/server_sync.h"
#include "app/state/state_life.h"
#include "app/state/chat_routing.h"
#include "app/state/unread_counts.h"
#include "app/store/device_store.h"
#include "app/store/store_recorder.h"
#include "app/transfers/downloads.h"
#include "app/transfers/store_upload.h"
#include "app/voice/audio_devices.h"
#include "app/voice/file_voice_outbox.h"
#include "app/voice/recording_session.h"
#include "app/voice/video_engine.h"
#include "app/voice/voice_player.h"
#include "app/voice/voice_upload_queue.h"

namespace plimo {
class CallsState;
class ConnectionHealth;
class RememberedState;
}  // namespace plimo

namespace plimo {
class VoiceChatState;
class VoiceState;
}  // namespace plimo

namespace plimo {

class AppEnvironment;
class VoiceChatStateLinks;
class PinsState;
class VoiceOutbox;
namespace testing {
struct HistoryAccess;
struct DifferenceAccess;
}

// The state of each area of AppState, one small struct each.
namespace app_state {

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
  ChatRows chats;
  std::map<int64_t, std::vector<ChatMessage>> history;
  std::map<int64_t, bool> noOlder;
  // Chat id → home origin ("" is the home server).
  std::map<int64_t, std::string> homes;
  // ---- Rows and read state (app_state_chats.cc) ----
  ChatBots bots;
  // Raised only (botReadIds: set to 0 for a group while group read marks are off).
  std::map<int64_t, int64_t> readIds;
  std::map<int64_t, int64_t> botReadIds;
  UnreadCounts unread;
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

struct NotifyArea {
  bool hold = false;
  // Areas whose change is told with the next notification, in the order first owed.
  std::vector<AreaNotifier*> owed;
};

// The writes of the device copies of the chats (app_state_cache.cc). `SessionArea::cacheReady` is
// the binding: nothing is written while it is false.
struct CacheArea {
  // The chain of session records and snapshot writes, in call order.
  async::Deferred<void> writing = settledStep();
  // The device message store opened in this session: the JSON cache is no longer written.
  bool storeLive = false;
};

// The home sections: the selected one, the folder each remembers, and the open requests of
// notifications, links and other screens (app_state_order.cc).
struct OrderArea {
  HomeTab tab = HomeTab::bot;
  std::map<HomeTab, std::optional<int64_t>> tabFolders;
  std::optional<int64_t> selectedFolder;
  // The folders the chat lists are narrowed to; the folders area keeps it current.
  FolderSnapshot folderSnap;
  // A chat asked to open while no home screen listened.
  std::optional<int64_t> pendingOpen;
  std::map<int64_t, HomeTab> pendingTabs;
  // The made-up saved-messages row of the people section (rows are handed out by address).
  std::optional<ChatSummary> madeUpSaved;
};

}  // namespace app_state

// Blocked accounts, contacts, person profiles, the saved summary's loads and the avatars
// (app/state/people/).
class PeopleState;

namespace app_state {

}  // namespace app_state

// The history windows of the opened chats (app/state/history/).
class HistoryState;

namespace app_state {

// Deletions in flight and clearings (app_state_delete.cc, app_state_clear.cc). Of this
// session only: a sign-out replaces the area, which stops the saved-chat watch.
struct DeleteArea {
  using MessageRef = std::pair<int64_t, int64_t>;  // chat id, message id
  // Requests in flight for every chat but saved messages, and those of them whose
  // "message_deleted" frame came meanwhile (the request's end applies them).
  std::set<MessageRef> deleting;
  std::set<MessageRef> deletedMeanwhile;
  // Saved messages: asked for; deleted here and not yet echoed by a frame; echoed while asked for.
  std::set<int64_t> savedDeleteAsked;
  std::set<int64_t> savedDeleteUnconfirmed;
  std::set<int64_t> savedDeleteConfirmed;
  // Empties savedDeleteUnconfirmed when the echoes do not come in time.
  std::shared_ptr<async::Timer> savedDeleteTimer;
  std::optional<DeletedMessages> deletions;
  // Clearings: applied on this device, accepted by the server to be done later, and the saved chat's.
  std::map<int64_t, int64_t> clearedUpTo;
  std::set<int64_t> clearPending;
  std::map<int64_t, int64_t> clearPendingUpTo;
  std::optional<int64_t> savedUpTo;
};

}  // namespace app_state

// The state's side of push alerts and in-app banners (app/state/alerts/).
class AlertsState;

// Chat folders (app/state/folders/).
class FoldersState;

namespace app_state {

// Drafts kept in the preferences (app_state_drafts.cc); the drafts themselves are `prefs.drafts`.
struct DraftsArea {
  // Held only by the area: a deferred notification is skipped once the state went.
  std::shared_ptr<int> life = std::make_shared<int>(0);
};

// The device message store of the signed-in account (app_state_store.cc). While it is not open, or
// the server switched it off, the JSON chat cache carries the chats.
struct StoreArea {
  // The server's "device_store_off" for this device, kept across starts.
  bool off = false;
  // An open was started in this session (at boot or at the entry); never twice per session.
  bool tried = false;
  // The store answered its open in this session and its rows are known to the recorder.
  bool ready = false;
  // The session digest of the last session record written for the store.
  std::optional<std::string> boundDigest;
  // A real store is bound to the state (made once, on first need).
  bool bound = false;
  // The disk-full warning was shown in this session.
  bool diskFullTold = false;
  // Chats whose stored home is in doubt: a page never moves it.
  std::set<int64_t> unsureHomes;
  // The store was rebuilt while its open waited: the answer may still describe the old file.
  bool rebuiltWhileOpening = false;
};

}  // namespace app_state

// The update check (app/state/update/) and quick sign-in (app/state/quick/).
class UpdateState;
class QuickState;

// The account's server storage, the chat files and the device cache (app/state/storage/).
class StorageLinks;
class StorageState;

// Groups, their members and bots (app/state/groups/).
class GroupsState;

// Typing indicators both ways: a service of its own (app/state/typing/).
class TypingState;

namespace app_state {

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
  // The refreshes of _refreshSoon running, by what they ask (none: every origin), each with whether
  // one more was asked for meanwhile.
  std::map<std::optional<std::string>, bool> soon;
};

}  // namespace app_state

// The live event dispatch (app/state/events/).
class LiveEvents;

namespace app_state {

// Synced preferences: the draft writes this device still owes the server, kept in the unsent-draft
// file across restarts, and the one preference load at a time (app_state_prefs.cc).
struct OwedDraft {
  // The server's draft this device's text was edited from.
  std::string base;
  std::string text;
};

struct SyncedPrefsArea {
  // In the order the chats first became owed.
  std::vector<std::pair<int64_t, OwedDraft>> owed;
  // The tail of the writes of the unsent-draft file, and how many were ever queued.
  async::Deferred<void> owedKeep = settledStep();
  uint64_t owedKeeps = 0;
  // The account whose entry of the file this session has read in.
  std::optional<int64_t> owedReadFor;
  // The tail of the draft uploads: one at a time, in call order; the chats with one under way.
  async::Deferred<void> uploads = settledStep();
  std::multiset<int64_t> uploading;
  // Counts landed uploads; each chat's latest landing. A preference answer asked for before a
  // landing is older than that chat's draft.
  uint64_t landings = 0;
  std::map<int64_t, uint64_t> landedAt;
  // The preference load in flight, told apart by its serial.
  std::optional<async::Deferred<void>> load;
  uint64_t loadSerial = 0;
  // The home socket connected in this session.
  bool connectedOnce = false;
  // Voice settings the server did not take, kept on this device for every account, in the order set.
  std::vector<std::pair<std::string, Json>> voiceLocal;
};

}  // namespace app_state

// Theme and wallpaper choices (app/state/theme/); push, consents and the settings page (app/state/prefs/).
class ThemeSync;
class PrefsState;

namespace app_state {

// A send that owns staged messages, shared by the text and the file sends (app/state/outbox/).
struct PendingSend;
}  // namespace app_state

class Outbox;

// Sending files (app/state/files/).
class FileOutbox;
class FileOutboxLinks;

class AppState final : public async::ChangeNotifier, private StateLife, private ChatRouting {
 public:
  // Services a test hands in instead of the ones the state makes on the environment; each one left
  // null is made as the application makes it.
  struct Services {
    // The home server's client; default: a client of the environment's origin on its clock.
    std::unique_ptr<Api> api;
    // Default: the JSON chat cache in the environment's data folder.
    std::unique_ptr<ChatCache> chatCache;
    // Makes the device message store; null for the one the application makes beside a file chat
    // cache (none beside a memory one). A factory answering null leaves the device without a store.
    std::function<std::unique_ptr<DeviceStore>()> deviceStore;  // test seam
    // Default: the desktop's own downloader and installer (app/state/update/self_update.h).
    std::unique_ptr<SelfUpdate> selfUpdate;
    // Default: the plan collapse file in the environment's configuration folder.
    std::unique_ptr<PlanCollapseStore> planCollapse;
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

  // Runs one of this state's operations as the state's own step: a view hands its work on with it
  // (`co_await state.owned(state.setMute(chat, ""))`, or spawned), so the work ends with the state and
  // never with the view, and the view's wait touches nothing of the state. When the state goes first
  // the wait ends with `fallback` (quietly, for an operation without a value).
  template <class T>
  async::Task<T> owned(async::Task<T> step, async::detail::ValueOf<T> fallback = {}) {
    return app_state::ownedStep(_tasks, std::move(step), std::move(fallback));
  }

  AppEnvironment& environment() { return _environment; }
  Api& api() { return *_api; }
  ChatCache& chatCache() { return *_chatCache; }
  // The device message store and the recorder of the changes it must get. Until a store is bound for
  // the signed-in account, the stand-ins that hold and record nothing.
  DeviceStore& deviceStore() { return *_store; }
  StoreRecorder& storeRecorder() { return *_recorder; }

  // ---- Notification --------------------------------------------------------------------------------

  // Clears the memoised values, keeps the interface language in step with the account, then tells
  // the listeners (none while notifications are held): the areas owed a notification, then the
  // whole state's. A change told here is one of the areas that are not services of their own (the
  // core: chats, history, preferences, ...): `coreChanges()` is told too.
  void notifyListeners();
  // The changes of the areas without a service of their own. A view listens here and to the
  // services it shows (`pins().changesOf(chat)`, ...), so the changes of other services never wake
  // it; `signalChanged()` is told of every change of every area.
  AreaNotifier& coreChanges() { return _coreChanges; }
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

  // An object of type T that lives as long as the state, made on first use: the registries that the
  // actions of several views share (running saves, chains of file operations, decoded pictures).
  // One that can be made on the state is (it may follow the state's signals).
  template <class T>
  T& attached() {
    std::shared_ptr<void>& slot = _attached[std::type_index(typeid(T))];
    if (!slot) {
      if constexpr (std::is_constructible_v<T, AppState&>) {
        slot = std::make_shared<T>(*this);
      } else {
        slot = std::make_shared<T>();
      }
    }
    return *static_cast<T*>(slot.get());
  }

  // Releases everything the state owns, in a fixed order; every step still running finds the state
  // disposed at its next test and changes nothing. The application itself never calls it.
  void dispose();
  bool disposed() const override { return _session.disposed; }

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
  uint64_t generation() const override { return _session.generation; }
  // The sync keeper of `origin` ("" is the home server), made on first use.
  ServerSync& syncFor(const std::string& origin) { return _syncFor(origin); }  // test seam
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

  // The accounts remembered on this device (app/state/remembered/).
  RememberedState& rememberedState() { return *_rememberedState; }
  const RememberedState& rememberedState() const { return *_rememberedState; }

  // ---- Preferences and language --------------------------------------------------------------------

  const Prefs& prefs() const { return _prefs.prefs; }
  bool prefsLoaded() const { return _prefs.loaded; }
  // The account's language remembered on this device, used until the preferences are loaded.
  const std::optional<std::string>& uiLanguage() const { return _prefs.uiLanguage; }

  // ---- Connection health and life cycle ----------------------------------------------------------

  // The "reconnecting" indicator, the foreground and the sockets' states (app/state/health/).
  ConnectionHealth& health() { return *_health; }
  const ConnectionHealth& health() const { return *_health; }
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

  const std::vector<ChatSummary>& chats() const { return _chats.chats.list(); }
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

  // ---- Push and notification permission, consents and the settings page (app/state/prefs/) --------

  PrefsState& prefsState() { return *_prefsState; }
  const PrefsState& prefsState() const { return *_prefsState; }

  // ---- History windows (app/state/history/) ----------------------------------------------------------

  HistoryState& historyState() { return *_historyState; }
  const HistoryState& historyState() const { return *_historyState; }

  // ---- Device message store (app_state_store.cc) ----------------------------------------------------

  static constexpr const char* kStoreOffKey = "plimochat.device-store-off";
  static constexpr const char* kStoreLimitKey = "plimochat.device-cache.limit-bytes";
  // The store is open and the server has not switched it off: changes go to it, not the JSON cache.
  bool storeOn() const;
  bool storeReady() const { return _storeArea.ready; }
  bool storeSwitchedOff() const { return _storeArea.off; }
  // The account's "device_store_off" feature: switching off drops the store and hands the chats to
  // the JSON cache at once; switching on opens it again when there is state to keep.
  void sawStoreFlag(const Account& account);
  // Chat lists and pages into the store; each does nothing while the store is not on.
  void storeLists(const std::map<std::string, std::optional<ChatsWithMark>>& results,
                  const std::map<int64_t, std::set<std::string>>& listedBy, const std::vector<int64_t>& vanished,
                  bool full, const std::vector<ChatSummary>& rows);
  void confirmStoreHome(int64_t chat, const std::string& origin);
  const std::set<int64_t>& unsureHomes() const { return _storeArea.unsureHomes; }
  // Whether a difference of `origin` may change `chat`: a group only from the home server, a chat the
  // state does not know from anyone, any other only from its home.
  bool differenceOwns(const std::string& origin, int64_t chat) const;
  // The loaded history of `chat` is known to reach the chat's first message.
  bool reachesOldest(int64_t chat) const {
    auto found = _chats.noOlder.find(chat);
    return found != _chats.noOlder.end() && found->second;
  }

  // ---- Update check (app/state/update/) --------------------------------------------------------------

  UpdateState& updates() { return *_updateState; }
  const UpdateState& updates() const { return *_updateState; }

  // ---- Storage summary, chat files and the device cache (app/state/storage/) ---------------------------

  StorageState& storage() { return *_storageState; }
  const StorageState& storage() const { return *_storageState; }

  // ---- Quick sign-in (app/state/quick/) --------------------------------------------------------------

  QuickState& quick() { return *_quickState; }
  const QuickState& quick() const { return *_quickState; }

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
  const std::map<int64_t, int64_t>& unreadCounts() const { return _chats.unread.map(); }
  const std::optional<SavedInfo>& savedInfo() const { return _chats.savedInfo; }
  const std::set<int64_t>& changedRows() const { return _chats.changedRows; }
  // The edit and removal marks of the shared change clock (none when the chat has none).
  std::optional<int64_t> editedAt(int64_t chatId) const;
  std::optional<int64_t> removedAt(int64_t chatId) const;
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
  // Brings the row up to date after `message` was put into (isNew) or replaced in its window: a new
  // message moves its row to the top; the saved chat's summary counts it. Notifies.
  void _summarise(const ChatMessage& message, bool isNew);

  // ---- Chat order, home sections and badges (app_state_order.cc) ---------------------------------------

  // Rows are handed out by address: valid until the rows next change.
  using RowList = std::vector<const ChatSummary*>;
  // Pinned chats first, the latest pinned first; then the others in row order.
  RowList orderedChats() const;
  // orderedChats narrowed to a folder's chats; all of them for none or an unknown folder.
  RowList chatsIn(std::optional<int64_t> folderId) const;
  // The rows of one section. The people section leads with the saved-messages chat, made up when the
  // rows have none and no folder is given.
  RowList chatsInTab(HomeTab tab, std::optional<int64_t> folderId = std::nullopt);
  bool isPinned(int64_t chatId) const;
  // Pinning an already pinned chat keeps its pin time. Shown at once; undone when the server refuses
  // (its text goes to errors()).
  async::Task<void> setPinned(int64_t chatId, bool pinned);
  // `mute`: "", "always" or "night".
  async::Task<void> setMute(int64_t chatId, std::string mute);
  // "always", or "night" while the local time lies in the user's night window.
  bool isMuted(int64_t chatId) const;
  // The unread messages of `rows`, muted when every chat holding some is muted.
  TabBadge tabUnread(const RowList& rows) const;
  // Memoised until the next notification: a "night" mute changes the look only then.
  TabBadge tabBadge(HomeTab tab);
  HomeTab tab() const { return _order.tab; }
  // Selects the section and its remembered folder; the selected section again does nothing.
  void selectTab(HomeTab tab);
  std::optional<int64_t> selectedFolder() const { return _order.selectedFolder; }
  const FolderSnapshot& folderSnap() const { return _order.folderSnap; }
  void setFolderSnap(FolderSnapshot snapshot);
  // Asks the home screen to open a chat (at a message, which the chat opening takes with
  // takePendingJump, in a section); kept as pending while no home screen listens on openRequests().
  void requestOpen(int64_t chatId, std::optional<int64_t> at = std::nullopt, std::optional<HomeTab> tab = std::nullopt);
  // Once: the chat asked to open before the home screen listened.
  std::optional<int64_t> takePendingOpen();
  std::optional<HomeTab> takePendingTab(int64_t chatId);
  sigc::signal<void(int64_t)>& openRequests() { return _openRequests; }
  // The window should come to the front (restored, shown, focused).
  sigc::signal<void()>& frontWanted() { return _frontWanted; }
  // Notifications of the chat are silenced because people notifications are off.
  bool _peopleQuiet(int64_t chatId) const;

  // ---- Profiles, blocks, contacts and people, the saved summary and avatars (app/state/people/) -------

  PeopleState& people() { return *_peopleState; }
  // The server rebuilt a person chat ("chat_reload"): its stored copy is wiped and an opened chat
  // loaded again from the server, an unopened one's window forgotten, then that origin's chat list
  // read again. Never fails.
  async::Task<void> _reloadPersonChat(int64_t chatId, std::string origin);
  // The chat list of `only` (every origin when none) read again; a failure leaves the rows as they
  // were for the next refresh.
  async::Task<void> _refreshChatsQuietly(std::optional<std::string> only = std::nullopt);

  // ---- Deleting messages (app_state_delete.cc) ----

  static constexpr Millis kSavedDeleteWatch{30000};

  // The chat's home server has its live connection: deleting and clearing need it.
  bool _homeLive(int64_t chat) const;
  // Deletes the selection for the user only or, in a person chat, for both sides. Staged messages are
  // dropped here; sent ones are asked of the chat's home server. Every failure ends in an outcome.
  async::Task<DeleteOutcome> deleteMessages(int64_t chat, std::vector<ChatMessage> messages, bool forBoth);
  // The text telling why the selection cannot be deleted; none when it can.
  std::optional<std::string> deleteBlockedReason(int64_t chat, const std::vector<ChatMessage>& messages) const;
  bool canDeleteMessage(int64_t chat, const ChatMessage& message) const;
  // Takes the staged messages of a selection out of the sending side (voice outbox or text sends),
  // with the screens' notifications held back meanwhile.
  void _discardStagedOf(const std::vector<ChatMessage>& messages);
  // The latest local deletion or clearing; deletionsSeen() is told each one as it happens.
  const std::optional<DeletedMessages>& deletions() const { return _deletes.deletions; }
  sigc::signal<void(const DeletedMessages&)>& deletionsSeen() { return _deletionsSeen; }
  // Removes the messages here: `src` is the origin that reported them, none for this device's own
  // requests. Notifies.
  void _applyDeleted(int64_t chat, const std::vector<int64_t>& ids, std::optional<std::string> src = std::nullopt);
  // One deletion in a chat other than saved messages; does not notify.
  void _deleteMessage(int64_t chat, int64_t id, const std::optional<std::string>& src);
  // The "message_deleted" frame of `origin`; `unread` only for a fresh frame that carried one. A
  // message this device is deleting is left to its request, so it is applied once.
  void _sawMessageDeleted(int64_t chat, int64_t id, const std::string& origin, std::optional<int64_t> unread = std::nullopt);

  // ---- Clearing histories and removing chats (app_state_clear.cc) ----

  // Clears everything up to the newest message known here; the server may do it later ("chat_cleared"
  // frame). Every failure ends in an outcome.
  async::Task<DeleteOutcome> clearHistory(int64_t chat, bool forBoth);
  // Chats whose clearing the server accepted to do later: their screen shows "Đang xoá lịch sử…".
  const std::set<int64_t>& clearPending() const { return _deletes.clearPending; }
  // 0 when the chat was never cleared here.
  int64_t clearedUpTo(int64_t chat) const;
  // Removes the chat's messages up to `upTo` everywhere on the device; `clearedAt` (now when none)
  // becomes the row's cleared date. Notifies.
  void _clearChatLocal(int64_t chat, int64_t upTo, std::optional<Instant> clearedAt = std::nullopt);
  // The "chat_cleared" frame; `unread` only for a fresh frame that carried one.
  void _sawChatCleared(int64_t chat, int64_t upTo, std::optional<int64_t> unread = std::nullopt);
  // The user deleted one of their bots: everything of its chat goes from this device.
  void botDeleted(int64_t chat);

  // ---- Chat homes and routing (app_state_origins.cc) ------------------------------------------------

  // The chat's home origin: "" for the home server, which also serves the saved-messages chat and a
  // chat whose recorded origin the server list does not hold.
  std::string homeOf(int64_t chat) const;
  // The client of the chat's home origin.
  Api& apiFor(int64_t chat) override { return _apiOf(homeOf(chat)); }
  bool isSaved(int64_t chat) const { return _session.user && _session.user->id == chat; }
  // Runs `request` on the client of the chat's home and answers its value with the origin that
  // served it. A 421 that names a known server moves the chat there and runs the request there
  // once; when a further server says the chat has left it (a 421 naming a server the list does not
  // hold, or 404 "bot_not_here") the chat goes back to the home server, once. Every other failure,
  // and a failure of the second try, reaches the caller. Defined in app_state_internal.h.
  template <class T>
  async::Task<std::pair<T, std::string>> routedAt(int64_t chat, std::function<async::Task<T>(Api&)> request);

  // ---- Account switch and in-app alerts (app/state/alerts/) ------------------------------------------

  bool readReceiptsOn() const { return _chats.readReceiptsOn; }
  AlertsState& alerts() { return *_alertsState; }

  // ---- Chat folders (app/state/folders/) ------------------------------------------------------------

  FoldersState& folderState() { return *_foldersState; }
  const FoldersState& folderState() const { return *_foldersState; }
  // Marks the chat read up to its row's last message; a refusal goes to errors() (app_state_read_all.cc).
  async::Task<void> readAll(int64_t chatId);

  // ---- Drafts and local preference merges (app_state_drafts.cc) ---------------------------------------

  // The chat's draft, "" when none.
  std::string draftFor(int64_t chatId) const;
  // Stores the draft (a blank one removes it) and uploads a person or bot chat's draft; true when the
  // server holds it. A group's draft stays on this device and gives false.
  async::Task<bool> saveDraft(int64_t chatId, std::string text, bool deferNotification = false);
  async::Task<bool> _saveDraft(int64_t chatId, std::string text, bool deferNotification = false);
  // Adds a reply typed in a notification, that could not be sent, to the chat's draft (once).
  async::Task<bool> _keepReply(int64_t chatId, std::string reply);
  // The preferences with the chat's draft set and every empty draft removed; drops the memos.
  Prefs _setDraft(int64_t chatId, const std::string& text);
  // The three-way join of a draft another device stored (`theirs`) with this device's owed text
  // (`mine`), which started from the server's `base`.
  static std::string _joinDraft(const std::string& theirs, std::string mine, const std::string& base);
  // Whether a locally stored voice setting survives the server's settings holding its key: the
  // voice's alias ("female" or "male", from `serverVoices`, else the built-in list) defaults to the
  // voice the server's settings name.
  static bool _namedOverAlias(std::string_view key, const Json& value, const UserSettings& settings,
                              const VoiceList* serverVoices);

  // ---- Search (app/state/search/) ------------------------------------------------------------------

  // The search entry points and the search runs.
  class SearchState& search() { return *_searchState; }

  // ---- Groups and bots (app/state/groups/) ------------------------------------------------------------

  GroupsState& groups() { return *_groupsState; }

  // ---- Typing indicators (app/state/typing/) ----------------------------------------------------------

  // Both ways: the user's activity, and the marks of people and bots. The bots' marks are no core
  // change: they are told to `typing().changes()`.
  TypingState& typing() { return *_typingState; }
  const TypingState& typing() const { return *_typingState; }

  // ---- Pins, plans and bot work (app/state/pins/) ---------------------------------------------------

  PinsState& pins() { return *_pinsState; }
  const PinsState& pins() const { return *_pinsState; }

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

  // ---- Live events (app/state/events/) and message merging (app_state_merge.cc) -----------------------

  // The live frames of every socket, the streams they feed and the desktop notifications of new
  // messages (app/state/events/).
  LiveEvents& events() { return *_liveEvents; }
  // Inserts or replaces a message in its chat's window (or keeps it out of a detached window), in
  // the device store when `src` names the origin that delivered it, and in the chat row. A message
  // deleted in this run never comes back; an edit older than the one held is ignored. Its callers
  // notify.
  void _upsert(const ChatMessage& message, bool isEdit = false, const std::optional<std::string>& src = std::nullopt);
  // A message the server accepted from this device: the chat is read up to it.
  void _sent(const ChatMessage& message, std::optional<std::string> src = std::nullopt);
  // Takes one message out of its window, the held-back messages and the chat row. Notifies.
  void _drop(const ChatMessage& message);
  // The server no longer has these files: every window shows them as gone.
  void markFilesGone(const std::vector<std::string>& fileIds);
  // The same for the chats `inChat` takes only (every chat when it is empty).
  void _markFilesGone(const std::vector<std::string>& fileIds, const std::function<bool(int64_t)>& inChat);
  // Told the files the server reported gone (a files_gone frame, a fetch answered 410), as the windows
  // mark them: the decoded pictures of those files are dropped.
  sigc::signal<void(const std::vector<std::string>&)>& filesGoneSeen() { return _filesGoneSeen; }

  // ---- Difference apply (app_state_difference.cc) ----------------------------------------------------

  // Merges one change set of `origin` into the rows, the loaded windows, the device store and the pin
  // bars, touching only chats the origin owns (differenceOwns). The origin's keeper waits for it before
  // it moves its mark, and `difference` must live until it ends. Ends early, keeping what it applied,
  // when the session moved; fails when the reload of an open too-long chat fails.
  async::Task<void> _applyDifference(std::string origin, const Difference& difference);
  // The saved messages of a change set, for the device store: only from the home server, for a
  // signed-in account, with a real store.
  void _storeSaved(const std::string& origin, const std::optional<SavedDiff>& saved);

  // ---- Synced preferences and owed drafts (app_state_prefs.cc) ------------------------------------

  static constexpr Millis kOwedSendLimit{5000};
  static constexpr const char* kVoiceSettingsKey = "plimochat.voice_settings";
  // The account's settings in effect: the server's, with the voice settings kept here laid over
  // those the server does not hold.
  UserSettings settings() const;
  ChatPref chatPref(int64_t chatId) const { return _prefs.prefs.chatPref(chatId); }
  // Loads the preferences from the home server, one load at a time: with `share` a load in flight is
  // joined, else the new one runs after it. Never fails; a failure lays the owed drafts over the
  // drafts shown.
  async::Task<void> loadPrefs(bool share = false);
  // Completes when the preference load in flight, if any, has ended; starts none.
  async::Task<void> prefsLoadEnded();  // test seam: fixtures wait for the sign-in's load
  // The server's answer merged with the owed drafts (three-way) and the group drafts of this device.
  // Owed drafts the server already holds are dropped, and the file is kept.
  Prefs _withOwed(const Prefs& answer);
  // Queues a write of the signed-in account's entry of the unsent-draft file; the entry is fixed now.
  void _keepOwed(bool erase = false);
  // Uploads the owed drafts again (after a preference load when `ask` is set or none landed yet). The
  // wait ends after kOwedSendLimit at the latest; the uploads go on.
  async::Task<void> _sendOwed(bool ask = false, bool share = false);
  // Fills the owed drafts and the group drafts from the unsent-draft file.
  async::Task<void> _loadOwed();
  // The home socket came up: owed drafts are sent, else the preferences loaded when due (on every
  // return but a first one that finds them loaded). Answers whether they were due.
  bool _homeOnline();
  // Reopens a chat from its server; a failure leaves the chat to its own retry.
  async::Task<void> _openQuietly(int64_t chat);
  // A draft upload queued behind the previous one; true when the server took it.
  async::Task<bool> _upload(int64_t chatId, std::string text, std::string base);
  void _draftLanded(int64_t chatId, const std::string& text);
  void _draftFailed(int64_t chatId, const std::string& base, std::exception_ptr error);
  const std::vector<std::pair<int64_t, app_state::OwedDraft>>& owedDrafts() const { return _synced.owed; }
  // Another device's "draft" frame joins an owed entry through these (the file is the caller's to
  // keep); a chat keeps its place in the order.
  void _setOwed(int64_t chatId, app_state::OwedDraft draft);
  bool _dropOwed(int64_t chatId);
  // The writes of the unsent-draft file queued so far have ended.
  async::Task<void> owedKept();

  // ---- Theme and wallpaper choices (app/state/theme/) ---------------------------------------------

  ThemeSync& themeSync() { return *_themeSync; }
  const ThemeSync& themeSync() const { return *_themeSync; }

  // ---- Account and preference writes (app_state_writes.cc) ---------------------------------------

  // Settings failures go to errors() and change nothing; other failures reach the caller.
  async::Task<void> saveSettings(Json changes);
  // A voice setting the server does not know is kept on this device instead; a voice the server
  // refuses is saved as its gender alias and kept here.
  async::Task<void> saveVoiceSettings(Json changes);
  async::Task<void> _saveVoiceSettings(Json changes);
  // Handles a refused voice by saving its alias; false when the refusal was not about the voice.
  async::Task<bool> _savedAsAlias(Json changes, ApiException error, int64_t account);
  // Fills the voice settings kept here from the device store (entries set meanwhile win).
  async::Task<void> _loadVoiceLocal();
  // Drops the voice settings kept here that the server's settings now hold.
  void _pruneVoiceLocal(const UserSettings& server);
  // A new account takes the device's language.
  async::Task<void> startInDeviceLanguage();
  // The server's about text, shown once the same account is still signed in. Failures reach the
  // caller.
  async::Task<void> saveAbout(std::string text);
  // Turning read receipts off clears the group read marks at once; turning them on again reloads
  // the chat list where the account has group files. Failures reach the caller.
  async::Task<Privacy> putPrivacy(Json changes);
  // The group's new invite link goes into its profile; the old one stops working at once.
  async::Task<void> rotateInvite(int64_t groupId);
  // Shows `pref` at once and saves `changes` ({"pinned": ...} or {"mute": ...}); undone on refusal.
  async::Task<void> _savePref(int64_t chatId, Json changes, ChatPref pref);

  // ---- Sending texts, inline buttons, forwards, saves, edits and link pictures (app/state/outbox/) ----
  Outbox& outbox() { return *_outbox; }

  // ---- Share links (app_state_search_side.cc) ----
  // The share-link state of the signed-in account, made on first use; it lives as long as the state.
  class ShareLinksState& shares();
  // Hands a "share_links_changed" or "share_alert" frame to it, making it first when needed.
  void _onShareFrame(const Json& frame);

  // ---- Sending files (app/state/files/) ----
  FileOutbox& fileOutbox() { return *_fileOutbox; }
  const FileOutbox& fileOutbox() const { return *_fileOutbox; }

  // ---- One-to-one calls and group call rooms (app/state/calls/) ----
  CallsState& calls() { return *_callsState; }
  const CallsState& calls() const { return *_callsState; }
  // The longest an exit waits for the calls' end (CallsState::endCallsBeforeExit), should their own
  // bounds not answer.
  static constexpr Millis kCallsExitLimit{3000};
  // The longest an exit waits for the storage deletes the user confirmed (app_state_exit.cc).
  static constexpr Millis kStorageDeletesExitLimit{5000};
  // The longest an exit waits for the takes of record bars on their way to the voice outbox, which
  // keeps them from then on (VoiceOutbox::voiceTakesHandedOver).
  static constexpr Millis kVoiceTakesExitLimit{3000};
  static constexpr Millis kExitLimit = std::max({kStorageDeletesExitLimit, kCallsExitLimit, kVoiceTakesExitLimit});
  // What every road out of the process waits for first (the window's quit, the tray's, an installed
  // update): the storage deletes still in their undo time are sent and their answers awaited (at
  // most kStorageDeletesExitLimit: the user was told they are done), and live calls end as
  // endCallsBeforeExit() (at most kCallsExitLimit), and the takes on their way to the voice outbox
  // reach it (at most kVoiceTakesExitLimit), all at once. Nothing when none is under way.
  std::optional<async::Deferred<void>> beforeExit();
  // Settles once no take of a record bar is on its way to the voice outbox; nothing when none is.
  std::optional<async::Deferred<void>> voiceTakesHandedOver();

  // ---- Voice playback, chat videos, speech voices, barge-in and transcripts (app/state/voice/) ----
  VoiceState& playback() { return *_voiceState; }
  const VoiceState& playback() const { return *_voiceState; }

  // ---- Voice chat with bots (app/state/voice_chat/) ----
  VoiceChatState& voiceChats() { return *_voiceChatState; }
  const VoiceChatState& voiceChats() const { return *_voiceChatState; }

  // Messages of the chat were deleted or cleared: the player stops on one, a correction open on one
  // closes ("Tin đã bị xoá."), and transcripts still being made for them are off.
  void _dropInUse(int64_t chatId, const std::set<int64_t>& messageIds);

  // ---- Voice recording, voice message sending and their retries (app/state/voice_send/) ----
  VoiceOutbox& voiceOutbox() { return *_voiceOutbox; }
  const VoiceOutbox& voiceOutbox() const { return *_voiceOutbox; }


  // ---- Device store keys ---------------------------------------------------------------------------

  std::string signedInKey() const;
  std::string serversKey() const;
  std::string cacheSessionKey() const;
  std::string languageKey() const;

 private:
  // ---- Session (app_state_session.cc) ----------------------------------------------------------------

  // The services' side of the state (StateLife, ChatRouting).
  async::TaskGroup& tasks() override { return _tasks; }
  void owe(AreaNotifier& area) override;
  void changed(AreaNotifier& area) override;
  // Tells the owed areas and then the whole state's listeners.
  void _tellListeners();
  async::Task<std::string> routed(int64_t chat, std::function<async::Task<void>(Api&)> request) override;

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

  // ---- Connection health (app/state/health/) ----
  class HealthSide;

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

  // ---- Device copies of the chats (app_state_cache.cc) ----------------------------------------------

  // Writes what piled up: to the device message store once it exists, else the JSON snapshot.
  void _flushStore();
  ChatCacheData _snapshot(int64_t userId) const;
  // Writes the session record when the home origin has a session token.
  async::Task<void> _keepCacheSession(Account account);
  // Appends `step` to the chain of cache writes; the result completes when the link has ended.
  async::Task<void> _chainCacheWrite(std::function<async::Task<void>()> step);

  // ---- History windows (app/state/history/) ----------------------------------------------------------

  friend struct testing::HistoryAccess;
  class HistoryBridge;

  // ---- Device message store (app_state_store.cc) ----------------------------------------------------

  void _bindDeviceStore();
  // The store is open and the state not disposed (whether or not the server switched it off).
  bool _storeOn();
  // The start's store path: true when the chats were restored from the store (the caller goes on with
  // the session check), false when the JSON cache must be tried.
  async::Task<bool> _bootFromDeviceStore(uint64_t generation, const std::string& token,
                                         std::optional<int64_t> recordUser, std::optional<Json> record);
  bool _bootFromStore(StoreBoot boot, int64_t accountId, const std::optional<Json>& record);
  // The newest windows of the restored chats the start left for after the list shows, by chat and home.
  async::Task<void> _readLaterWindows(uint64_t g, std::vector<std::pair<int64_t, std::string>> chats);
  // Opens the store once per session for the entered account.
  async::Task<void> _openStore();
  void _storeOpened();
  async::Task<void> _applyStoreLimit();
  async::Task<void> _dropStore();
  // The flush's store half: true when the store took the batch (or is opening and keeps it).
  bool _sendStoreBatch();
  void _bindStore(const Account& account);
  async::Task<void> _checkpointStore();
  void _storeDiskFull(bool full);
  // The store stopped by itself (its writes kept failing, or its worker ended): the JSON chat cache
  // carries the session from here on, and the user is told once.
  void _storeStopped();
  // The one notice per session that new messages are not being kept in the store.
  void _tellStoreStopped();
  // The store was made anew, empty: nothing recorded of it holds, and every origin is reloaded from
  // its server, whose lists and pages fill the store again.
  void _storeRebuilt();
  // What a sign-out forgets, and what the disposal stops.
  void _forgetStore();
  void _stopStoreAreas();

  // ---- Update check and quick sign-in (app_state_session.cc) -----------------------------------------

  // What the update and quick sign-in services reach of the state (their UpdateLinks, QuickLinks).
  class UpdateSide;
  class QuickSide;

  // ---- Storage summary, chat files and the device cache (app/state/storage/) ---------------------------

  // The storage service's side of the state (storage_links_of_state.cc).
  class StorageSide;
  std::unique_ptr<StorageLinks> _storageSide();

  // ---- Chat rows and read state (app_state_chats.cc) ------------------------------------------------

  // Whether a message may go to the device store: the server has it, and it is neither deleted nor
  // vanishing here.
  bool _keptForStore(const ChatMessage& message) const;
  // `last` when it may be stored, else the newest storable message of the chat's window.
  std::optional<ChatMessage> _storableLast(int64_t chatId, const std::optional<ChatMessage>& last) const;
  // The chat's read state as the state's maps hold it (0 where a map has none), for either device copy.
  ReadState _storedReads(int64_t chatId) const;
  const ChatSummary* _rowOf(int64_t chatId) const;
  // The sign-out's part: rows, marks, the chat map (with the person set), the sections, blocks and
  // the saved summary forgotten.
  void _forgetChats();
  sigc::signal<void(int64_t)> _unreadShown;

  // ---- Chat order and people (app/state/people/) --------------------------------------------------------

  // The folder's chats when such a folder exists.
  const ChatFolder* _folder(std::optional<int64_t> folderId) const;
  // The local hour and minute of the state's clock.
  std::pair<int, int> _localHourMinute() const;
  app_state::OrderArea _order;
  // The people and groups services' reach into the chat map and the rows, and the people's own
  // (app_state_people_links.h).
  template <class Links>
  class ChatMapSide;
  class PeopleSide;
  sigc::signal<void(int64_t)> _openRequests;
  sigc::signal<void()> _frontWanted;

  // ---- Deleting messages and clearing (app_state_delete.cc, app_state_clear.cc) ----

  // The server's refusal behind `error`; none for any other failure.
  static std::optional<ApiException> _apiFailure(const std::exception_ptr& error);
  // A failed delete or clear request that is neither 403 "not_allowed" nor a 404 without a code:
  // rate limited for 429, else failed with the server's text (the connection text without one).
  static DeleteOutcome _failureOutcome(const std::optional<ApiException>& failure);
  // Every reply to `ids` in the chat's window now quotes a deleted message.
  void _markRepliesDeleted(int64_t chat, const std::function<bool(int64_t)>& gone);
  // Tells the store recorder that a message went: under `src`, else under "" for the saved chat and
  // the chat's stored home for others; nothing for a chat the store does not hold.
  void _storeDelete(int64_t chat, int64_t messageId, const std::optional<std::string>& src);
  // The saved chat's part of _applyDeleted.
  void _applySavedDeleted(const std::vector<int64_t>& ids);
  // Takes away the chat's desktop notification when it tells one of the deleted `ids`, and drops a
  // notification of one of them not handed on yet.
  void _dropGoneNotes(int64_t chat, const std::set<int64_t>& ids);
  void _watchSavedDeletions();
  // Stops the saved-chat watch when nothing awaits its echo any more.
  void _settleSavedWatch();
  app_state::DeleteArea _deletes;
  sigc::signal<void(const DeletedMessages&)> _deletionsSeen;
  sigc::signal<void(const std::vector<std::string>&)> _filesGoneSeen;

  // ---- Chat homes and routing (app_state_origins.cc) ------------------------------------------------

  void _setHome(int64_t chat, const std::string& origin);
  // A known server, in its accepted form, that a 421 answer names as the chat's home; none when
  // the answer is no 421 or names no server the list holds.
  std::optional<std::string> _movedTo(const ApiException& error) const;
  // The chat's further server says it left it: a 421 naming no known server, or 404 "bot_not_here".
  bool _leftFor(const ApiException& error) const;
  bool _knownServer(const std::string& origin) const;

  // ---- Account switch and in-app alerts (app/state/alerts/) ------------------------------------------

  // The alerts' reach into the session and the preferences (app_state_people_links.h).
  class AlertsSide;

  // ---- Sign-out (app_state_session.cc) ---------------------------------------------------------------

  // Starts the clean-up of the account's voice after the one of an earlier sign-out, the whole
  // wait limited to kVoiceCleanupLimit; its end never fails.
  async::Deferred<void> _startVoiceCleanup();
  async::Task<void> _forgetVoice();

  // ---- Chat folders (app/state/folders/) ------------------------------------------------------------

  // What the folders reach of the sections, the chat rows and the preferences (app_state_folder_links.h).
  class FolderLinks;
  std::unique_ptr<FolderLinks> _folderLinks;
  std::unique_ptr<FoldersState> _foldersState;

  // ---- Drafts (app_state_drafts.cc) --------------------------------------------------------------------

  app_state::DraftsArea _drafts;

  // ---- Search and share links (app/state/search/, app_state_search_side.cc) --------------------------

  // What the search and the share-link state reach of the rest of the state.
  class SearchSide;
  // Made once with the state: the side above and the search on it.
  void _startSearch();
  // Before the search and the share-link state, which lean on it.
  std::unique_ptr<SearchSide, void (*)(SearchSide*)> _searchSide{nullptr, nullptr};
  std::unique_ptr<SearchState> _searchState;

  // ---- Groups and typing (app/state/groups/, app/state/typing/) --------------------------------------

  // The groups service's reach into the chat rows (app_state_people_links.h), and the service.
  class GroupsSide;
  std::unique_ptr<GroupsSide> _groupsSide;
  std::unique_ptr<GroupsState> _groupsState;
  // The typing service's reach into the state (the home socket), and the service.
  struct TypingHooks;
  std::unique_ptr<TypingHooks> _typingHooks;
  std::unique_ptr<TypingState> _typingState;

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
  // Owes `origin` that full reload: the retry job of its sync keeper, run at the keeper's next pass.
  void _owedReload(const std::string& origin);
  // At entry: the list now, and again when the server list that arrives differs from the one known.
  async::Task<void> _refreshAtEntry(std::vector<std::string> knownServers, std::map<int64_t, std::string> windows);
  // An origin's socket changed state: after an outage of more than kLongOutage, or when `listDue`, the
  // origin's list is reloaded ("" reloads the home server's).
  void _noteSocketState(const std::string& origin, bool connected, bool listDue = false);
  // The sign-out's part: the numbers move past every refresh still in flight.
  void _forgetRefresh();
  // Reads the chat list again soon (of one origin, or of all for none) for a caller that only needs
  // it read once more after now: one such refresh runs at a time per scope, and asks made while it
  // runs cost one more run after it.
  void _refreshSoon(std::optional<std::string> only);
  async::Task<void> _refreshSoonRun(std::optional<std::string> only, uint64_t generation);

  // ---- Live events (app/state/events/) ----

  class LiveEventsSide;
  // Another device's "draft" frame, handed over by the dispatch (app_state_drafts.cc).
  void _onDraftFrame(const Json& frame);

  // ---- Difference apply (app_state_difference.cc) ----------------------------------------------------

  friend struct testing::DifferenceAccess;
  // The change clock when each origin's keeper asked for its difference (written by the fetch): a chat
  // edited here after that is newer here than the answer.
  std::map<std::string, int64_t> _differenceBase;
  bool _newerHere(const std::string& origin, int64_t chat) const;
  // Step one of the apply for one row; true when the row's cleared history is this device's own
  // clearing, which the caller finishes once every row is in.
  bool _applyDifferenceRow(const std::string& origin, const ChatSummary& row);
  void _applyDifferenceMessage(const std::string& origin, const ChatMessage& message);

  // ---- Synced preferences (app_state_prefs.cc) ------------------------------------------------------

  async::Task<void> _loadPrefsAfter(std::optional<async::Deferred<void>> previous, async::Deferred<void> done,
                                    uint64_t serial);
  async::Task<void> _loadPrefs();
  async::Task<void> _sendOwedJob(uint64_t generation, bool ask, bool share);
  // With `carry`, the file's chats that `entry` lacks stay: this run has not read them yet.
  async::Task<void> _keepOwedStep(async::Deferred<void> previous, std::string account, Json entry, bool carry,
                                  async::Deferred<void> done);
  // A successful preference write's answer: merged with the owed drafts and shown, the owed drafts
  // sent; with `loaded` the preferences count as loaded.
  void _tookPrefs(const Prefs& answer, bool loaded);
  // Whether a voice setting kept here is laid over the server's settings (a voice's alias is looked up
  // in the server's voice list, else the built-in one).
  bool _voiceOverrides(const std::string& key, const Json& value, const UserSettings& server) const;
  void _keepVoiceLocal(std::string key, Json value);
  void _writeVoiceLocal();
  UnsentDraftStore& _draftFile();
  // At sign-out: owed drafts, the load in flight and the pending choices forgotten in memory
  // (their files stay for the next sign-in); the counters are kept.
  void _forgetPrefsSync();
  app_state::SyncedPrefsArea _synced;

  // ---- Preference frames (app_state_prefs.cc) ----

  // A "prefs" frame of the home server: another device's change, or the echo of a write of this one.
  void _onPrefsFrame(const Json& frame);

  // ---- Sending texts (app/state/outbox/) ----

  using SendPtr = std::shared_ptr<app_state::PendingSend>;
  class OutboxSide;

  // ---- Sending files (app/state/files/) ----
  // What the file sends reach of the state (file_links_of_state.cc).
  class FileSide;
  std::unique_ptr<FileOutboxLinks> _fileSide();

  // ---- One-to-one calls and group call rooms (app/state/calls/) ----
  // What the call side reaches of the rest of the state (app_state_calls_links.h).
  class CallsSide;

  // ---- Voice playback (app/state/voice/) ----
  // What the playback service reaches of the rest of the state (app_state_voice_links.h).
  class VoiceSide;
  // Ends the player, the device choice and the sound output count with the state.
  void _disposeVoice();

  friend class VoiceChatStateLinks;

  // ---- Voice chat with bots (app/state/voice_chat/) ----
  // What the voice chat service reaches of the rest of the state (app_state_voice_links.h).
  class VoiceChatsSide;

  // ---- Members, in dependency order ----------------------------------------------------------------

  AppEnvironment& _environment;
  app_state::SessionArea _session;
  app_state::ServersArea _servers;
  app_state::PrefsArea _prefs;
  std::unique_ptr<RememberedState> _rememberedState;
  app_state::ChatsArea _chats;
  app_state::NotifyArea _notify;
  app_state::CacheArea _cache;
  // The history windows (app/state/history/). They reach the pins service and the store below only
  // while running steps, which end before any member goes; going, they touch neither.
  std::unique_ptr<HistoryBridge> _historyBridge;
  std::unique_ptr<HistoryState> _historyState;
  AreaNotifier _coreChanges;
  std::map<MemoKey, std::any> _memos;
  std::map<std::type_index, std::shared_ptr<void>> _attached;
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
  // The connection health and its side of the state (app/state/health/).
  std::unique_ptr<HealthSide> _healthSide;
  std::unique_ptr<ConnectionHealth> _health;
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

  std::unique_ptr<AlertsSide> _alertsSide;
  std::unique_ptr<AlertsState> _alertsState;

  app_state::StoreArea _storeArea;
  std::unique_ptr<UpdateSide> _updateSide;
  // The storage service and its side of the state, which it leans on (app/state/storage/).
  std::unique_ptr<StorageLinks> _storageLinks;
  std::unique_ptr<StorageState> _storageState;
  std::unique_ptr<QuickSide> _quickSide;
  std::function<std::unique_ptr<DeviceStore>()> _storeFactory;
  // The update check and quick sign-in (app/state/update/, app/state/quick/).
  std::unique_ptr<UpdateState> _updateState;
  std::unique_ptr<QuickState> _quickState;
  std::vector<sigc::connection> _storeListeners;
  // Pins, plans and bot work (app/state/pins/).
  std::unique_ptr<PinsState> _pinsState;

  app_state::RefreshArea _refresh;

  // The theme and wallpaper choices and their side of the state (app/state/theme/).
  class ThemeSide;
  std::unique_ptr<ThemeSide> _themeSide;
  std::unique_ptr<ThemeSync> _themeSync;
  // Push, consents and the settings page, and their side of the state (app/state/prefs/).
  class PrefsSide;
  std::unique_ptr<PrefsSide> _prefsSide;
  std::unique_ptr<PrefsState> _prefsState;
  // The unsent-draft file, made on first use in the configuration folder.
  std::unique_ptr<UnsentDraftStore> _unsentDrafts;
  // Blocks, contacts, person profiles, the saved summary's loads and the avatars (app/state/people/).
  std::unique_ptr<PeopleSide> _peopleSide;
  std::unique_ptr<PeopleState> _peopleState;

  // The sends in flight and the state's side of them (app/state/outbox/): their policies' tries use
  // the clients above, so they go before them.
  std::unique_ptr<OutboxSide> _outboxSide;
  std::unique_ptr<Outbox> _outbox;

  // The share-link state (app_state_share_links.cc); made on first use, gone before the clients.
  std::unique_ptr<class ShareLinksState, void (*)(ShareLinksState*)> _shares{nullptr, nullptr};

  // File sends in flight and their uploaders (app/state/files/); the uploaders use the clients.
  std::unique_ptr<FileOutboxLinks> _fileLinks;
  std::unique_ptr<FileOutbox> _fileOutbox;

  // The voice player, the device choice and the sound output count (app/state/voice/): after the
  // clients, before the recording session and the call side, which lean on the device choice.
  std::unique_ptr<VoiceSide> _voiceSide;
  std::unique_ptr<VoiceState> _voiceState;

  // The recording session, its clip folder and the voice queue (app/state/voice_send/): after the
  // device choice and the player, so the session (and its device watch) goes first; before the voice
  // chat, whose microphone writes in the clip folder.
  class VoiceOutboxSide;
  std::unique_ptr<VoiceOutboxSide> _voiceOutboxSide;
  std::unique_ptr<VoiceOutbox> _voiceOutbox;
  // The voice chat with a bot (app/state/voice_chat/): it goes before the clip folder and the player.
  std::unique_ptr<VoiceChatsSide> _voiceChatsSide;
  std::unique_ptr<VoiceChatState> _voiceChatState;

  // ---- One-to-one calls and group call rooms (app/state/calls/) ----
  // The call devices lean on the audio devices: declared after them, the call side goes first.
  std::unique_ptr<CallsSide> _callsSide;
  std::unique_ptr<CallsState> _callsState;

  // The live event dispatch and its side of the state (app/state/events/): it hands the frames to
  // every service above, so it comes after them all.
  std::unique_ptr<LiveEventsSide> _liveEventsSide;
  std::unique_ptr<LiveEvents> _liveEvents;

  // Declared last: destroyed first, so no running step outlives a service it uses.
  async::TaskGroup _tasks{"state"};
};

}  // namespace plimo
