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

std::unique_ptr<Api> homeClient(AppEnvironment& environment) {
  Api::Options options;
  options.origin = environment.origin();
  return std::make_unique<Api>(environment.clock(), std::move(options));
}

}  // namespace

// The typing service's reach into the state: the home socket.
struct AppState::TypingHooks final : TypingLinks {
  explicit TypingHooks(AppState& state) : state(state) {}
  bool hasHomeSocket() const override { return state._originsState->homeSocket() != nullptr; }
  void sendHome(const Json& frame) override {
    if (LiveSocket* socket = state._originsState->homeSocket()) socket->send(frame);
  }
  AppState& state;
};

class AppState::UpdateSide final : public UpdateLinks {
 public:
  explicit UpdateSide(AppState& state) : _state(state) {}
  std::optional<async::Deferred<void>> beforeExit() override { return _state.beforeExit(); }
  void cancelExit() override { _state._callsState->cancelExit(); }

 private:
  AppState& _state;
};

class AppState::HealthSide final : public HealthLinks {
 public:
  explicit HealthSide(AppState& state) : _state(state) {}
  void serverAnswered(const std::string& origin, const std::optional<async::AbortTrigger>& answered) override {
    _state._outbox->wakeAndRecoverSends(origin, answered);
  }

 private:
  AppState& _state;
};

class AppState::QuickSide final : public QuickLinks {
 public:
  explicit QuickSide(AppState& state) : _state(state) {}
  std::optional<int64_t> quickAccount() const override { return signedInId(_state); }
  std::set<int64_t>& quickLater() override { return _state._rememberedState->quickLater(); }
  const std::set<int64_t>& quickLater() const override { return _state._rememberedState->quickLater(); }

 private:
  AppState& _state;
};

AppState::AppState(AppEnvironment& environment) : AppState(environment, Services{}) {}

AppState::AppState(AppEnvironment& environment, Services services)
    : _environment(environment),
      _sessionSteps(std::make_unique<SessionSteps>(*this)),
      _api(services.api ? std::move(services.api) : homeClient(environment)),
      _chatCache(services.chatCache ? std::move(services.chatCache)
                                    : std::make_unique<FileChatCache>(environment.folders().data / "cache")) {
  _healthSide = std::make_unique<HealthSide>(*this);
  _health = std::make_unique<ConnectionHealth>(static_cast<StateLife&>(*this), *_api, environment.clock(), *_healthSide);
  _originsSide = std::make_unique<OriginsSide>(*this);
  _originsState = std::make_unique<OriginsState>(static_cast<StateLife&>(*this), *_api, environment.clock(), *_health,
                                                 *_originsSide);
  _startSearch();
  // The home client's hooks. The person hooks join with the people area.
  _api->session().onUnauthorized = [this] { _sessionSteps->onUnauthorized(); };
  // Every client of a further origin shares this session, so the hook asks which one reports.
  _api->session().onNetworkResult = [this](bool success, bool degraded) {
    const std::string& origin = _api->session().currentOrigin;
    _health->onNetworkResult(origin == _api->origin.toString() ? std::string() : origin, success, degraded,
                             _api->session().currentAbortTrigger);
  };
  _api->session().onTransportFailure = [this] { _health->onTransportFailure(); };
  _api->session().onPeerNeedsUpdate = [this](int64_t chatId, bool needsUpdate) { _peopleState->peerAnswered(chatId, needsUpdate); };
  StateLife& life = *this;
  ChatRouting& routing = *this;
  _rememberedState = std::make_unique<RememberedState>(life, environment.keyValues(), environment.clock(),
                                                       _api->origin.toString());
  _pinsState = std::make_unique<PinsState>(
      life, routing, environment.clock(),
      services.planCollapse ? std::move(services.planCollapse)
                            : std::make_unique<FilePlanCollapse>(environment.folders().config / "plan-collapsed.json"));
  _historyBridge = std::make_unique<HistoryBridge>(*this);
  _historyState = std::make_unique<HistoryState>(life, routing, environment.clock(), *_pinsState, *_historyBridge);
  _copiesSide = std::make_unique<CopiesSide>(*this);
  _deviceCopies = std::make_unique<DeviceCopies>(life, *_copiesSide, *_api, environment.clock(), environment.keyValues(),
                                                 *_chatCache, *_historyState, environment.folders().data / "cache",
                                                 std::move(services.deviceStore));
  _sectionsSide = std::make_unique<SectionsSide>(*this);
  _homeSections = std::make_unique<HomeSections>(life, routing, *_api, environment.clock(), *_historyState, *_sectionsSide);
  _typingHooks = std::make_unique<TypingHooks>(*this);
  _typingState = std::make_unique<TypingState>(life, *_api, environment.clock(), *_typingHooks);
  _fileLinks = _fileSide();
  _fileOutbox = std::make_unique<FileOutbox>(life, routing, *_api, environment.clock(), environment.keyValues(),
                                             *_typingState, *_fileLinks);
  _peopleSide = std::make_unique<PeopleSide>(*this);
  _peopleState = std::make_unique<PeopleState>(life, *_api, environment.clock(), environment.keyValues(), *_peopleSide);
  _groupsSide = std::make_unique<GroupsSide>(*this);
  _groupsState = std::make_unique<GroupsState>(life, routing, *_api, environment.clock(), *_groupsSide);
  _alertsSide = std::make_unique<AlertsSide>(*this);
  _alertsState = std::make_unique<AlertsState>(*_api, environment.clock(), *_alertsSide);
  _outboxSide = std::make_unique<OutboxSide>(*this);
  _outbox = std::make_unique<Outbox>(life, routing, *_outboxSide, *_api, *_typingState, environment.clock(),
                                     environment.keyValues());
  _folderLinks = std::make_unique<FolderLinks>(*this);
  _foldersState = std::make_unique<FoldersState>(life, *_api, environment.clock(), *_folderLinks);
  _storageLinks = _storageSide();
  _storageState = std::make_unique<StorageState>(life, *_storageLinks, *_api, environment.clock(),
                                                 environment.keyValues(), environment.folders().cache);
  _callsSide = std::make_unique<CallsSide>(*this);
  _callsState = std::make_unique<CallsState>(life, *_callsSide, *_api, environment.clock(), environment.keyValues());
  _refreshSide = std::make_unique<RefreshSide>(*this);
  _refresher = std::make_unique<ChatListRefresh>(life, environment.clock(), *_callsState, *_groupsState, *_historyState,
                                                 *_refreshSide);
  _themeSide = std::make_unique<ThemeSide>(*this);
  _themeSync = std::make_unique<ThemeSync>(life, *_themeSide, *_api, environment.keyValues());
  _prefsSide = std::make_unique<PrefsSide>(*this);
  _prefsState = std::make_unique<PrefsState>(life, *_prefsSide, *_api, environment.clock());
  _accountSide = std::make_unique<AccountSide>(*this);
  _accountPrefs = std::make_unique<AccountPrefs>(life, *_accountSide, *_api, environment.clock(), *_themeSync,
                                                 environment.folders().config);
  _tasks.add(_accountPrefs->_loadVoiceLocal());
  _voiceSide = std::make_unique<VoiceSide>(*this);
  VoiceState::Folders clipFolders{environment.folders().data, environment.folders().cache};
  _voiceState = std::make_unique<VoiceState>(life, routing, *_voiceSide, *_api, environment.clock(),
                                             environment.keyValues(), std::move(clipFolders));
  _voiceChatsSide = std::make_unique<VoiceChatsSide>(*this);
  _voiceChatState = std::make_unique<VoiceChatState>(life, *_voiceChatsSide, *_voiceState, *_api, environment.clock());
  _updateSide = std::make_unique<UpdateSide>(*this);
  _updateState = std::make_unique<UpdateState>(
      life, *_api, environment.clock(),
      services.selfUpdate ? std::move(services.selfUpdate)
                          : desktopSelfUpdate(_api->client(), environment.folders().cache / "updates"),
      *_updateSide);
  _quickSide = std::make_unique<QuickSide>(*this);
  _quickState = std::make_unique<QuickState>(life, environment.keyValues(), environment.clock(), *_api, *_quickSide);
  _voiceOutboxSide = std::make_unique<VoiceOutboxSide>(*this);
  _voiceOutbox = std::make_unique<VoiceOutbox>(life, routing, environment, *_voiceOutboxSide);
  _deletesSide = std::make_unique<DeletesSide>(*this);
  _deletesState = std::make_unique<DeletesState>(
      life, routing, environment.clock(),
      DeletesState::Services{.health = *_health,
                             .history = *_historyState,
                             .pins = *_pinsState,
                             .people = *_peopleState,
                             .groups = *_groupsState,
                             .outbox = *_outbox,
                             .voiceOutbox = *_voiceOutbox,
                             .playback = *_voiceState},
      *_deletesSide);
  _differenceSide = std::make_unique<DifferenceSide>(*this);
  _differences = std::make_unique<DifferenceApply>(
      life,
      DifferenceApply::Services{*_groupsState, *_historyState, *_pinsState, *_outbox, *_voiceOutbox, *_voiceChatState},
      *_differenceSide);
  _liveEventsSide = std::make_unique<LiveEventsSide>(*this);
  _liveEvents = std::make_unique<LiveEvents>(
      life, *_liveEventsSide,
      LiveEvents::Services{.api = *_api, .alerts = *_alertsState, .calls = *_callsState, .folders = *_foldersState,
                           .groups = *_groupsState, .history = *_historyState, .outbox = *_outbox,
                           .people = *_peopleState, .pins = *_pinsState, .typing = *_typingState,
                           .voiceChat = *_voiceChatState, .voiceOutbox = *_voiceOutbox});
}

AppState::~AppState() {
  _themeSync->bindThemes(nullptr);
  if (!disposed()) dispose();
}

// ---- Notification ------------------------------------------------------------------------------------

void AppState::notifyListeners() {
  owe(_coreChanges);
  _tellListeners();
}

void AppState::_tellListeners() {
  _memos.clear();
  // A disposed state has no listeners left to tell.
  if (_notify.hold || disposed()) return;
  AccountPrefs& prefs = *_accountPrefs;
  if (prefs.prefsLoaded() && user() && prefs.prefs().settings.language != prefs.uiLanguage()) {
    prefs.rememberLanguage(prefs.prefs().settings.language);
    // Remembered for the next start, which shows this language before the preferences arrive.
    _tasks.add(_environment.keyValues().write(languageKey(), *prefs.uiLanguage()));
  }
  std::string language;
  if (prefs.prefsLoaded()) {
    language = prefs.prefs().settings.language;
  } else if (prefs.uiLanguage()) {
    language = *prefs.uiLanguage();
  } else {
    language = std::string(deviceLanguage());
  }
  setCurrentLanguage(language);
  for (AreaNotifier* area : std::exchange(_notify.owed, {})) area->tellListeners();
  notifyChanged();
}

void AppState::owe(AreaNotifier& area) {
  if (std::find(_notify.owed.begin(), _notify.owed.end(), &area) == _notify.owed.end()) _notify.owed.push_back(&area);
}

void AppState::changed(AreaNotifier& area) {
  owe(area);
  _tellListeners();
}

Api& AppState::apiFor(int64_t chat) { return _originsState->apiOf(_originsState->homeOf(chat)); }

void AppState::_setHome(int64_t chat, const std::string& origin) {
  auto found = _chats.homes.find(chat);
  if (found != _chats.homes.end() && found->second == origin) return;
  _chats.homes[chat] = origin;
  _chats.homesChanged = true;
  _deviceCopies->scheduleCacheWrite();
}

async::Task<std::string> AppState::routed(int64_t chat, std::function<async::Task<void>(Api&)> request) {
  std::function<async::Task<bool>(Api&)> ended = [request](Api& api) { return app_state::ended(request(api)); };
  auto [done, origin] = co_await routedAt(chat, std::move(ended));
  co_return origin;
}

// ---- Disposal ----------------------------------------------------------------------------------------

// The order matters: the state is marked disposed and the generation moved before anything a running
// step could still reach is released, so every step stops at its next test.
void AppState::dispose() {
  if (disposed()) return;
  _sessionSteps->dispose();
  _api->session().onUnauthorized = nullptr;
  _api->session().onTokenTaken = nullptr;
  _deviceCopies->cancelCacheWrite();
  _deletesState->stop();
  _api->session().onNetworkResult = nullptr;
  _api->session().onTransportFailure = nullptr;
  _api->session().onPeerNeedsUpdate = nullptr;
  _health->stopProbe();
  _callsState->stop();
  _originsState->closeSockets();
  _typingState->stop();
  _outbox->cancelPendingSends(true);
  _originsState->dispose();
  // ---- The device message store's listeners, the update and storage timers.
  _deviceCopies->stopStore();
  _updateState->stopChecks();
  _storageState->stop();
  _voiceChatState->dispose();
  _disposeVoice();
  _voiceOutbox->closeVoiceQueue();
  _tasks.cancelAll();
}

// ---- Session -----------------------------------------------------------------------------------------

// The session's operations and reads, kept by its steps (app/state/session/).
async::Task<void> AppState::boot() { return _sessionSteps->boot(); }
bool AppState::disposed() const { return _sessionSteps->disposed(); }
uint64_t AppState::generation() const { return _sessionSteps->generation(); }
bool AppState::booting() const { return _sessionSteps->booting(); }
bool AppState::awaitingServer() const { return _sessionSteps->awaitingServer(); }
const Account* AppState::user() const {
  const std::optional<Account>& user = _sessionSteps->user();
  return user ? &*user : nullptr;
}
bool AppState::signInShown() const { return !booting() && !awaitingServer() && !user(); }
bool AppState::sessionEnded() const { return _sessionSteps->sessionEnded(); }
async::Task<void> AppState::recheckSession() { return _sessionSteps->recheckSession(); }
bool AppState::takeKeychainWriteProblem() { return _sessionSteps->takeKeychainWriteProblem(); }
async::Task<void> AppState::refreshMe() { return _sessionSteps->refreshMe(); }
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
std::optional<async::Task<void>> AppState::pendingSignOut() const { return _sessionSteps->pendingSignOut(); }

std::string AppState::signedInKey() const { return "plimochat.signed_in." + _api->origin.toString(); }
std::string AppState::serversKey() const { return "plimochat.servers." + _api->origin.toString(); }
std::string AppState::cacheSessionKey() const { return "chat-cache-session:" + _api->origin.toString(); }
std::string AppState::languageKey() const { return SessionSteps::languageKeyOf(user() ? user()->id : 0); }

void AppState::_disposeVoice() {
  // The count goes quiet first: the player's output ends with it, and nobody is told any more.
  _voiceState->silence();
  // A live take's recorder stops before the device choice it watches goes.
  if (voice::VoiceSession* session = _voiceOutbox->voiceIfMade()) session->dispose();
  // The player's engine detaches from the device choice, so it goes before the choice.
  _voiceState->dispose();
}

bool refreshRunning(const AppState& state) { return state.refresher().refreshing(); }

}  // namespace plimo
