#pragma once

// The application state: the one change-notifying object that owns the services (the server
// clients, the live socket, the stores, the queues and the controllers) and that every screen is
// built with. Each area is a service in a folder of its own under app/state/ (chats/, history/,
// outbox/, voice/, people/, ...): the state makes it, hands it what it leans on and reaches it
// through its public face; a view asks the state for the services it shows. The state itself keeps
// the session's life (start, sign-in, sign-out, exit and the window's life cycle; the steps are in
// app/state/session/) and the notification of changes.
//
// Ownership order: it is made on the entry's environment (AppEnvironment, which outlives it) and
// holds its services (app_state_parts.h) in dependency order, each after everything it leans on,
// so they are made in that order and destroyed in the reverse one. The running steps (`_tasks`)
// are declared last, so they are cancelled before any service they use goes.
//
// Late answers: every asynchronous step takes the session generation before its first wait and,
// after each wait, drops its result when the generation moved or the state was disposed
// (`current(generation)`). A sign-out moves the generation.
//
// No GTK here: the state target is built and tested without a display. Main thread only.

#include <algorithm>
#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

#include <sigc++/signal.h>

#include "app/api/api.h"
#include "app/async/change_notifier.h"
#include "app/async/clock.h"
#include "app/async/deferred.h"
#include "app/async/task.h"
#include "app/async/task_group.h"
#include "app/controls/paced_loop.h"
#include "app/localstores/chat_cache.h"
#include "app/localstores/drafts_file.h"
#include "app/records/account.h"
#include "app/state/owned_step.h"
#include "app/state/update/self_update.h"
#include "app/state/state_life.h"
#include "app/state/chat_routing.h"
#include "app/store/device_store.h"

namespace plimo {

class AppEnvironment;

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
class ShareLinksState;   // search/: share links
class StorageLinks;
class StorageState;      // storage/: the account's server storage, chat files, the device cache
class ThemeSync;         // theme/: theme and wallpaper choices
class TypingState;       // typing/: typing indicators both ways
class UpdateState;       // update/: the update check
class VoiceChatState;    // voice_chat/: the voice chat with bots
class VoiceChatStateLinks;
class VoiceOutbox;       // voice_send/: recording, voice message sending and retries
class VoiceState;        // voice/: playback, devices, read-aloud, videos, transcripts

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
  // whole state's. A change told here is one of the core (the chats core and the session), so
  // `coreChanges()` is told too.
  void notifyListeners();
  // The core's changes. A view listens here and to the services it shows (`pins().changesOf(chat)`,
  // ...); `signalChanged()` is told of every change of every area.
  AreaNotifier& coreChanges() { return _coreChanges; }
  // While held, a notification only clears the memoised values (a multi-message delete discards its
  // staged messages one by one and notifies once at the end).
  void holdNotify(bool hold) { _notifyHeld = hold; }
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
  bool disposed() const override;

  // ---- Session and start-up ------------------------------------------------------------------------

  // The start-up, run once per state: every call gives a wait for that one run.
  async::Task<void> boot();
  bool booting() const;
  // The check of a stored session failed for a temporary reason and the device knows the account:
  // the splash stays until the server answers.
  bool awaitingServer() const;
  // The signed-in account (a placeholder while a restored session is being checked); null when none.
  const Account* user() const;
  // Neither booting nor waiting, and nobody signed in.
  bool signInShown() const;
  // The server refused the session of the signed-in account; the sign-in screen says so.
  bool sessionEnded() const;
  uint64_t generation() const override;
  // The session check again (the home sync keeper's retry job "me" runs it).
  async::Task<void> recheckSession();
  // True once: the session token reached neither its file nor the keyring (the home screen tells
  // the user that the next start will ask for a sign-in).
  bool takeKeychainWriteProblem();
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

  // ---- Life cycle ------------------------------------------------------------------------------------

  // The window's state in life-cycle terms, as lifecycleSteps() maps it.
  void windowLifeChanged(WindowLife life);
  void lifecycleChanged(AppLifecycle state);
  // The desktop's network report.
  void networkChanged(bool online);

  // ---- Chat routing (the homes are the origins service's) -------------------------------------------

  // The client of the chat's home origin.
  Api& apiFor(int64_t chat) override;
  bool isSaved(int64_t chat) const { return user() && user()->id == chat; }
  // Runs `request` on the client of the chat's home and answers its value with the origin that
  // served it. A 421 that names a known server moves the chat there and runs the request there
  // once; when a further server says the chat has left it (a 421 naming a server the list does not
  // hold, or 404 "bot_not_here") the chat goes back to the home server, once. Every other failure,
  // and a failure of the second try, reaches the caller. Defined in app_state_internal.h.
  template <class T>
  async::Task<std::pair<T, std::string>> routedAt(int64_t chat, std::function<async::Task<T>(Api&)> request);

  // Hands a "share_links_changed" or "share_alert" frame to the share-link state, making it first
  // when needed (app_state_search_side.cc).
  void _onShareFrame(const Json& frame);

  // ---- Exit (app_state_exit.cc) ----------------------------------------------------------------------

  // The longest an exit waits for each of its parts, should their own bounds not answer.
  static constexpr Millis kCallsExitLimit{3000};
  static constexpr Millis kStorageDeletesExitLimit{5000};
  static constexpr Millis kVoiceTakesExitLimit{3000};
  static constexpr Millis kExitLimit = std::max({kStorageDeletesExitLimit, kCallsExitLimit, kVoiceTakesExitLimit});
  // What every road out of the process waits for first (the window's quit, the tray's, an installed
  // update), all at once: the storage deletes still in their undo time are sent and their answers
  // awaited (the user was told they are done), live calls end (CallsState::endCallsBeforeExit), and
  // the takes of record bars on their way to the voice outbox reach it (which keeps them from then
  // on). Nothing when none is under way.
  std::optional<async::Deferred<void>> beforeExit();
  // Settles once no take of a record bar is on its way to the voice outbox; nothing when none is.
  std::optional<async::Deferred<void>> voiceTakesHandedOver();

  // ---- Device store keys ---------------------------------------------------------------------------

  std::string signedInKey() const;
  std::string serversKey() const;
  std::string cacheSessionKey() const;
  std::string languageKey() const;

  // ---- The services (each named with its folder in the list above) ------------------------------------

  // A view takes the services it shows and listens to their `changes()` and to `coreChanges()`.
  AccountPrefs& accountPrefs();
  const AccountPrefs& accountPrefs() const;
  AlertsState& alerts();
  CallsState& calls();
  const CallsState& calls() const;
  ChatsState& chatsState() { return *_chatsState; }
  const ChatsState& chatsState() const { return *_chatsState; }
  ChatListRefresh& refresher();
  const ChatListRefresh& refresher() const;
  ConnectionHealth& health();
  const ConnectionHealth& health() const;
  DeletesState& deletes();
  const DeletesState& deletes() const;
  DeviceCopies& copies();
  const DeviceCopies& copies() const;
  DifferenceApply& differences();
  const DifferenceApply& differences() const;
  FileOutbox& fileOutbox();
  const FileOutbox& fileOutbox() const;
  FoldersState& folderState();
  const FoldersState& folderState() const;
  GroupsState& groups();
  HistoryState& historyState();
  const HistoryState& historyState() const;
  HomeSections& sections();
  const HomeSections& sections() const;
  LiveEvents& events();
  OriginsState& origins();
  const OriginsState& origins() const;
  Outbox& outbox();
  PeopleState& people();
  PinsState& pins();
  const PinsState& pins() const;
  PrefsState& prefsState();
  const PrefsState& prefsState() const;
  QuickState& quick();
  const QuickState& quick() const;
  RememberedState& rememberedState();
  const RememberedState& rememberedState() const;
  SearchState& search();
  // The share-link state of the signed-in account (search/), made on first use; it lives as long as
  // the state.
  ShareLinksState& shares();
  StorageState& storage();
  const StorageState& storage() const;
  ThemeSync& themeSync();
  const ThemeSync& themeSync() const;
  TypingState& typing();
  const TypingState& typing() const;
  UpdateState& updates();
  const UpdateState& updates() const;
  VoiceChatState& voiceChats();
  const VoiceChatState& voiceChats() const;
  VoiceOutbox& voiceOutbox();
  const VoiceOutbox& voiceOutbox() const;
  VoiceState& playback();
  const VoiceState& playback() const;

 private:
  // ---- The state's side for its services (app_state_session.cc) ----------------------------------------

  // StateLife and ChatRouting.
  async::TaskGroup& tasks() override { return _tasks; }
  void owe(AreaNotifier& area) override;
  void changed(AreaNotifier& area) override;
  async::Task<std::string> routed(int64_t chat, std::function<async::Task<void>(Api&)> request) override;
  // Tells the owed areas and then the whole state's listeners.
  void _tellListeners();
  bool _current(uint64_t generation) const { return current(generation); }

  // The session's steps and fields (app/state/session/).
  class SessionSteps;
  // What the chats core reaches of the rest of the state (app_state_chats_links.h).
  class ChatsSide;
  // The services and their sides of the state (app_state_parts.h).
  struct Parts;
  friend class VoiceChatStateLinks;

  // Steps of the state's own that its units share.
  // Reopens a chat from its server; a failure leaves the chat to its own retry.
  async::Task<void> _openQuietly(int64_t chat);
  // The sign-out's part: rows, marks, the chat map (with the person set), the sections, blocks and
  // the saved summary forgotten.
  void _forgetChats();
  // The chats core's _setHome, for the routed requests (app_state_internal.h) that move a chat.
  void _setHome(int64_t chat, const std::string& origin);
  // Made once with the state: the search's side and the search on it (app_state_search_side.cc).
  void _startSearch();
  // Ends the player, the device choice and the sound output count with the state.
  void _disposeVoice();
  // The sides of the storage and the file sends (storage/storage_links_of_state.cc,
  // files/file_links_of_state.cc).
  std::unique_ptr<StorageLinks> _storageSide();
  std::unique_ptr<FileOutboxLinks> _fileSide();

  // ---- Members, in dependency order ----------------------------------------------------------------

  AppEnvironment& _environment;
  // The session's steps and fields: before every service, which reads the session's life.
  std::unique_ptr<SessionSteps> _sessionSteps;
  // The chats core and its side of the state (app/state/chats/): the history windows and every
  // service reach it.
  std::unique_ptr<ChatsSide> _chatsSide;
  std::unique_ptr<ChatsState> _chatsState;
  // While set, a notification only clears the memoised values; the areas owed a notification, in
  // the order first owed.
  bool _notifyHeld = false;
  std::vector<AreaNotifier*> _owed;
  AreaNotifier _coreChanges;
  std::map<MemoKey, std::any> _memos;
  std::map<std::type_index, std::shared_ptr<void>> _attached;
  sigc::signal<void(const std::string&)> _errors;
  sigc::signal<void(const std::string&)> _warnings;
  // The home server's client first: every later service leans on it.
  std::unique_ptr<Api> _api;
  std::unique_ptr<ChatCache> _chatCache;
  std::unique_ptr<Parts> _parts;
  // Declared last: destroyed first, so no running step outlives a service it uses.
  async::TaskGroup _tasks{"state"};
};

}  // namespace plimo
