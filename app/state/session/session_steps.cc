// The session's steps every sign-out and refusal goes through: the signed-in account, the sign-out
// reset, the leave chain, the wipe of the chat caches, the keeping of the session token, the voice
// clean-up of a sign-out and the end of the state's session.

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <utility>

#include "app/api/account_api.h"
#include "app/kit/log.h"
#include "app/kit/sha256.h"
#include "app/state/account/account_prefs.h"
#include "app/state/alerts/alerts_state.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/app_state_internal.h"
#include "app/state/calls/calls_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/copies/device_copies.h"
#include "app/state/deletes/deletes_state.h"
#include "app/state/difference/difference_apply.h"
#include "app/state/events/live_events.h"
#include "app/state/folders/folders_state.h"
#include "app/state/groups/groups_state.h"
#include "app/state/health/connection_health.h"
#include "app/state/history/history_state.h"
#include "app/state/origins/origins_state.h"
#include "app/state/outbox/outbox.h"
#include "app/state/people/people_state.h"
#include "app/state/pins/pins_state.h"
#include "app/state/prefs/prefs_state.h"
#include "app/state/refresh/chat_list_refresh.h"
#include "app/state/search/search_state.h"
#include "app/state/session/session_steps.h"
#include "app/state/storage/storage_state.h"
#include "app/state/typing/typing_state.h"
#include "app/state/voice/voice_state.h"
#include "app/state/voice_chat/voice_chat_state.h"
#include "app/state/voice_send/voice_outbox.h"
#include "app/voice/recording_session.h"

namespace plimo {

void AppState::SessionSteps::setUser(std::optional<Account> account) {
  const std::optional<int64_t> before = signedInId(_state);
  const std::optional<int64_t> after = account ? std::optional<int64_t>(account->id) : std::nullopt;
  // Another account's privacy answer has not come yet: its receipts show until it says otherwise.
  if (before != after) _state._chatsState->setReadReceiptsOn(true);
  _user = std::move(account);
  // The session is shared by the home client and every client of a further origin, so all of them
  // take the new own id and file permission at once.
  ApiSession& session = _state.api().session();
  session.ownId = _user ? _user->id : 0;
  session.groupFiles = _user && _user->features.groupFiles;
  _state.calls().sync();
}

std::string AppState::SessionSteps::languageKeyOf(int64_t accountId) {
  return "plimochat.language." + std::to_string(accountId);
}

std::string AppState::SessionSteps::sessionDigest() const { return kit::sha256Hex(_state.api().session().token); }

bool AppState::SessionSteps::takeKeychainWriteProblem() {
  if (_sessionProblem != "write" || _sessionProblemTaken) return false;
  _sessionProblemTaken = true;
  return true;
}

// A new token is kept on the device, a dropped one removed; the run is remembered so that a sign-in
// can wait until its token is safe before it tells the user about a keyring problem.
void AppState::SessionSteps::_watchToken() {
  _state.api().session().onTokenTaken = [this](const std::string& token) {
    async::Deferred<void> saved;
    _tokenSave = saved;
    SessionTokenStore& store = _state.environment().session();
    async::Task<void> step = token.empty() ? store.clear() : store.save(token);
    _state.tasks().add(app_state::forwardInto(std::move(step), saved));
  };
}

// The order matters: the generation moves before anything is aborted, so every step that an abort
// or a cancel resumes finds its session gone; and every piece of work that could still write into
// the account is stopped before the fields it would write are cleared.
async::Task<void> AppState::SessionSteps::_forget() {
  // The signed-in record goes first, so that a start that comes next finds nobody; the leave waits
  // for it.
  async::Task<void> record = _keepSignedIn(std::nullopt);
  _state.tasks().add(std::move(record));
  _awaitingServer = false;
  _awaitingAccountId.reset();
  ++_generation;
  _state.api().abortRequests();
  _state.origins().abortRequests();
  _syncCancel.abort();
  _syncCancel = async::AbortTrigger();
  _state.outbox().cancelPendingSends();
  _state.voiceChats().signedOut();
  _state.voiceOutbox().voiceSignedOut();
  _cacheReady = false;
  // The store's flags and pending write, the storage summary and its poll.
  _state.copies().forgetStore();
  _state.storage().forget();
  _state.origins().forgetSyncs();
  _state.differences().forgetAll();
  _state.refresher().forgetAll();
  _state.people().avatarBook().clear();
  // The deletion timers are reset here once their area exists.
  async::Deferred<void> voice = _startVoiceCleanup();
  _state.alerts().forgetAll();
  // While the home socket is still up: a live call's end reaches the peer.
  _state.calls().stop();
  _state.origins().closeSockets();
  _state.health().forget();
  _state.origins().forgetNodes();
  _state.origins().forgetServers();
  setUser(std::nullopt);
  _state._forgetChats();
  _state.folderState().forgetAll();
  _state.search().forget();
  _state._chatsState->forgetAll();
  // Stops the vanish timers and retires the history area's queued steps.
  _state.historyState().forgetAll();
  // Stops the saved-chat deletion watch; the clearing marks were of this account.
  _state.deletes().forgetAll();
  _state.groups().forgetAll();
  _state.typing().forgetAll();
  _state.pins().forgetAll();
  // Call counts and notification marks were the account's; a queued hand-over is dropped.
  _state.events().forgetAll();
  _state.prefsState().forgetConsents();
  // The preferences, owed drafts and the load in flight; their files stay for the next sign-in.
  _state.accountPrefs().forget();
  _state._memos.clear();
  _state.alerts().showBadge();
  // The history request counters reset here too once they exist.
  _state.notifyListeners();
  co_await voice.wait();
}

async::Deferred<void> AppState::SessionSteps::_startVoiceCleanup() {
  std::optional<async::Deferred<void>> previous = _forgetChain;
  async::Deferred<void> done;
  _forgetChain = done;
  const uint64_t serial = ++_forgetSerial;
  auto run = [](SessionSteps* self, std::optional<async::Deferred<void>> previous, async::Deferred<void> done,
                uint64_t serial) -> async::Task<void> {
    auto both = [](SessionSteps* self, std::optional<async::Deferred<void>> previous) -> async::Task<void> {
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
      co_await app_state::within(self->_state.environment().clock(), kVoiceCleanupLimit, both(self, previous), late);
    } catch (const std::exception& e) {
      // Two sign-outs never clean up at once, but a hung clean-up never holds the next one for long.
      logLine("voice", std::string("sign-out cleanup failed (") + typeid(e).name() + ")");
    }
    done.resolve();
    if (self->_forgetSerial == serial) self->_forgetChain.reset();
  };
  _state.tasks().add(run(this, previous, done, serial));
  return done;
}

async::Task<void> AppState::SessionSteps::_forgetVoice() {
  _state.playback().forgetMarks();
  _state.accountPrefs().forgetVoiceLocal();
  // A device that never kept a voice setting keeps no value either.
  const char* key = AccountPrefs::kVoiceSettingsKey;
  const std::optional<std::string> kept = co_await _state.environment().keyValues().read(key);
  if (kept && !kept->empty() && *kept != "{}") co_await _state.environment().keyValues().write(key, "{}");
  co_await _state.playback().forgetPlayer();
  // The composer's session is reset after the player stopped: held and binned clips go with their
  // files, and a live take ends without a clip.
  if (voice::VoiceSession* session = _state.voiceOutbox().voiceIfMade()) {
    auto nothingElse = []() -> async::Task<void> { co_return; };
    co_await session->reset(nothingElse());
  }
  _state.notifyListeners();
}

async::Task<void> AppState::SessionSteps::_leave(std::function<async::Task<void>()> step) {
  async::Deferred<void> stepDone;
  async::Deferred<void> record;
  std::optional<async::Deferred<void>> earlier = _leaving;
  _leaving = record;
  const uint64_t serial = ++_leaveSerial;
  _state.tasks().add(app_state::forwardInto(step(), stepDone));
  auto recordRun = [](SessionSteps* self, std::optional<async::Deferred<void>> earlier, async::Deferred<void> stepDone,
                      async::Deferred<void> record, uint64_t serial) -> async::Task<void> {
    try {
      if (earlier) co_await earlier->wait();
    } catch (const std::exception&) {
    }
    try {
      co_await stepDone.wait();
    } catch (const std::exception&) {
    }
    async::Deferred<void> writes = self->_signedInWrites;
    co_await writes.wait();
    if (std::optional<async::Deferred<void>> voice = self->_forgetChain) co_await voice->wait();
    record.resolve();
    if (self->_leaveSerial == serial) self->_leaving.reset();
  };
  _state.tasks().add(recordRun(this, std::move(earlier), stepDone, record, serial));
  co_await stepDone.wait();
}

std::optional<async::Task<void>> AppState::SessionSteps::pendingSignOut() const {
  if (!_leaving) return std::nullopt;
  return _leaving->wait();
}

async::Task<void> AppState::SessionSteps::_wipeChatCache() {
  _cacheReady = false;
  _state.copies().cancelCacheWrite();
  async::Clock& clock = _state.environment().clock();
  // The session record goes and the pending link of the write chain ends (it writes nothing now that
  // the binding is off) before the copies are erased, so no late write lands after the wipe.
  auto unbind = [](LocalStore& values, std::string key, async::Deferred<void> pending) -> async::Task<void> {
    async::Task<void> record = values.write(std::move(key), "");
    co_await pending.wait();
    co_await std::move(record);
  };
  std::exception_ptr late = std::make_exception_ptr(async::AbortedError("time limit"));
  try {
    co_await app_state::within(
        clock, kDeviceStoreLimit,
        unbind(_state.environment().keyValues(), _state.cacheSessionKey(), _state.copies().cacheWrites()), late);
  } catch (const std::exception& e) {
    logLine("state", std::string("cache binding cleanup failed (") + typeid(e).name() + ")");
  }
  // A message store that cannot be wiped still leaves the JSON copy wiped; its failure comes last.
  std::exception_ptr storeFailure;
  try {
    co_await _state.copies().deviceStore().wipe();
  } catch (const std::exception&) {
    storeFailure = std::current_exception();
  }
  co_await _state.chatCache().wipe();
  _lastUserId.reset();
  if (storeFailure) std::rethrow_exception(storeFailure);
}

void AppState::SessionSteps::onUnauthorized() {
  if (_verifying || !_user || _disposed) return;
  if (_leaving) return;
  _sessionEnded = true;
  // Quick sign-in is never offered automatically after this (it joins with quick sign-in).
  _state.tasks().add(_leave([this] { return _endLiveSession(); }));
}

// Started together and awaited together: nothing of the refused session may stay on the device.
async::Task<void> AppState::SessionSteps::_endLiveSession() {
  async::Task<void> forgetting = _forget();
  _state.api().session().token = "";
  async::Task<bool> clearing =
      app_state::boundedStep(_state.environment().clock(), kDeviceStoreLimit, _state.environment().session().clear());
  async::Task<void> wiping = _wipeChatCache();
  co_await std::move(forgetting);
  co_await std::move(clearing);
  try {
    co_await std::move(wiping);
  } catch (const std::exception& e) {
    app_state::logWipeFailure(e);
  }
}

void AppState::SessionSteps::dispose() {
  _disposed = true;
  _state.api().abortRequests();
  ++_generation;
  _syncCancel.abort();
}

void AppState::SessionSteps::restoreSession(int64_t accountId, const std::string& username, const std::string& name) {
  _cacheReady = true;
  setUser(Account::placeholder(accountId, username, name));
}

void AppState::SessionSteps::endBoot() {
  _booting = false;
  _state.notifyListeners();
}

async::Task<void> AppState::SessionSteps::afterStoreBoot(uint64_t generation, int64_t accountId) {
  _lastUserId = accountId;
  co_await restoreLanguage();
  if (_current(generation)) co_await _state.outbox().showPendingTexts();
}

async::Task<std::optional<Account>> AppState::SessionSteps::_askMe() {
  return syncRequest(AccountApi::me(_state.api()));
}

}  // namespace plimo
