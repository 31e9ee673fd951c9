#pragma once

// The application state: the one change-notifying object that owns the services (the server
// clients, the live socket, the stores, the queues and the controllers) and that every screen is
// built with. Each area that became a service of its own lives in a folder of its own under
// app/state/ (history/, outbox/, voice/, people/, ...): the state makes it, hands it what it leans on
// and reaches it through its public face. What is still inside is implemented in app_state_<part>.cc
// (the session's life: boot, sign-in, exit and life cycle), each part's state in a small struct
// member.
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
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <typeindex>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include <sigc++/signal.h>

#include "app/api/api.h"
#include "app/async/abort.h"
#include "app/async/change_notifier.h"
#include "app/async/clock.h"
#include "app/async/deferred.h"
#include "app/async/task.h"
#include "app/async/task_group.h"
#include "app/controls/paced_loop.h"
#include "app/localstores/chat_cache.h"
#include "app/localstores/drafts_file.h"
#include "app/records/account.h"
#include "app/records/chat_message.h"
#include "app/records/chat_summary.h"
#include "app/records/saved_info.h"
#include "app/state/owned_step.h"
#include "app/state/update/self_update.h"
#include "app/state/state_life.h"
#include "app/state/chat_routing.h"
#include "app/state/unread_counts.h"
#include "app/store/device_store.h"

namespace plimo {

class AppEnvironment;

// The state of the areas still inside AppState (the session and the chats core), one small struct each.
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

struct NotifyArea {
  bool hold = false;
  // Areas whose change is told with the next notification, in the order first owed.
  std::vector<AreaNotifier*> owed;
};

}  // namespace app_state

// The services, each in the folder of its area under app/state/.
class AccountPrefs;      // account/: synced preferences, drafts and the account's writes
class AlertsState;       // alerts/: the state's side of push alerts and in-app banners
class CallsState;        // calls/: one-to-one calls and group call rooms
class ChatsState;        // chats/: the chat rows, read state, homes, windows and the message merge
class ChatListRefresh;   // refresh/: the chat-list refresh
class ConnectionHealth;  // health/: the "reconnecting" indicator and the sockets' grace
class DeletesState;      // deletes/: deleting messages and clearing histories
class DeviceCopies;      // copies/: the device message store and the JSON chat cache writes
class DifferenceApply;   // difference/: the merge of one origin's change set
class FileOutbox;        // files/: sending files
class FileOutboxLinks;
class FoldersState;      // folders/: chat folders
class GroupsState;       // groups/: groups, their members and bots
class HistoryState;      // history/: the history windows of the opened chats
class HomeSections;      // sections/: chat order, home sections, badges, open requests, read-all
class LiveEvents;        // events/: the live event dispatch
class OriginsState;      // origins/: further origins, live sockets and sync keepers
class Outbox;            // outbox/: sending texts, inline buttons, forwards, edits, link pictures
class PeopleState;       // people/: blocks, contacts, profiles, the saved summary, avatars
class PinsState;         // pins/: pins, plans and bot work
class PrefsState;        // prefs/: push and notification prompts, consents, the settings page
class QuickState;        // quick/: quick sign-in
class RememberedState;   // remembered/: the accounts remembered on this device
class SearchState;       // search/: the search entry points and runs
class StorageLinks;
class StorageState;      // storage/: the account's server storage, chat files, the device cache
class ThemeSync;         // theme/: theme and wallpaper choices
class TypingState;       // typing/: typing indicators both ways
class UpdateState;       // update/: the update check
class VoiceChatState;    // voice_chat/: the voice chat with bots
class VoiceChatStateLinks;
class VoiceOutbox;       // voice_send/: recording, voice message sending and retries
class VoiceState;        // voice/: playback, devices, read-aloud, videos, transcripts

namespace app_state {
// A send that owns staged messages, shared by the text and the file sends (app/state/outbox/).
struct PendingSend;
}  // namespace app_state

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
  // (`co_await state.owned(state.sections().setMute(chat, ""))`, or spawned), so the work ends with the state and
  // never with the view, and the view's wait touches nothing of the state. When the state goes first
  // the wait ends with `fallback` (quietly, for an operation without a value).
  template <class T>
  async::Task<T> owned(async::Task<T> step, async::detail::ValueOf<T> fallback = {}) {
    return app_state::ownedStep(_tasks, std::move(step), std::move(fallback));
  }

  AppEnvironment& environment() { return _environment; }
  Api& api() { return *_api; }
  ChatCache& chatCache() { return *_chatCache; }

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
  RememberedState& rememberedState();
  const RememberedState& rememberedState() const;

  // ---- Preferences and language --------------------------------------------------------------------

  // The settings, chat preferences and drafts, their loads, merges and writes (app/state/account/).
  AccountPrefs& accountPrefs();
  const AccountPrefs& accountPrefs() const;

  // ---- Connection health and life cycle ----------------------------------------------------------

  // The "reconnecting" indicator, the foreground and the sockets' states (app/state/health/).
  ConnectionHealth& health();
  const ConnectionHealth& health() const;
  // The window's state in life-cycle terms, as lifecycleSteps() maps it.
  void windowLifeChanged(WindowLife life);
  void lifecycleChanged(AppLifecycle state);
  // The desktop's network report.
  void networkChanged(bool online);

  // ---- Further origins, live sockets, sync keepers and chat homes (app/state/origins/) -------------

  class OriginsState& origins();
  const OriginsState& origins() const;

  // ---- The chats core: rows, read state, homes, loaded windows and the message merge (app/state/chats/)

  ChatsState& chatsState() { return *_chatsState; }
  const ChatsState& chatsState() const { return *_chatsState; }

  // ---- Device copies of the chats: the message store and the JSON cache (app/state/copies/) -----------

  DeviceCopies& copies();
  const DeviceCopies& copies() const;

  // ---- Push and notification permission, consents and the settings page (app/state/prefs/) --------

  PrefsState& prefsState();
  const PrefsState& prefsState() const;

  // ---- History windows (app/state/history/) ----------------------------------------------------------

  HistoryState& historyState();
  const HistoryState& historyState() const;

  // ---- Update check (app/state/update/) --------------------------------------------------------------

  UpdateState& updates();
  const UpdateState& updates() const;

  // ---- Storage summary, chat files and the device cache (app/state/storage/) ---------------------------

  StorageState& storage();
  const StorageState& storage() const;

  // ---- Quick sign-in (app/state/quick/) --------------------------------------------------------------

  QuickState& quick();
  const QuickState& quick() const;

  // ---- Chat order, home sections, badges, open requests and read-all (app/state/sections/) ----------

  HomeSections& sections();
  const HomeSections& sections() const;

  // ---- Profiles, blocks, contacts and people, the saved summary and avatars (app/state/people/) -------

  PeopleState& people();

  // ---- Deleting messages, clearing histories and removing chats (app/state/deletes/) ----

  DeletesState& deletes();
  const DeletesState& deletes() const;

  // ---- Chat routing (the homes are the origins service's) -------------------------------------------

  // The client of the chat's home origin.
  Api& apiFor(int64_t chat) override;
  bool isSaved(int64_t chat) const { return _session.user && _session.user->id == chat; }
  // Runs `request` on the client of the chat's home and answers its value with the origin that
  // served it. A 421 that names a known server moves the chat there and runs the request there
  // once; when a further server says the chat has left it (a 421 naming a server the list does not
  // hold, or 404 "bot_not_here") the chat goes back to the home server, once. Every other failure,
  // and a failure of the second try, reaches the caller. Defined in app_state_internal.h.
  template <class T>
  async::Task<std::pair<T, std::string>> routedAt(int64_t chat, std::function<async::Task<T>(Api&)> request);

  // ---- Account switch and in-app alerts (app/state/alerts/) ------------------------------------------

  AlertsState& alerts();

  // ---- Chat folders (app/state/folders/) ------------------------------------------------------------

  FoldersState& folderState();
  const FoldersState& folderState() const;

  // ---- Search (app/state/search/) ------------------------------------------------------------------

  // The search entry points and the search runs.
  class SearchState& search();

  // ---- Groups and bots (app/state/groups/) ------------------------------------------------------------

  GroupsState& groups();

  // ---- Typing indicators (app/state/typing/) ----------------------------------------------------------

  // Both ways: the user's activity, and the marks of people and bots. The bots' marks are no core
  // change: they are told to `typing().changes()`.
  TypingState& typing();
  const TypingState& typing() const;

  // ---- Pins, plans and bot work (app/state/pins/) ---------------------------------------------------

  PinsState& pins();
  const PinsState& pins() const;

  // ---- Chat list refresh (app/state/refresh/) --------------------------------------------------------

  ChatListRefresh& refresher();
  const ChatListRefresh& refresher() const;

  // ---- Live events (app/state/events/) ----------------------------------------------------------------

  // The live frames of every socket, the streams they feed and the desktop notifications of new
  // messages (app/state/events/).
  LiveEvents& events();

  // ---- Difference apply (app/state/difference/) ------------------------------------------------------

  DifferenceApply& differences();
  const DifferenceApply& differences() const;

  // ---- Theme and wallpaper choices (app/state/theme/) ---------------------------------------------

  ThemeSync& themeSync();
  const ThemeSync& themeSync() const;

  // ---- Sending texts, inline buttons, forwards, saves, edits and link pictures (app/state/outbox/) ----
  Outbox& outbox();

  // ---- Share links (app_state_search_side.cc) ----
  // The share-link state of the signed-in account, made on first use; it lives as long as the state.
  class ShareLinksState& shares();
  // Hands a "share_links_changed" or "share_alert" frame to it, making it first when needed.
  void _onShareFrame(const Json& frame);

  // ---- Sending files (app/state/files/) ----
  FileOutbox& fileOutbox();
  const FileOutbox& fileOutbox() const;

  // ---- One-to-one calls and group call rooms (app/state/calls/) ----
  CallsState& calls();
  const CallsState& calls() const;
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
  VoiceState& playback();
  const VoiceState& playback() const;

  // ---- Voice chat with bots (app/state/voice_chat/) ----
  VoiceChatState& voiceChats();
  const VoiceChatState& voiceChats() const;

  // ---- Voice recording, voice message sending and their retries (app/state/voice_send/) ----
  VoiceOutbox& voiceOutbox();
  const VoiceOutbox& voiceOutbox() const;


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

  // ---- Connection health (app/state/health/) ----

  // ---- Origins and live sockets (app/state/origins/) ------------------------------------------------
  // What the origins service reaches of the rest of the state (app_state_origins_links.h).

  // ---- Sign-in (app_state_sign_in.cc) ----------------------------------------------------------------

  async::Task<void> _prepareSignIn();
  async::Task<void> _afterSignIn(Account account, uint64_t generation);
  async::Task<void> _signOut();
  async::Task<void> _deleteAccount(std::string password);
  async::Task<void> _keepSignedIn(std::optional<Account> account);

  // ---- History windows (app/state/history/) ----------------------------------------------------------

  // Reopens a chat from its server; a failure leaves the chat to its own retry.
  async::Task<void> _openQuietly(int64_t chat);

  // ---- Device copies of the chats (app/state/copies/) -------------------------------------------------

  // What the device copies reach of the session, the rows and the windows (app_state_copies_links.h).

  // ---- Update check and quick sign-in (app_state_session.cc) -----------------------------------------

  // What the update and quick sign-in services reach of the state (their UpdateLinks, QuickLinks).

  // ---- Storage summary, chat files and the device cache (app/state/storage/) ---------------------------

  // The storage service's side of the state (storage_links_of_state.cc).
  std::unique_ptr<StorageLinks> _storageSide();

  // ---- The chats core (app/state/chats/) ------------------------------------------------------------

  // What the chats core reaches of the rest of the state (app_state_chats_links.h).
  class ChatsSide;
  // The sign-out's part: rows, marks, the chat map (with the person set), the sections, blocks and
  // the saved summary forgotten.
  void _forgetChats();
  // The chats core's _setHome, for the routed requests (app_state_internal.h) that move a chat.
  void _setHome(int64_t chat, const std::string& origin);

  // ---- Chat order and people (app/state/people/) --------------------------------------------------------

  // The home sections and their side of the state (app/state/sections/, app_state_sections_links.h).
  // The people and groups services' reach into the chat map and the rows, and the people's own
  // (app_state_people_links.h).

  // ---- Deleting messages and clearing (app/state/deletes/) ----

  // What the deletions reach of the rest of the state (app_state_deletes_links.h), and the service.

  // ---- Account switch and in-app alerts (app/state/alerts/) ------------------------------------------

  // The alerts' reach into the session and the preferences (app_state_people_links.h).

  // ---- Sign-out (app_state_session.cc) ---------------------------------------------------------------

  // Starts the clean-up of the account's voice after the one of an earlier sign-out, the whole
  // wait limited to kVoiceCleanupLimit; its end never fails.
  async::Deferred<void> _startVoiceCleanup();
  async::Task<void> _forgetVoice();

  // ---- Chat folders (app/state/folders/) ------------------------------------------------------------

  // What the folders reach of the sections, the chat rows and the preferences (app_state_folder_links.h).

  // ---- Search and share links (app/state/search/, app_state_search_side.cc) --------------------------

  // What the search and the share-link state reach of the rest of the state.
  // Made once with the state: the side above and the search on it.
  void _startSearch();
  // Before the search and the share-link state, which lean on it.

  // ---- Groups and typing (app/state/groups/, app/state/typing/) --------------------------------------

  // The groups service's reach into the chat rows (app_state_people_links.h), and the service.
  // The typing service's reach into the state (the home socket), and the service.

  // ---- Chat list refresh (app/state/refresh/) --------------------------------------------------------

  // The refresh's reach into the state (app_state_refresh_links.h), and the service.

  // ---- Live events (app/state/events/) ----


  // ---- Difference apply (app/state/difference/) ------------------------------------------------------

  // The apply's reach into the state (app_state_refresh_links.h), and the service.

  // ---- Sending texts (app/state/outbox/) ----

  using SendPtr = std::shared_ptr<app_state::PendingSend>;

  // ---- Sending files (app/state/files/) ----
  // What the file sends reach of the state (file_links_of_state.cc).
  std::unique_ptr<FileOutboxLinks> _fileSide();

  // ---- One-to-one calls and group call rooms (app/state/calls/) ----
  // What the call side reaches of the rest of the state (app_state_calls_links.h).

  // ---- Voice playback (app/state/voice/) ----
  // What the playback service reaches of the rest of the state (app_state_voice_links.h).
  // Ends the player, the device choice and the sound output count with the state.
  void _disposeVoice();

  friend class VoiceChatStateLinks;

  // ---- Voice chat with bots (app/state/voice_chat/) ----
  // What the voice chat service reaches of the rest of the state (app_state_voice_links.h).

  // ---- Members, in dependency order ----------------------------------------------------------------

  AppEnvironment& _environment;
  app_state::SessionArea _session;
  app_state::ServersArea _servers;
  // The chats core and its side of the state (app/state/chats/): the history windows and every
  // service reach it.
  std::unique_ptr<ChatsSide> _chatsSide;
  std::unique_ptr<ChatsState> _chatsState;
  app_state::NotifyArea _notify;
  // The history windows (app/state/history/). They reach the pins service and the store below only
  // while running steps, which end before any member goes; going, they touch neither.
  AreaNotifier _coreChanges;
  std::map<MemoKey, std::any> _memos;
  std::map<std::type_index, std::shared_ptr<void>> _attached;
  sigc::signal<void(const std::string&)> _errors;
  sigc::signal<void(const std::string&)> _warnings;

  // Services. The home server's client first: every later service leans on it.
  std::unique_ptr<Api> _api;
  std::unique_ptr<ChatCache> _chatCache;
  // The services and their sides of the state, in dependency order (app_state_parts.h).
  struct Parts;
  std::unique_ptr<Parts> _parts;
  // The connection health and its side of the state (app/state/health/).
  // The clients of further origins, the sync keepers and the live sockets, and their side of the
  // state (app/state/origins/): the sockets tell the health above.
  // ---- Later services join here, after what they lean on -------------------------------------------


  // The device message store and the JSON chat cache writes, and their side of the state
  // (app/state/copies/): after the home client, the chat cache and the history windows they use.
  // The storage service and its side of the state, which it leans on (app/state/storage/).
  // The update check and quick sign-in (app/state/update/, app/state/quick/).
  // Pins, plans and bot work (app/state/pins/).


  // The theme and wallpaper choices and their side of the state (app/state/theme/).
  // Push, consents and the settings page, and their side of the state (app/state/prefs/).
  // The synced preferences and drafts, and their side of the state (app_state_account_links.h): after
  // the theme sync, which their loads and frames lean on.
  // Blocks, contacts, person profiles, the saved summary's loads and the avatars (app/state/people/).

  // The sends in flight and the state's side of them (app/state/outbox/): their policies' tries use
  // the clients above, so they go before them.

  // The share-link state (app_state_share_links.cc); made on first use, gone before the clients.

  // File sends in flight and their uploaders (app/state/files/); the uploaders use the clients.

  // The voice player, the device choice and the sound output count (app/state/voice/): after the
  // clients, before the recording session and the call side, which lean on the device choice.

  // The recording session, its clip folder and the voice queue (app/state/voice_send/): after the
  // device choice and the player, so the session (and its device watch) goes first; before the voice
  // chat, whose microphone writes in the clip folder.
  // The voice chat with a bot (app/state/voice_chat/): it goes before the clip folder and the player.

  // ---- One-to-one calls and group call rooms (app/state/calls/) ----
  // The call devices lean on the audio devices: declared after them, the call side goes first.

  // The live event dispatch and its side of the state (app/state/events/): it hands the frames to
  // every service above, so it comes after them all.

  // Declared last: destroyed first, so no running step outlives a service it uses.
  async::TaskGroup _tasks{"state"};
};

}  // namespace plimo
