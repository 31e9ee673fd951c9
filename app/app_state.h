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
#include <variant>
#include <vector>

#include <sigc++/connection.h>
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
#include "app/net/downloads.h"
#include "app/net/remembered_book.h"
#include "app/prefs.h"
#include "app/saved_info.h"
#include "app/server_sync.h"
#include "app/store/device_store.h"
#include "app/self_update.h"
#include "app/store/store_recorder.h"
#include "app/voice_list.h"

namespace plimo {

class AppEnvironment;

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
};

// The update check (app_state_update.cc): what the server announced and the installer fetched for it.
struct UpdateArea {
  std::string latestVersion;
  std::string updateUrl;
  int64_t updateSize = 0;
  std::string updateNotes;
  // The downloaded installer and the version it installs; both empty until a download succeeded.
  std::string updateFile;
  std::string fileVersion;
  std::string fetchingVersion;
  std::optional<double> progress;
  bool installing = false;
};

// The account's server storage (app_state_storage.cc).
struct StorageArea {
  std::optional<Json> summary;
  // Moved at every sign-out: a summary asked for before it is dropped.
  uint64_t generation = 0;
  // The client each running storage download of a file id must use; only while it runs.
  std::map<std::string, Api*> downloadApis;
};

// Quick sign-in (app_state_quick.cc). This device has no key hardware: everything stays off.
struct QuickArea {
  bool passwordNeeded = false;
};

}  // namespace app_state

class AppState : public async::ChangeNotifier {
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
    std::function<std::unique_ptr<DeviceStore>()> deviceStore;
    // Default: the desktop's own downloader and installer (app/self_update.h).
    std::unique_ptr<SelfUpdate> selfUpdate;
  };

  // Time limits of the steps that must not hold up the start or a sign-in.
  static constexpr Millis kSyncRequestLimit{20000};
  static constexpr Millis kDeviceStoreLimit{3000};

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
  struct StorePageArgs {
    int64_t chat = 0;
    std::string origin;
    PageKind kind = PageKind::newest;
    int64_t stamp = 0;
    uint64_t generation = 0;
    std::vector<ChatMessage> messages;
    bool hasNewer = false;
    bool hasOlder = false;
    std::optional<int64_t> after;
    std::optional<int64_t> before;
    bool confirms = false;
    std::optional<ChatSummary> summary;
    bool usedNow = false;
  };
  void storePage(const StorePageArgs& page);
  // Whether a history read from `origin` may be trusted to go on with the live events.
  bool liveMark(const std::string& origin);
  // A read of the stored history of `chat` under its stored home; none when the store is not on,
  // does not hold the chat, failed, or the session moved meanwhile.
  async::Task<std::optional<StoreWindow>> readStore(
      int64_t chat, std::function<async::Task<std::optional<StoreWindow>>(std::string home)> read);
  std::vector<ChatMessage> fromStore(int64_t chat, const StoreWindow& window) const;
  void storeDelete(int64_t chat, int64_t messageId, std::optional<std::string> origin = std::nullopt);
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

  // ---- Update check (app_state_update.cc) ------------------------------------------------------------

  static constexpr Millis kUpdatePeriod{300000};
  // Asks the home server for the current desktop build; never fails. A newer build's installer is
  // fetched in the background when this installation can update itself.
  async::Task<void> checkForUpdate();
  bool updateAvailable() const;
  // The running version without its build number.
  static std::string releaseName();
  const std::string& latestVersion() const { return _update.latestVersion; }
  const std::string& updateUrl() const { return _update.updateUrl; }
  int64_t updateSize() const { return _update.updateSize; }
  const std::string& updateNotes() const { return _update.updateNotes; }
  // The downloaded installer of latestVersion(); "" until one is there.
  const std::string& updateFile() const { return _update.updateFile; }
  std::optional<double> updateProgress() const { return _update.progress; }
  bool updateInstalling() const { return _update.installing; }
  // Installs the downloaded build and quits, or opens the download address when none was fetched.
  // An installation failure is passed on.
  async::Task<void> applyUpdate();

  // ---- Storage summary and chat files (app_state_storage.cc) ------------------------------------------

  static constexpr Millis kStoragePeriod{600000};
  // The account's storage summary (the answer object of the summary request); none until loaded.
  const std::optional<Json>& storageSummary() const { return _storageArea.summary; }
  // Never fails; an answer that arrives after a sign-out is dropped.
  async::Task<void> loadStorage();
  void startStoragePolling();
  // The client that serves `origin` ("" or the home origin: the home client; a known server: its
  // client). An origin nobody listed fails with ApiException 404 "Không kết nối được máy chủ.".
  Api& storageClient(const std::string& origin);
  // The address of a chat file on the server that homes its chat, and the headers that fetch it: the
  // session token for the home server, that origin's ticket for another; never one for the other.
  std::string fileUrl(int64_t chatId, const std::string& fileId, bool thumb = false);
  HeaderList imageHeaders(int64_t chatId);
  // The file's shareable address: the plain address on the home server, one asked of a further origin.
  async::Task<std::string> fileLink(int64_t chatId, std::string fileId);
  // The download manager of chat files, in the application's private cache folder; made on first use.
  Downloads& downloads();
  // A file the storage browser lists on `origin`, fetched through that server's client instead of the
  // client of the file's chat; the downloaded file's path. Fails as storageClient() does for an origin
  // nobody listed, else as the download does.
  async::Task<std::filesystem::path> fetchStorageFile(ChatFile file, std::string origin);
  // A link picture is fetched through the home server, never from the link's own host.
  std::pair<HeaderList, std::string> linkImage(const std::string& url);

  // ---- Quick sign-in (app_state_quick.cc) --------------------------------------------------------------

  // No face or fingerprint hardware is used on this platform: every label is empty, nothing offered.
  enum class QuickKind { none, face, fingerprint };
  QuickKind quickKind() const { return QuickKind::none; }
  std::string quickLabel() const;
  bool quickSwitchShown() const;
  bool offerQuick() const;
  bool quickOn() const;
  // The card the sign-in screen signs in with on opening; none here.
  std::optional<RememberedAccount> takeAutoQuick();
  // False without a request.
  async::Task<bool> enableQuick(std::optional<std::string> password);
  async::Task<void> disableQuick();
  bool quickPasswordNeeded() const { return _quick.passwordNeeded; }

  // ---- Speech voice fallback and bounded records (app_state_voice_fallback.cc) -----------------------

  // The refused voice-settings save of `accountId`, saved again with the voice's gender alias and the
  // exact voice kept on this device. False when the refusal is not about an unknown voice.
  async::Task<bool> savedAsAlias(Json settings, ApiException error, int64_t accountId, VoiceList voices);
  // "male" or "female" by the voice's gender ("female" for a voice the list does not know); none for
  // the aliases themselves.
  static std::optional<std::string> voiceAlias(const VoiceList& voices, const std::string& voice);

  // ---- Chat rows and read state (app_state_chats.cc) ------------------------------------------------

  // Replaces the rows (display order before pinning) and drops the memoised values.
  void setChats(std::vector<ChatSummary> rows);
  // The chat map; every profile of the state goes through it.
  app_state::ChatBots& bots();
  const app_state::ChatBots& bots() const { return _chats.bots; }
  // The saved-messages chat is addressed by the account's own id.
  bool isSaved(int64_t chatId) const { return _session.user && chatId == _session.user->id; }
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

  // ---- Device store keys ---------------------------------------------------------------------------

  std::string signedInKey() const;
  std::string serversKey() const;
  std::string cacheSessionKey() const;
  std::string languageKey() const;

 private:
  // ---- Session (app_state_session.cc) ----------------------------------------------------------------

  bool _current(uint64_t generation) const { return !_session.disposed && _session.generation == generation; }
  void _setUser(std::optional<Account> account);
  // The sign-out reset: clears every field of the account, moves the generation, notifies.
  async::Task<void> _forget();
  // Starts a sign-out or deletion at once and records it as the sign-out in progress.
  async::Task<void> _leave(std::function<async::Task<void>()> step);
  async::Task<void> _wipeChatCache();
  void _onUnauthorized();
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
  // The sign-out's part: every keeper and further client of the session retired (the next session
  // starts from unknown marks and fetches its own tickets).
  void _forgetOrigins();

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

  // ---- Device message store (app_state_store.cc) ----------------------------------------------------

  void _bindDeviceStore();
  // The start's store path: true when the chats were restored from the store (the caller goes on with
  // the session check), false when the JSON cache must be tried.
  async::Task<bool> _bootFromDeviceStore(uint64_t generation, const std::string& token,
                                         std::optional<int64_t> recordUser, std::optional<Json> record);
  bool _bootFromStore(StoreBoot boot, int64_t accountId, const std::optional<Json>& record);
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
  // What a sign-out forgets, and what the disposal stops.
  void _forgetStore();
  void _stopStoreAreas();

  // ---- Update check (app_state_update.cc) ------------------------------------------------------------

  void _startUpdateChecks();
  void _sawVersion(const std::string& version);
  async::Task<void> _fetchUpdate(std::string version, std::vector<std::string> urls, std::string sha256,
                                 std::string file);
  void _updateProgressed(double fraction);

  // ---- Storage summary and chat files (app_state_storage.cc) ------------------------------------------

  // The client of the server that homes `chatId`.
  Api& _clientOfChat(int64_t chatId);

  // ---- Chat rows and read state (app_state_chats.cc) ------------------------------------------------

  // Whether a message may go to the device copies: the server has it.
  static bool _keptForStore(const ChatMessage& message);
  // `last` when it may be stored, else the newest storable message of the chat's window.
  std::optional<ChatMessage> _storableLast(int64_t chatId, const std::optional<ChatMessage>& last) const;
  const ChatSummary* _rowOf(int64_t chatId) const;
  // The sign-out's part: rows, marks and the chat map (with the person set) forgotten.
  void _forgetChats();
  sigc::signal<void(int64_t)> _unreadShown;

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

  app_state::StoreArea _storeArea;
  app_state::UpdateArea _update;
  app_state::StorageArea _storageArea;
  app_state::QuickArea _quick;
  std::function<std::unique_ptr<DeviceStore>()> _storeFactory;
  std::unique_ptr<SelfUpdate> _selfUpdate;
  async::Timer _updateTimer;
  async::Timer _storageTimer;
  std::vector<sigc::connection> _storeListeners;
  std::unique_ptr<Downloads> _downloads;
  // Declared last: destroyed first, so no running step outlives a service it uses.
  async::TaskGroup _tasks{"state"};
};

}  // namespace plimo
