// Construction, notification and disposal of the application state, and the session steps every
// area uses: the signed-in account, the sign-out reset, the leave chain and the sync request limit.

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <utility>

#include "app/api/account_api.h"
#include "app/api/api_exception.h"
#include "app/calls/call_controller.h"
#include "app/kit/log.h"
#include "app/kit/sha256.h"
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
#include "app/state/search/search_state.h"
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
      _api(services.api ? std::move(services.api) : homeClient(environment)),
      _chatCache(services.chatCache ? std::move(services.chatCache)
                                    : std::make_unique<FileChatCache>(environment.folders().data / "cache")) {
  _chatsSide = std::make_unique<ChatsSide>(*this);
  _chatsState = std::make_unique<ChatsState>(static_cast<StateLife&>(*this), _coreChanges, *_chatsSide);
  _healthSide = std::make_unique<HealthSide>(*this);
  _health = std::make_unique<ConnectionHealth>(static_cast<StateLife&>(*this), *_api, environment.clock(), *_healthSide);
  _originsSide = std::make_unique<OriginsSide>(*this);
  _originsState = std::make_unique<OriginsState>(static_cast<StateLife&>(*this), *_api, environment.clock(), *_health,
                                                 *_originsSide);
  _startSearch();
  // The home client's hooks. The person hooks join with the people area.
  _api->session().onUnauthorized = [this] { _onUnauthorized(); };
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
  if (!_session.disposed) dispose();
}

// ---- Notification ------------------------------------------------------------------------------------

void AppState::notifyListeners() {
  owe(_coreChanges);
  _tellListeners();
}

void AppState::_tellListeners() {
  _memos.clear();
  // A disposed state has no listeners left to tell.
  if (_notify.hold || _session.disposed) return;
  AccountPrefs& prefs = *_accountPrefs;
  if (prefs.prefsLoaded() && _session.user && prefs.prefs().settings.language != prefs.uiLanguage()) {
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

void AppState::_forgetChats() {
  _chatsState->bots().clear();
  _homeSections->forgetAll();
  _peopleState->forgetAll();
  _chatsState->unreadShown().emit(0);
}

void AppState::_setHome(int64_t chat, const std::string& origin) { _chatsState->_setHome(chat, origin); }

async::Task<void> AppState::_openQuietly(int64_t chat) {
  try {
    co_await _historyState->openChat(chat, true);
  } catch (const std::exception&) {
    // The chat screen shows its own load failure and retry.
  }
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
  if (_session.disposed) return;
  _session.disposed = true;
  _api->abortRequests();
  ++_session.generation;
  _session.syncCancel.abort();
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

// The one setter of the signed-in account.
void AppState::_setUser(std::optional<Account> account) {
  const std::optional<int64_t> before = signedInId(*this);
  const std::optional<int64_t> after = account ? std::optional<int64_t>(account->id) : std::nullopt;
  // Another account's privacy answer has not come yet: its receipts show until it says otherwise.
  if (before != after) _chatsState->setReadReceiptsOn(true);
  _session.user = std::move(account);
  // The session is shared by the home client and every client of a further origin, so all of them
  // take the new own id and file permission at once.
  ApiSession& session = _api->session();
  session.ownId = _session.user ? _session.user->id : 0;
  session.groupFiles = _session.user && _session.user->features.groupFiles;
  _callsState->sync();
}

std::string AppState::signedInKey() const { return "plimochat.signed_in." + _api->origin.toString(); }
std::string AppState::serversKey() const { return "plimochat.servers." + _api->origin.toString(); }
std::string AppState::cacheSessionKey() const { return "chat-cache-session:" + _api->origin.toString(); }
std::string AppState::languageKey() const { return _languageKeyOf(_session.user ? _session.user->id : 0); }
std::string AppState::_languageKeyOf(int64_t accountId) const {
  return "plimochat.language." + std::to_string(accountId);
}

std::string AppState::_sessionDigest() const { return kit::sha256Hex(_api->session().token); }

bool AppState::takeKeychainWriteProblem() {
  if (_session.sessionProblem != "write" || _session.sessionProblemTaken) return false;
  _session.sessionProblemTaken = true;
  return true;
}

// A new token is kept on the device, a dropped one removed; the run is remembered so that a sign-in
// can wait until its token is safe before it tells the user about a keyring problem.
void AppState::_watchToken() {
  _api->session().onTokenTaken = [this](const std::string& token) {
    async::Deferred<void> saved;
    _session.tokenSave = saved;
    SessionTokenStore& store = _environment.session();
    async::Task<void> step = token.empty() ? store.clear() : store.save(token);
    _tasks.add(app_state::forwardInto(std::move(step), saved));
  };
}

// The order matters: the generation moves before anything is aborted, so every step that an abort
// or a cancel resumes finds its session gone; and every piece of work that could still write into
// the account is stopped before the fields it would write are cleared.
async::Task<void> AppState::_forget() {
  // The signed-in record goes first, so that a start that comes next finds nobody; the leave waits
  // for it.
  async::Task<void> record = _keepSignedIn(std::nullopt);
  _tasks.add(std::move(record));
  _session.awaitingServer = false;
  _session.awaitingAccountId.reset();
  ++_session.generation;
  _api->abortRequests();
  _originsState->abortRequests();
  _session.syncCancel.abort();
  _session.syncCancel = async::AbortTrigger();
  _outbox->cancelPendingSends();
  _voiceChatState->signedOut();
  _voiceOutbox->voiceSignedOut();
  _session.cacheReady = false;
  // The store's flags and pending write, the storage summary and its poll.
  _deviceCopies->forgetStore();
  _storageState->forget();
  _originsState->forgetSyncs();
  _differences->forgetAll();
  _refresher->forgetAll();
  _peopleState->avatarBook().clear();
  // The deletion timers are reset here once their area exists.
  async::Deferred<void> voice = _startVoiceCleanup();
  _alertsState->forgetAll();
  // While the home socket is still up: a live call's end reaches the peer.
  _callsState->stop();
  _originsState->closeSockets();
  _health->forget();
  _originsState->forgetNodes();
  _servers.servers.clear();
  _setUser(std::nullopt);
  _forgetChats();
  _foldersState->forgetAll();
  _searchState->forget();
  _chatsState->forgetAll();
  // Stops the vanish timers and retires the history area's queued steps.
  _historyState->forgetAll();
  // Stops the saved-chat deletion watch; the clearing marks were of this account.
  _deletesState->forgetAll();
  _groupsState->forgetAll();
  _typingState->forgetAll();
  _pinsState->forgetAll();
  // Call counts and notification marks were the account's; a queued hand-over is dropped.
  _liveEvents->forgetAll();
  _prefsState->forgetConsents();
  // The preferences, owed drafts and the load in flight; their files stay for the next sign-in.
  _accountPrefs->forget();
  _memos.clear();
  _alertsState->showBadge();
  // The history request counters reset here too once they exist.
  notifyListeners();
  co_await voice.wait();
}

async::Deferred<void> AppState::_startVoiceCleanup() {
  std::optional<async::Deferred<void>> previous = _session.forgetChain;
  async::Deferred<void> done;
  _session.forgetChain = done;
  const uint64_t serial = ++_session.forgetSerial;
  auto run = [](AppState* self, std::optional<async::Deferred<void>> previous, async::Deferred<void> done,
                uint64_t serial) -> async::Task<void> {
    auto both = [](AppState* self, std::optional<async::Deferred<void>> previous) -> async::Task<void> {
      async::Task<void> voice = self->_forgetVoice();
      if (previous) {
        try {
          co_await previous->wait();
        } catch (const std::exception& e) {
          logLine("voice", std::string("previous cleanup failed (") + typeid(e).name() + ")");
        }
      }
      co_await std::move(voice);
    };
    std::exception_ptr late = std::make_exception_ptr(async::AbortedError("time limit"));
    try {
      co_await app_state::within(self->_environment.clock(), kVoiceCleanupLimit, both(self, previous), late);
    } catch (const std::exception& e) {
      // Two sign-outs never clean up at once, but a hung clean-up never holds the next one for long.
      logLine("voice", std::string("sign-out cleanup failed (") + typeid(e).name() + ")");
    }
    done.resolve();
    if (self->_session.forgetSerial == serial) self->_session.forgetChain.reset();
  };
  _tasks.add(run(this, previous, done, serial));
  return done;
}

async::Task<void> AppState::_forgetVoice() {
  _voiceState->forgetMarks();
  _accountPrefs->forgetVoiceLocal();
  // A device that never kept a voice setting keeps no value either.
  const char* key = AccountPrefs::kVoiceSettingsKey;
  const std::optional<std::string> kept = co_await _environment.keyValues().read(key);
  if (kept && !kept->empty() && *kept != "{}") co_await _environment.keyValues().write(key, "{}");
  co_await _voiceState->forgetPlayer();
  // The composer's session is reset after the player stopped: held and binned clips go with their
  // files, and a live take ends without a clip.
  if (voice::VoiceSession* session = _voiceOutbox->voiceIfMade()) {
    auto nothingElse = []() -> async::Task<void> { co_return; };
    co_await session->reset(nothingElse());
  }
  notifyListeners();
}

void AppState::_disposeVoice() {
  // The count goes quiet first: the player's output ends with it, and nobody is told any more.
  _voiceState->silence();
  // A live take's recorder stops before the device choice it watches goes.
  if (voice::VoiceSession* session = _voiceOutbox->voiceIfMade()) session->dispose();
  // The player's engine detaches from the device choice, so it goes before the choice.
  _voiceState->dispose();
}

async::Task<void> AppState::_leave(std::function<async::Task<void>()> step) {
  async::Deferred<void> stepDone;
  async::Deferred<void> record;
  std::optional<async::Deferred<void>> earlier = _session.leaving;
  _session.leaving = record;
  const uint64_t serial = ++_session.leaveSerial;
  _tasks.add(app_state::forwardInto(step(), stepDone));
  auto recordRun = [](AppState* self, std::optional<async::Deferred<void>> earlier, async::Deferred<void> stepDone,
                      async::Deferred<void> record, uint64_t serial) -> async::Task<void> {
    try {
      if (earlier) co_await earlier->wait();
    } catch (const std::exception&) {
    }
    try {
      co_await stepDone.wait();
    } catch (const std::exception&) {
    }
    async::Deferred<void> writes = self->_session.signedInWrites;
    co_await writes.wait();
    if (std::optional<async::Deferred<void>> voice = self->_session.forgetChain) co_await voice->wait();
    record.resolve();
    if (self->_session.leaveSerial == serial) self->_session.leaving.reset();
  };
  _tasks.add(recordRun(this, std::move(earlier), stepDone, record, serial));
  co_await stepDone.wait();
}

std::optional<async::Task<void>> AppState::pendingSignOut() const {
  if (!_session.leaving) return std::nullopt;
  return _session.leaving->wait();
}

async::Task<void> AppState::_wipeChatCache() {
  _session.cacheReady = false;
  _deviceCopies->cancelCacheWrite();
  async::Clock& clock = _environment.clock();
  // The session record goes and the pending link of the write chain ends (it writes nothing now that
  // the binding is off) before the copies are erased, so no late write lands after the wipe.
  auto unbind = [](LocalStore& values, std::string key, async::Deferred<void> pending) -> async::Task<void> {
    async::Task<void> record = values.write(std::move(key), "");
    co_await pending.wait();
    co_await std::move(record);
  };
  std::exception_ptr late = std::make_exception_ptr(async::AbortedError("time limit"));
  try {
    co_await app_state::within(clock, kDeviceStoreLimit,
                               unbind(_environment.keyValues(), cacheSessionKey(), _deviceCopies->cacheWrites()), late);
  } catch (const std::exception& e) {
    logLine("state", std::string("cache binding cleanup failed (") + typeid(e).name() + ")");
  }
  // A message store that cannot be wiped still leaves the JSON copy wiped; its failure comes last.
  std::exception_ptr storeFailure;
  try {
    co_await _deviceCopies->deviceStore().wipe();
  } catch (const std::exception&) {
    storeFailure = std::current_exception();
  }
  co_await _chatCache->wipe();
  _session.lastUserId.reset();
  if (storeFailure) std::rethrow_exception(storeFailure);
}

// The home client's session-refused hook.
void AppState::_onUnauthorized() {
  if (_session.verifying || !_session.user || _session.disposed) return;
  if (_session.leaving) return;
  _session.sessionEnded = true;
  // Quick sign-in is never offered automatically after this (it joins with quick sign-in).
  _tasks.add(_leave([this] { return _endLiveSession(); }));
}

// Started together and awaited together: nothing of the refused session may stay on the device.
async::Task<void> AppState::_endLiveSession() {
  async::Task<void> forgetting = _forget();
  _api->session().token = "";
  async::Task<bool> clearing =
      app_state::boundedStep(_environment.clock(), kDeviceStoreLimit, _environment.session().clear());
  async::Task<void> wiping = _wipeChatCache();
  co_await std::move(forgetting);
  co_await std::move(clearing);
  try {
    co_await std::move(wiping);
  } catch (const std::exception& e) {
    app_state::logWipeFailure(e);
  }
}

async::Task<std::optional<Account>> AppState::_askMe() { return _syncRequest(AccountApi::me(*_api)); }

}  // namespace plimo
