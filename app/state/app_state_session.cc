// Construction, notification and disposal of the application state, and its session operations,
// which its session steps keep (app/state/session/).

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <utility>

#include "app/api/api_exception.h"
#include "app/calls/call_controller.h"
#include "app/kit/log.h"
#include "app/localisation/localisation.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/app_state_parts.h"
#include "app/state/copies/device_copies.h"
#include "app/state/origins/origins_state.h"
#include "app/state/remembered/remembered_state.h"
#include "app/state/account/account_prefs.h"
#include "app/state/app_state_account_links.h"
#include "app/state/app_state_folder_links.h"
#include "app/state/app_state_history_links.h"
#include "app/state/app_state_internal.h"
#include "app/state/app_state_origins_links.h"
#include "app/state/app_state_calls_links.h"
#include "app/state/app_state_chats_links.h"
#include "app/state/chats/chats_state.h"
#include "app/state/app_state_copies_links.h"
#include "app/state/app_state_deletes_links.h"
#include "app/state/app_state_events_links.h"
#include "app/state/app_state_outbox_links.h"
#include "app/state/app_state_people_links.h"
#include "app/state/app_state_prefs_links.h"
#include "app/state/app_state_sections_links.h"
#include "app/state/app_state_voice_links.h"
#include "app/state/app_state_voice_outbox_links.h"
#include "app/state/calls/calls_state.h"
#include "app/state/deletes/deletes_state.h"
#include "app/state/app_state_refresh_links.h"
#include "app/state/app_state_voice_links.h"
#include "app/state/app_state_voice_outbox_links.h"
#include "app/state/calls/calls_state.h"
#include "app/state/difference/difference_apply.h"
#include "app/state/events/live_events.h"
#include "app/state/files/file_outbox.h"
#include "app/state/health/connection_health.h"
#include "app/state/history/history_state.h"
#include "app/state/pins/pins_state.h"
#include "app/state/prefs/prefs_state.h"
#include "app/state/quick/quick_state.h"
#include "app/state/refresh/chat_list_refresh.h"
#include "app/state/refresh/refresh_running.h"
#include "app/state/search/search_state.h"
#include "app/state/session/session_steps.h"
#include "app/state/storage/storage_state.h"
#include "app/state/theme/theme_sync.h"
#include "app/state/typing/typing_state.h"
#include "app/state/update/update_state.h"
#include "app/state/voice/voice_state.h"
#include "app/state/voice_chat/voice_chat_state.h"
#include "app/voice/recording_session.h"

namespace plimo {
namespace {

// Builds the default client for the home server, used when the services bring none of their own.
std::unique_ptr<Api> homeClient(AppEnvironment& environment) {
  Api::Options options;
  options.origin = environment.origin();
  return std::make_unique<Api>(environment.clock(), std::move(options));
}

}  // namespace

// The typing service's reach into the state: the home socket.
struct AppState::Parts::TypingHooks final : TypingLinks {
  explicit TypingHooks(AppState& state) : state(state) {}
  bool hasHomeSocket() const override { return state._parts->originsState->homeSocket() != nullptr; }
  // Without a home socket the frame is dropped and not queued. The socket is looked up on each
  // call, since it can come and go.
  void sendHome(const Json& frame) override {
    if (LiveSocket* socket = state._parts->originsState->homeSocket()) socket->send(frame);
  }
  AppState& state;
};

// Passes on the exit steps of an update: beforeExit goes to the state itself, cancelExit directly
// to the calls state.
class AppState::Parts::UpdateSide final : public UpdateLinks {
 public:
  explicit UpdateSide(AppState& state) : _state(state) {}
  std::optional<async::Deferred<void>> beforeExit() override { return _state.beforeExit(); }
  void cancelExit() override { _state._parts->callsState->cancelExit(); }

 private:
  AppState& _state;
};

// Lets the connection health wake waiting sends when a server answers. It is made before the
// outbox, which works because the outbox is looked up at the time of the call.
class AppState::Parts::HealthSide final : public HealthLinks {
 public:
  explicit HealthSide(AppState& state) : _state(state) {}
  void serverAnswered(const std::string& origin, const std::optional<async::AbortTrigger>& answered) override {
    _state._parts->outbox->wakeAndRecoverSends(origin, answered);
  }

 private:
  AppState& _state;
};

// Gives the quick state its account and its set of postponed ids. The set belongs to the
// remembered state and is returned by reference, so changes made through it land there directly.
class AppState::Parts::QuickSide final : public QuickLinks {
 public:
  explicit QuickSide(AppState& state) : _state(state) {}
  std::optional<int64_t> quickAccount() const override { return signedInId(_state); }
  std::set<int64_t>& quickLater() override { return _state._parts->rememberedState->quickLater(); }
  const std::set<int64_t>& quickLater() const override { return _state._parts->rememberedState->quickLater(); }

 private:
  AppState& _state;
};

// Empty services make the main constructor choose its default for each part that could have been
// supplied.
AppState::AppState(AppEnvironment& environment) : AppState(environment, Services{}) {}

// Builds the parts in the order in which they depend on each other. Many take plain references to
// earlier parts, so a part must not be moved above one that it is given. The side objects hold the
// state and look parts up when called, which lets an early part reach one made later, provided
// that it does not call during construction.
AppState::AppState(AppEnvironment& environment, Services services)
    : _environment(environment),
      _sessionSteps(std::make_unique<SessionSteps>(*this)),
      _api(services.api ? std::move(services.api) : homeClient(environment)),
      _chatCache(services.chatCache ? std::move(services.chatCache)
                                    : std::make_unique<FileChatCache>(environment.folders().data / "cache")),
      _parts(std::make_unique<Parts>()) {
  _chatsSide = std::make_unique<ChatsSide>(*this);
  _chatsState = std::make_unique<ChatsState>(static_cast<StateLife&>(*this), _coreChanges, *_chatsSide);
  _parts->healthSide = std::make_unique<Parts::HealthSide>(*this);
  // Made before the origins state, which takes a reference to it.
  _parts->health = std::make_unique<ConnectionHealth>(static_cast<StateLife&>(*this), *_api, environment.clock(), *_parts->healthSide);
  _parts->originsSide = std::make_unique<Parts::OriginsSide>(*this);
  _parts->originsState = std::make_unique<OriginsState>(static_cast<StateLife&>(*this), *_api, environment.clock(), *_parts->health,
                                                 *_parts->originsSide);
  _startSearch();
  // The home client's hooks. The person hooks join with the people area.
  _api->session().onUnauthorized = [this] { _sessionSteps->onUnauthorized(); };
  // Every client of a further origin shares this session, so the hook asks which one reports.
  _api->session().onNetworkResult = [this](bool success, bool degraded) {
    // The home server is reported to the health part as an empty origin and other servers by their
    // own text. For a home origin H, a result from H arrives as "" and one from another server K
    // as K.
    const std::string& origin = _api->session().currentOrigin;
    _parts->health->onNetworkResult(origin == _api->origin.toString() ? std::string() : origin, success, degraded,
                             _api->session().currentAbortTrigger);
  };
  _api->session().onTransportFailure = [this] { _parts->health->onTransportFailure(); };
  _api->session().onPeerNeedsUpdate = [this](int64_t chatId, bool needsUpdate) { _parts->peopleState->peerAnswered(chatId, needsUpdate); };
  StateLife& life = *this;
  ChatRouting& routing = *this;
  // The home origin is handed over as text, so the part does not need the client itself.
  _parts->rememberedState = std::make_unique<RememberedState>(life, environment.keyValues(), environment.clock(),
                                                       _api->origin.toString());
  // Made before the history, which takes a reference to the pins. Unless the services supply a
  // store, the collapsed state is kept in a file in the configuration folder.
  _parts->pinsState = std::make_unique<PinsState>(
      life, routing, environment.clock(),
      services.planCollapse ? std::move(services.planCollapse)
                            : std::make_unique<FilePlanCollapse>(environment.folders().config / "plan-collapsed.json"));
  _parts->historyBridge = std::make_unique<Parts::HistoryBridge>(*this);
  _parts->historyState = std::make_unique<HistoryState>(life, routing, environment.clock(), *_parts->pinsState, *_parts->historyBridge);
  _parts->copiesSide = std::make_unique<Parts::CopiesSide>(*this);
  // Follows the history, whose reference it takes, and shares the chat cache that the state owns.
  _parts->deviceCopies = std::make_unique<DeviceCopies>(life, *_parts->copiesSide, *_api, environment.clock(), environment.keyValues(),
                                                 *_chatCache, *_parts->historyState, environment.folders().data / "cache",
                                                 std::move(services.deviceStore));
  _parts->sectionsSide = std::make_unique<Parts::SectionsSide>(*this);
  _parts->homeSections = std::make_unique<HomeSections>(life, routing, *_api, environment.clock(), *_parts->historyState, *_parts->sectionsSide);
  _parts->typingHooks = std::make_unique<Parts::TypingHooks>(*this);
  _parts->typingState = std::make_unique<TypingState>(life, *_api, environment.clock(), *_parts->typingHooks);
  _parts->fileLinks = _fileSide();
  // The typing state must exist by now, because the file outbox takes a reference to it.
  _parts->fileOutbox = std::make_unique<FileOutbox>(life, routing, *_api, environment.clock(), environment.keyValues(),
                                             *_parts->typingState, *_parts->fileLinks);
  _parts->peopleSide = std::make_unique<Parts::PeopleSide>(*this);
  _parts->peopleState = std::make_unique<PeopleState>(life, *_api, environment.clock(), environment.keyValues(), *_parts->peopleSide);
  _parts->groupsSide = std::make_unique<Parts::GroupsSide>(*this);
  _parts->groupsState = std::make_unique<GroupsState>(life, routing, *_api, environment.clock(), *_parts->groupsSide);
  _parts->alertsSide = std::make_unique<Parts::AlertsSide>(*this);
  _parts->alertsState = std::make_unique<AlertsState>(*_api, environment.clock(), *_parts->alertsSide);
  _parts->outboxSide = std::make_unique<Parts::OutboxSide>(*this);
  _parts->outbox = std::make_unique<Outbox>(life, routing, *_parts->outboxSide, *_api, *_parts->typingState, environment.clock(),
                                     environment.keyValues());
  _parts->folderLinks = std::make_unique<Parts::FolderLinks>(*this);
  _parts->foldersState = std::make_unique<FoldersState>(life, *_api, environment.clock(), *_parts->folderLinks);
  _parts->storageLinks = _storageSide();
  _parts->storageState = std::make_unique<StorageState>(life, *_parts->storageLinks, *_api, environment.clock(),
                                                 environment.keyValues(), environment.folders().cache);
  _parts->callsSide = std::make_unique<Parts::CallsSide>(*this);
  _parts->callsState = std::make_unique<CallsState>(life, *_parts->callsSide, *_api, environment.clock(), environment.keyValues());
  _parts->refreshSide = std::make_unique<Parts::RefreshSide>(*this);
  // Takes the calls, groups and history by reference, so all three come earlier.
  _parts->refresher = std::make_unique<ChatListRefresh>(life, environment.clock(), *_parts->callsState, *_parts->groupsState, *_parts->historyState,
                                                 *_parts->refreshSide);
  _parts->themeSide = std::make_unique<Parts::ThemeSide>(*this);
  // Made before the account preferences, which are given the theme sync.
  _parts->themeSync = std::make_unique<ThemeSync>(life, *_parts->themeSide, *_api, environment.keyValues());
  _parts->prefsSide = std::make_unique<Parts::PrefsSide>(*this);
  _parts->prefsState = std::make_unique<PrefsState>(life, *_parts->prefsSide, *_api, environment.clock());
  _parts->accountSide = std::make_unique<Parts::AccountSide>(*this);
  _parts->accountPrefs = std::make_unique<AccountPrefs>(life, *_parts->accountSide, *_api, environment.clock(), *_parts->themeSync,
                                                 environment.folders().config);
  // Runs as a task of the state, so the constructor does not wait for it and dispose can cancel
  // it.
  _tasks.add(_parts->accountPrefs->_loadVoiceLocal());
  _parts->voiceSide = std::make_unique<Parts::VoiceSide>(*this);
  VoiceState::Folders clipFolders{environment.folders().data, environment.folders().cache};
  _parts->voiceState = std::make_unique<VoiceState>(life, routing, *_parts->voiceSide, *_api, environment.clock(),
                                             environment.keyValues(), std::move(clipFolders));
  _parts->voiceChatsSide = std::make_unique<Parts::VoiceChatsSide>(*this);
  // The voice chats take the voice state by reference and therefore follow it.
  _parts->voiceChatState = std::make_unique<VoiceChatState>(life, *_parts->voiceChatsSide, *_parts->voiceState, *_api, environment.clock());
  _parts->updateSide = std::make_unique<Parts::UpdateSide>(*this);
  // Without a supplied updater the desktop one is made, using the home client's connection and its
  // own folder inside the cache.
  _parts->updateState = std::make_unique<UpdateState>(
      life, *_api, environment.clock(),
      services.selfUpdate ? std::move(services.selfUpdate)
                          : desktopSelfUpdate(_api->client(), environment.folders().cache / "updates"),
      *_parts->updateSide);
  _parts->quickSide = std::make_unique<Parts::QuickSide>(*this);
  _parts->quickState = std::make_unique<QuickState>(life, environment.keyValues(), environment.clock(), *_api, *_parts->quickSide);
  _parts->voiceOutboxSide = std::make_unique<Parts::VoiceOutboxSide>(*this);
  _parts->voiceOutbox = std::make_unique<VoiceOutbox>(life, routing, environment, *_parts->voiceOutboxSide);
  _parts->deletesSide = std::make_unique<Parts::DeletesSide>(*this);
  // Stands near the end because it is given references to parts from nearly every area, down to
  // the voice outbox made just above.
  _parts->deletesState = std::make_unique<DeletesState>(
      life, routing, environment.clock(),
      DeletesState::Services{.health = *_parts->health,
                             .history = *_parts->historyState,
                             .pins = *_parts->pinsState,
                             .people = *_parts->peopleState,
                             .groups = *_parts->groupsState,
                             .outbox = *_parts->outbox,
                             .voiceOutbox = *_parts->voiceOutbox,
                             .playback = *_parts->voiceState},
      *_parts->deletesSide);
  _parts->differenceSide = std::make_unique<Parts::DifferenceSide>(*this);
  // These references are given by position and not by name, so their order has to match the order
  // of the fields in Services.
  _parts->differences = std::make_unique<DifferenceApply>(
      life,
      DifferenceApply::Services{*_parts->groupsState, *_parts->historyState, *_parts->pinsState, *_parts->outbox, *_parts->voiceOutbox, *_parts->voiceChatState},
      *_parts->differenceSide);
  _parts->liveEventsSide = std::make_unique<Parts::LiveEventsSide>(*this);
  // Made last: the areas to which it hands events must all exist before it takes their references.
  _parts->liveEvents = std::make_unique<LiveEvents>(
      life, *_parts->liveEventsSide,
      LiveEvents::Services{.api = *_api, .alerts = *_parts->alertsState, .calls = *_parts->callsState, .folders = *_parts->foldersState,
                           .groups = *_parts->groupsState, .history = *_parts->historyState, .outbox = *_parts->outbox,
                           .people = *_parts->peopleState, .pins = *_parts->pinsState, .typing = *_parts->typingState,
                           .voiceChat = *_parts->voiceChatState, .voiceOutbox = *_parts->voiceOutbox});
}

// The theme binding is released first, while the theme sync still exists. An owner may have called
// dispose already, so it is run here only if that has not happened.
AppState::~AppState() {
  _parts->themeSync->bindThemes(nullptr);
  if (!disposed()) dispose();
}

// ---- Notification ------------------------------------------------------------------------------------

void AppState::notifyListeners() {
  // Marks the core listeners as owed, then tells them together with any areas still waiting from a
  // held round.
  owe(_coreChanges);
  _tellListeners();
}

// Tells the owed areas and then the state's own listeners. The memo store is emptied even when
// telling is held back, so a value read in the meantime is computed from the new state. The owed
// list is kept during a hold and is served by the next round.
void AppState::_tellListeners() {
  _memos.clear();
  // A disposed state has no listeners left to tell.
  if (_notifyHeld || disposed()) return;
  AccountPrefs& prefs = *_parts->accountPrefs;
  // Runs only when a signed-in account's loaded setting differs from the remembered one. With "vi"
  // in the settings and "en" remembered, "vi" is remembered and stored; the next round finds them
  // equal and writes nothing.
  if (prefs.prefsLoaded() && user() && prefs.prefs().settings.language != prefs.uiLanguage()) {
    prefs.rememberLanguage(prefs.prefs().settings.language);
    // Remembered for the next start, which shows this language before the preferences arrive.
    _tasks.add(_environment.keyValues().write(languageKey(), *prefs.uiLanguage()));
  }
  // The loaded preferences win, then the remembered language, then that of the device.
  std::string language;
  if (prefs.prefsLoaded()) {
    language = prefs.prefs().settings.language;
  } else if (prefs.uiLanguage()) {
    language = *prefs.uiLanguage();
  } else {
    language = std::string(deviceLanguage());
  }
  // Set before anybody is told, so that listeners which build their texts now use the right
  // language.
  setCurrentLanguage(language);
  // The list is swapped for an empty one before the loop. An area that becomes owed while
  // listeners run is added to the new list, which keeps this loop's own list unchanged.
  for (AreaNotifier* area : std::exchange(_owed, {})) area->tellListeners();
  notifyChanged();
}

// An area is listed once however often it changes, so three changes during a hold lead to one call
// of its listeners.
void AppState::owe(AreaNotifier& area) {
  if (std::find(_owed.begin(), _owed.end(), &area) == _owed.end()) _owed.push_back(&area);
}

// Tells one area without marking the core listeners as owed, unlike notifyListeners. The state's
// general change signal still follows.
void AppState::changed(AreaNotifier& area) {
  owe(area);
  _tellListeners();
}

// Goes in two steps, from the chat to its home origin and from the origin to the client for it.
Api& AppState::apiFor(int64_t chat) { return _parts->originsState->apiOf(_parts->originsState->homeOf(chat)); }

void AppState::_setHome(int64_t chat, const std::string& origin) { _chatsState->_setHome(chat, origin); }

// Clears what is known of bots, home sections and people. The zero is sent out explicitly, so that
// a shown unread count does not stay behind.
void AppState::_forgetChats() {
  _chatsState->bots().clear();
  _parts->homeSections->forgetAll();
  _parts->peopleState->forgetAll();
  _chatsState->unreadShown().emit(0);
}

// Swallows failures derived from std::exception, so it can run without a caller that handles them.
// Anything else still passes through.
async::Task<void> AppState::_openQuietly(int64_t chat) {
  try {
    co_await _parts->historyState->openChat(chat, true);
  } catch (const std::exception&) {
    // The chat screen shows its own load failure and retry.
  }
}

// Runs a request that has no result and returns the origin that routedAt reports. As routedAt
// works with a value, the request is wrapped into one that gives a bool, which is then ignored.
async::Task<std::string> AppState::routed(int64_t chat, std::function<async::Task<void>(Api&)> request) {
  std::function<async::Task<bool>(Api&)> ended = [request](Api& api) { return app_state::ended(request(api)); };
  auto [done, origin] = co_await routedAt(chat, std::move(ended));
  co_return origin;
}

// ---- Disposal ----------------------------------------------------------------------------------------

// The order matters: the state is marked disposed and the generation moved before anything a running
// step could still reach is released, so every step stops at its next test.
void AppState::dispose() {
  // A second call does nothing, so an owner may dispose early and the destructor may test again.
  if (disposed()) return;
  _sessionSteps->dispose();
  // The hooks call into this state and its parts, so they are taken off the session before those
  // parts are shut down.
  _api->session().onUnauthorized = nullptr;
  _api->session().onTokenTaken = nullptr;
  _parts->deviceCopies->cancelCacheWrite();
  _parts->deletesState->stop();
  // These hooks reach the health and people parts. They go before the probe stops, so that a late
  // network result cannot start work in the health part again.
  _api->session().onNetworkResult = nullptr;
  _api->session().onTransportFailure = nullptr;
  _api->session().onPeerNeedsUpdate = nullptr;
  _parts->health->stopProbe();
  _parts->callsState->stop();
  // The sockets close before the origins state that holds them is disposed.
  _parts->originsState->closeSockets();
  _parts->typingState->stop();
  _parts->outbox->cancelPendingSends(true);
  _parts->originsState->dispose();
  // ---- The device message store's listeners, the update and storage timers.
  _parts->deviceCopies->stopStore();
  _parts->updateState->stopChecks();
  _parts->storageState->stop();
  _parts->voiceChatState->dispose();
  _disposeVoice();
  _parts->voiceOutbox->closeVoiceQueue();
  // Comes last, so a task that one of the steps above has added is cancelled as well.
  _tasks.cancelAll();
}

// ---- Session -----------------------------------------------------------------------------------------

// The session's operations and reads, kept by its steps (app/state/session/).
async::Task<void> AppState::boot() { return _sessionSteps->boot(); }
bool AppState::disposed() const { return _sessionSteps->disposed(); }
// Long-running steps take this number at their start and compare it after each wait; a different
// number means that their session has ended.
uint64_t AppState::generation() const { return _sessionSteps->generation(); }
bool AppState::booting() const { return _sessionSteps->booting(); }
bool AppState::awaitingServer() const { return _sessionSteps->awaitingServer(); }
// The pointer leads into the session steps' own record and is null when nobody is signed in. It
// should not be kept over a wait, because the account may change or go in the meantime.
const Account* AppState::user() const {
  const std::optional<Account>& user = _sessionSteps->user();
  return user ? &*user : nullptr;
}
// A missing user alone is not enough: while the state is booting or waiting for the server it is
// not yet known whether somebody is signed in, so the sign-in screen stays away.
bool AppState::signInShown() const { return !booting() && !awaitingServer() && !user(); }
bool AppState::sessionEnded() const { return _sessionSteps->sessionEnded(); }
async::Task<void> AppState::recheckSession() { return _sessionSteps->recheckSession(); }
bool AppState::takeKeychainWriteProblem() { return _sessionSteps->takeKeychainWriteProblem(); }
async::Task<void> AppState::refreshMe() { return _sessionSteps->refreshMe(); }
// The texts are taken by value and moved on, so the task does not depend on strings that the
// caller may release while it runs.
async::Task<void> AppState::changePassword(std::string current, std::string fresh) {
  return _sessionSteps->changePassword(std::move(current), std::move(fresh));
}
async::Task<void> AppState::signIn(std::string username, std::string password) {
  return _sessionSteps->signIn(std::move(username), std::move(password));
}
async::Task<void> AppState::signUp(std::string username, std::string password, std::string name, bool acceptTerms) {
  return _sessionSteps->signUp(std::move(username), std::move(password), std::move(name), acceptTerms);
}
async::Task<void> AppState::signOut() { return _sessionSteps->signOut(); }
async::Task<void> AppState::deleteAccount(std::string password) {
  return _sessionSteps->deleteAccount(std::move(password));
}
// No value means that no sign-out is under way.
std::optional<async::Task<void>> AppState::pendingSignOut() const { return _sessionSteps->pendingSignOut(); }

// The stored keys end with the home origin, so two home servers on one device do not share their
// values. Changing the text of a key would leave the values already stored under the old one
// unfound.
std::string AppState::signedInKey() const { return "plimochat.signed_in." + _api->origin.toString(); }
std::string AppState::serversKey() const { return "plimochat.servers." + _api->origin.toString(); }
std::string AppState::cacheSessionKey() const { return "chat-cache-session:" + _api->origin.toString(); }
// With nobody signed in the key is made for account 0, so the language of the signed-out screens
// is kept apart from that of each account.
std::string AppState::languageKey() const { return SessionSteps::languageKeyOf(user() ? user()->id : 0); }

// Called by dispose before the voice queue is closed. The recording session is asked for through
// voiceIfMade, so ending the state does not create one just to stop it.
void AppState::_disposeVoice() {
  // The count goes quiet first: the player's output ends with it, and nobody is told any more.
  _parts->voiceState->silence();
  // A live take's recorder stops before the device choice it watches goes.
  if (voice::VoiceSession* session = _parts->voiceOutbox->voiceIfMade()) session->dispose();
  // The player's engine detaches from the device choice, so it goes before the choice.
  _parts->voiceState->dispose();
}

bool refreshRunning(const AppState& state) { return state.refresher().refreshing(); }

}  // namespace plimo
