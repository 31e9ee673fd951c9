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
struct AppState::Parts::TypingHooks final : TypingLinks {
  explicit TypingHooks(AppState& state) : state(state) {}
  bool hasHomeSocket() const override { return state._parts->originsState->homeSocket() != nullptr; }
  void sendHome(const Json& frame) override {
    if (LiveSocket* socket = state._parts->originsState->homeSocket()) socket->send(frame);
  }
  AppState& state;
};

class AppState::Parts::UpdateSide final : public UpdateLinks {
 public:
  explicit UpdateSide(AppState& state) : _state(state) {}
  std::optional<async::Deferred<void>> beforeExit() override { return _state.beforeExit(); }
  void cancelExit() override { _state._parts->callsState->cancelExit(); }

 private:
  AppState& _state;
};

class AppState::Parts::HealthSide final : public HealthLinks {
 public:
  explicit HealthSide(AppState& state) : _state(state) {}
  void serverAnswered(const std::string& origin, const std::optional<async::AbortTrigger>& answered) override {
    _state._parts->outbox->wakeAndRecoverSends(origin, answered);
  }

 private:
  AppState& _state;
};

class AppState::Parts::QuickSide final : public QuickLinks {
 public:
  explicit QuickSide(AppState& state) : _state(state) {}
  std::optional<int64_t> quickAccount() const override { return signedInId(_state); }
  std::set<int64_t>& quickLater() override { return _state._parts->rememberedState->quickLater(); }
  const std::set<int64_t>& quickLater() const override { return _state._parts->rememberedState->quickLater(); }

 private:
  AppState& _state;
};

AppState::AppState(AppEnvironment& environment) : AppState(environment, Services{}) {}

AppState::AppState(AppEnvironment& environment, Services services)
    : _environment(environment),
      _api(services.api ? std::move(services.api) : homeClient(environment)),
      _chatCache(services.chatCache ? std::move(services.chatCache)
                                    : std::make_unique<FileChatCache>(environment.folders().data / "cache")),
      _parts(std::make_unique<Parts>()) {
  _chatsSide = std::make_unique<ChatsSide>(*this);
  _chatsState = std::make_unique<ChatsState>(static_cast<StateLife&>(*this), _coreChanges, *_chatsSide);
  _parts->healthSide = std::make_unique<Parts::HealthSide>(*this);
  _parts->health = std::make_unique<ConnectionHealth>(static_cast<StateLife&>(*this), *_api, environment.clock(), *_parts->healthSide);
  _parts->originsSide = std::make_unique<Parts::OriginsSide>(*this);
  _parts->originsState = std::make_unique<OriginsState>(static_cast<StateLife&>(*this), *_api, environment.clock(), *_parts->health,
                                                 *_parts->originsSide);
  _startSearch();
  // The home client's hooks. The person hooks join with the people area.
  _api->session().onUnauthorized = [this] { _onUnauthorized(); };
  // Every client of a further origin shares this session, so the hook asks which one reports.
  _api->session().onNetworkResult = [this](bool success, bool degraded) {
    const std::string& origin = _api->session().currentOrigin;
    _parts->health->onNetworkResult(origin == _api->origin.toString() ? std::string() : origin, success, degraded,
                             _api->session().currentAbortTrigger);
  };
  _api->session().onTransportFailure = [this] { _parts->health->onTransportFailure(); };
  _api->session().onPeerNeedsUpdate = [this](int64_t chatId, bool needsUpdate) { _parts->peopleState->peerAnswered(chatId, needsUpdate); };
  StateLife& life = *this;
  ChatRouting& routing = *this;
  _parts->rememberedState = std::make_unique<RememberedState>(life, environment.keyValues(), environment.clock(),
                                                       _api->origin.toString());
  _parts->pinsState = std::make_unique<PinsState>(
      life, routing, environment.clock(),
      services.planCollapse ? std::move(services.planCollapse)
                            : std::make_unique<FilePlanCollapse>(environment.folders().config / "plan-collapsed.json"));
  _parts->historyBridge = std::make_unique<Parts::HistoryBridge>(*this);
  _parts->historyState = std::make_unique<HistoryState>(life, routing, environment.clock(), *_parts->pinsState, *_parts->historyBridge);
  _parts->copiesSide = std::make_unique<Parts::CopiesSide>(*this);
  _parts->deviceCopies = std::make_unique<DeviceCopies>(life, *_parts->copiesSide, *_api, environment.clock(), environment.keyValues(),
                                                 *_chatCache, *_parts->historyState, environment.folders().data / "cache",
                                                 std::move(services.deviceStore));
  _parts->sectionsSide = std::make_unique<Parts::SectionsSide>(*this);
  _parts->homeSections = std::make_unique<HomeSections>(life, routing, *_api, environment.clock(), *_parts->historyState, *_parts->sectionsSide);
  _parts->typingHooks = std::make_unique<Parts::TypingHooks>(*this);
  _parts->typingState = std::make_unique<TypingState>(life, *_api, environment.clock(), *_parts->typingHooks);
  _parts->fileLinks = _fileSide();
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
  _parts->refresher = std::make_unique<ChatListRefresh>(life, environment.clock(), *_parts->callsState, *_parts->groupsState, *_parts->historyState,
                                                 *_parts->refreshSide);
  _parts->themeSide = std::make_unique<Parts::ThemeSide>(*this);
  _parts->themeSync = std::make_unique<ThemeSync>(life, *_parts->themeSide, *_api, environment.keyValues());
  _parts->prefsSide = std::make_unique<Parts::PrefsSide>(*this);
  _parts->prefsState = std::make_unique<PrefsState>(life, *_parts->prefsSide, *_api, environment.clock());
  _parts->accountSide = std::make_unique<Parts::AccountSide>(*this);
  _parts->accountPrefs = std::make_unique<AccountPrefs>(life, *_parts->accountSide, *_api, environment.clock(), *_parts->themeSync,
                                                 environment.folders().config);
  _tasks.add(_parts->accountPrefs->_loadVoiceLocal());
  _parts->voiceSide = std::make_unique<Parts::VoiceSide>(*this);
  VoiceState::Folders clipFolders{environment.folders().data, environment.folders().cache};
  _parts->voiceState = std::make_unique<VoiceState>(life, routing, *_parts->voiceSide, *_api, environment.clock(),
                                             environment.keyValues(), std::move(clipFolders));
  _parts->voiceChatsSide = std::make_unique<Parts::VoiceChatsSide>(*this);
  _parts->voiceChatState = std::make_unique<VoiceChatState>(life, *_parts->voiceChatsSide, *_parts->voiceState, *_api, environment.clock());
  _parts->updateSide = std::make_unique<Parts::UpdateSide>(*this);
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
  _parts->differences = std::make_unique<DifferenceApply>(
      life,
      DifferenceApply::Services{*_parts->groupsState, *_parts->historyState, *_parts->pinsState, *_parts->outbox, *_parts->voiceOutbox, *_parts->voiceChatState},
      *_parts->differenceSide);
  _parts->liveEventsSide = std::make_unique<Parts::LiveEventsSide>(*this);
  _parts->liveEvents = std::make_unique<LiveEvents>(
      life, *_parts->liveEventsSide,
      LiveEvents::Services{.api = *_api, .alerts = *_parts->alertsState, .calls = *_parts->callsState, .folders = *_parts->foldersState,
                           .groups = *_parts->groupsState, .history = *_parts->historyState, .outbox = *_parts->outbox,
                           .people = *_parts->peopleState, .pins = *_parts->pinsState, .typing = *_parts->typingState,
                           .voiceChat = *_parts->voiceChatState, .voiceOutbox = *_parts->voiceOutbox});
}

AppState::~AppState() {
  _parts->themeSync->bindThemes(nullptr);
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
  AccountPrefs& prefs = *_parts->accountPrefs;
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

Api& AppState::apiFor(int64_t chat) { return _parts->originsState->apiOf(_parts->originsState->homeOf(chat)); }

void AppState::_setHome(int64_t chat, const std::string& origin) { _chatsState->_setHome(chat, origin); }

void AppState::_forgetChats() {
  _chatsState->bots().clear();
  _parts->homeSections->forgetAll();
  _parts->peopleState->forgetAll();
  _chatsState->unreadShown().emit(0);
}

async::Task<void> AppState::_openQuietly(int64_t chat) {
  try {
    co_await _parts->historyState->openChat(chat, true);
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
  _parts->deviceCopies->cancelCacheWrite();
  _parts->deletesState->stop();
  _api->session().onNetworkResult = nullptr;
  _api->session().onTransportFailure = nullptr;
  _api->session().onPeerNeedsUpdate = nullptr;
  _parts->health->stopProbe();
  _parts->callsState->stop();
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
  _parts->callsState->sync();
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
  _parts->originsState->abortRequests();
  _session.syncCancel.abort();
  _session.syncCancel = async::AbortTrigger();
  _parts->outbox->cancelPendingSends();
  _parts->voiceChatState->signedOut();
  _parts->voiceOutbox->voiceSignedOut();
  _session.cacheReady = false;
  // The store's flags and pending write, the storage summary and its poll.
  _parts->deviceCopies->forgetStore();
  _parts->storageState->forget();
  _parts->originsState->forgetSyncs();
  _parts->differences->forgetAll();
  _parts->refresher->forgetAll();
  _parts->peopleState->avatarBook().clear();
  // The deletion timers are reset here once their area exists.
  async::Deferred<void> voice = _startVoiceCleanup();
  _parts->alertsState->forgetAll();
  // While the home socket is still up: a live call's end reaches the peer.
  _parts->callsState->stop();
  _parts->originsState->closeSockets();
  _parts->health->forget();
  _parts->originsState->forgetNodes();
  _servers.servers.clear();
  _setUser(std::nullopt);
  _forgetChats();
  _parts->foldersState->forgetAll();
  _parts->searchState->forget();
  _chatsState->forgetAll();
  // Stops the vanish timers and retires the history area's queued steps.
  _parts->historyState->forgetAll();
  // Stops the saved-chat deletion watch; the clearing marks were of this account.
  _parts->deletesState->forgetAll();
  _parts->groupsState->forgetAll();
  _parts->typingState->forgetAll();
  _parts->pinsState->forgetAll();
  // Call counts and notification marks were the account's; a queued hand-over is dropped.
  _parts->liveEvents->forgetAll();
  _parts->prefsState->forgetConsents();
  // The preferences, owed drafts and the load in flight; their files stay for the next sign-in.
  _parts->accountPrefs->forget();
  _memos.clear();
  _parts->alertsState->showBadge();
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
  _parts->voiceState->forgetMarks();
  _parts->accountPrefs->forgetVoiceLocal();
  // A device that never kept a voice setting keeps no value either.
  const char* key = AccountPrefs::kVoiceSettingsKey;
  const std::optional<std::string> kept = co_await _environment.keyValues().read(key);
  if (kept && !kept->empty() && *kept != "{}") co_await _environment.keyValues().write(key, "{}");
  co_await _parts->voiceState->forgetPlayer();
  // The composer's session is reset after the player stopped: held and binned clips go with their
  // files, and a live take ends without a clip.
  if (voice::VoiceSession* session = _parts->voiceOutbox->voiceIfMade()) {
    auto nothingElse = []() -> async::Task<void> { co_return; };
    co_await session->reset(nothingElse());
  }
  notifyListeners();
}

void AppState::_disposeVoice() {
  // The count goes quiet first: the player's output ends with it, and nobody is told any more.
  _parts->voiceState->silence();
  // A live take's recorder stops before the device choice it watches goes.
  if (voice::VoiceSession* session = _parts->voiceOutbox->voiceIfMade()) session->dispose();
  // The player's engine detaches from the device choice, so it goes before the choice.
  _parts->voiceState->dispose();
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
  _parts->deviceCopies->cancelCacheWrite();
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
                               unbind(_environment.keyValues(), cacheSessionKey(), _parts->deviceCopies->cacheWrites()), late);
  } catch (const std::exception& e) {
    logLine("state", std::string("cache binding cleanup failed (") + typeid(e).name() + ")");
  }
  // A message store that cannot be wiped still leaves the JSON copy wiped; its failure comes last.
  std::exception_ptr storeFailure;
  try {
    co_await _parts->deviceCopies->deviceStore().wipe();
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
