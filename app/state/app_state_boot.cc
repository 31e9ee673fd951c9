// The start: the restore of the last session from the device, the session check with the server, the
// wait for the server when that check fails for a temporary reason, and the entry into a verified
// account; with the small loaders the start uses.

#include <algorithm>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/api/account_api.h"
#include "app/api/send_retry.h"
#include "app/kit/json_read.h"
#include "app/kit/log.h"
#include "app/localisation/localisation.h"
#include "app/state/account/account_prefs.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/app_state_parts.h"
#include "app/state/chats/chats_state.h"
#include "app/state/copies/device_copies.h"
#include "app/state/origins/origins_state.h"
#include "app/state/remembered/remembered_state.h"
#include "app/state/app_state_internal.h"
#include "app/state/people/people_state.h"
#include "app/state/typing/typing_state.h"
#include "app/state/folders/folders_state.h"
#include "app/state/outbox/outbox.h"
#include "app/state/storage/storage_state.h"
#include "app/state/update/update_state.h"
#include "app/state/prefs/prefs_state.h"
#include "app/state/refresh/chat_list_refresh.h"
#include "app/state/refresh/refresh_running.h"
#include "app/state/voice_send/voice_outbox.h"

namespace plimo {

// The first call starts _boot and forwards its end into bootRun; a later call finds bootStarted
// set and waits for the same run, so the start steps are not run twice.
async::Task<void> AppState::boot() {
  if (!_session.bootStarted) {
    _session.bootStarted = true;
    _tasks.add(app_state::forwardInto(_boot(), _session.bootRun));
  }
  // The copy shares its state with the member, so the wait stays on this run even if the member is
  // assigned anew.
  async::Deferred<void> run = _session.bootRun;
  co_await run.wait();
}

// Two optionals are folded into one: the outer is empty when the time limit ran out, the inner
// when the key holds nothing. Callers get nullopt for both and cannot tell a slow store from a
// missing record.
async::Task<std::optional<std::string>> AppState::_readBounded(std::string key) {
  async::Task<std::optional<std::string>> read = _environment.keyValues().read(std::move(key));
  std::optional<std::optional<std::string>> value =
      co_await app_state::bounded(_environment.clock(), kDeviceStoreLimit, std::move(read));
  co_return value ? *value : std::nullopt;
}

// The generation taken here is compared after the waits; once it has moved, this run belongs to a
// session that is gone and must not touch the state.
async::Task<void> AppState::_boot() {
  const uint64_t g = _session.generation;
  co_await _restoreServers();
  if (!_current(g)) co_return;
  co_await _parts->rememberedState->loadRemembered();
  // Not awaited: the marks notify the listeners themselves when they arrive, so a slow read does
  // not hold up the session.
  _tasks.add(_loadQuickLater());
  if (!_current(g)) co_return;

  SessionTokenStore& store = _environment.session();
  std::string token = co_await store.load();
  if (!_current(g)) co_return;
  // The token has to be in the shared session before _authenticate, which takes it from there.
  _api->session().token = token;
  _session.sessionProblem = store.problem();
  _watchToken();

  const std::string address = _api->origin.toString();
  _session.lastUserId = co_await _chatCache->lastUserId(address);
  std::optional<std::string> recordText = co_await _readBounded(cacheSessionKey());
  std::optional<Json> record = recordText ? kit::parseJsonObject(*recordText) : std::nullopt;
  if (!_current(g)) co_return;

  std::optional<int64_t> recordUser = record ? kit::optInt(*record, "user") : std::nullopt;
  // The session record and the chat cache each name an account. If they disagree, say 7 and 9, the
  // record's id is dropped, and the JSON cache is then not shown.
  if (recordUser && _session.lastUserId && *recordUser != *_session.lastUserId) recordUser.reset();
  // The device message store first; the JSON chat cache when it restored nothing.
  if (co_await _parts->deviceCopies->bootFromDeviceStore(g, token, recordUser, record)) {
    if (_current(g)) co_await _authenticate();
    co_return;
  }
  if (!_current(g)) co_return;
  // The copy is bound to the session that wrote it: the stored digest must equal the one of the
  // present session. An empty token or a record without a digest leaves the copy unread.
  const bool sameSession = record && !token.empty() && kit::optString(*record, "session") == _sessionDigest();
  if (sameSession && recordUser && _session.lastUserId) co_await _bootFromCache(g, *recordUser, *record);
  if (_current(g)) co_await _authenticate();
}

// Fills the state from the JSON snapshot so that chats show before the server answers. Without a
// snapshot nothing changes and booting stays set for _authenticate to clear.
async::Task<void> AppState::_bootFromCache(uint64_t g, int64_t userId, Json record) {
  std::optional<ChatCacheData> snapshot = co_await _chatCache->read(userId, _api->origin.toString());
  if (!_current(g) || !snapshot) co_return;
  // From here on cache writes are let through; scheduleCacheWrite and flushChatCache do nothing
  // while this is false.
  _session.cacheReady = true;
  _setUser(Account::placeholder(snapshot->user, kit::optString(record, "username").value_or(""),
                                kit::optString(record, "name").value_or("")));
  _chatsState->rows() = std::move(snapshot->chats);
  _memos.clear();
  // A restored person chat must be addressed as one before anything is asked of the server.
  for (const ChatSummary& row : _chatsState->chats()) {
    _chatsState->bots().set(row.info);
    _chatsState->_sawReads(row.info.id, row.read);
  }
  for (auto& [chat, messages] : snapshot->messages) {
    auto found = snapshot->hasOlder.find(chat);
    // The stored flag is turned round: hasOlder false gives noOlder true. A chat without a flag
    // gets false, so its older messages are not taken to be exhausted.
    _chatsState->noOlder()[chat] = found != snapshot->hasOlder.end() && !found->second;
    _chatsState->windows()[chat] = std::move(messages);
  }
  for (auto& [chat, home] : snapshot->homes) _chatsState->homes()[chat] = std::move(home);
  for (const auto& [origin, mark] : snapshot->marks) _parts->originsState->syncFor(origin).took(mark);
  co_await _restoreLanguage();
  if (!_current(g)) co_return;
  co_await _parts->outbox->showPendingTexts();
  if (!_current(g)) co_return;
  // Cleared before the session check, with language and pending texts already in place, so the
  // first notification shows them together with the chats.
  _session.booting = false;
  notifyListeners();
}

async::Task<void> AppState::recheckSession() { return _authenticate(); }

// Takes one of three paths: an exception keeps what is on the device and leaves the check owed, an
// empty answer ends the session, and an account leads into _enter.
async::Task<void> AppState::_authenticate() {
  // Not const: the paths that forget the session move the generation on purpose and must then go
  // on under the new one.
  uint64_t g = _session.generation;
  const std::string token = _api->session().token;
  _session.verifying = true;
  std::optional<Account> account;
  // The exception is carried out of the handler because C++ does not allow co_await inside a catch
  // block.
  std::exception_ptr failure;
  try {
    account = co_await _askMe();
  } catch (...) {
    failure = std::current_exception();
  }
  _session.verifying = false;
  if (!_current(g)) co_return;
  // An empty answer counts as a success too: the server was reached, even though it refused the
  // session.
  if (!failure) _parts->originsState->syncFor("").succeeded("me");
  _session.awaitingServer = false;

  if (failure) {
    // With a user already restored from the device there is something to show. Otherwise the
    // sign-in record tells whose language and pending texts to show while waiting.
    if (temporarySendFailure(failure) && !_session.user) {
      std::optional<Account> known = co_await _signedInAccount();
      if (!_current(g)) co_return;
      if (known) {
        _session.awaitingServer = true;
        // Must be set before _restoreLanguage, which compares against this id while no user is set
        // and would otherwise drop the language it read.
        _session.awaitingAccountId = known->id;
        if (!_session.lastUserId) _session.lastUserId = known->id;
        co_await _restoreLanguage(known->id);
        if (!_current(g)) co_return;
        co_await _parts->outbox->showPendingTexts(known->id);
        if (!_current(g)) co_return;
      }
    }
    _session.booting = false;
    _parts->originsState->owedSessionCheck();
    notifyListeners();
    co_return;
  }

  if (!account) {
    async::Task<void> leaving = _leave([this, token] { return _endRefusedSession(token); });
    // Read before the await, so that a further change during the wait is still noticed by the
    // check after it.
    g = _session.generation;
    co_await std::move(leaving);
    if (!_current(g)) co_return;
  } else {
    // If the chats restored were those of account 5 and the server answers with 8, the memory and
    // the device copy of 5 go before 8 is set.
    if (_session.lastUserId && *_session.lastUserId != account->id) {
      // Another account than the one whose chats were restored: none of them may show.
      async::Task<void> forgetting = _forget();
      g = _session.generation;
      co_await std::move(forgetting);
      if (!_current(g)) co_return;
      try {
        co_await _wipeChatCache();
      } catch (const std::exception& e) {
        app_state::logWipeFailure(e);
        if (!_current(g)) co_return;
        // A failed wipe stops before _setUser, so the new account is not entered while the other
        // one's copy may still be on the device.
        _session.booting = false;
        notifyListeners();
        co_return;
      }
    }
    if (!_current(g)) co_return;
    // Comes before _enter, which opens the device store.
    _parts->deviceCopies->sawStoreFlag(*account);
    _setUser(*account);
    _session.awaitingAccountId.reset();
    _tasks.add(_keepSignedIn(*account));
    _session.booting = false;
    co_await _enter();
  }
  // Also serves the refused path, which skips the clearing above.
  if (_current(g)) {
    _session.booting = false;
    notifyListeners();
  }
}

// Ends a session the server refused: memory first, then the token, then the chat copies. The
// removal of the stored token is awaited last, even when a newer generation makes the wipe be
// skipped.
async::Task<void> AppState::_endRefusedSession(std::string oldToken) {
  async::Task<void> forgetting = _forget();
  const uint64_t g = _session.generation;
  _api->session().token = "";
  std::optional<async::Task<bool>> clearing;
  if (!oldToken.empty()) {
    clearing = app_state::boundedStep(_environment.clock(), kDeviceStoreLimit, _environment.session().clear());
  }
  co_await std::move(forgetting);
  // Under a newer generation the cache may already belong to another session, so it is left alone.
  if (_current(g)) {
    try {
      co_await _wipeChatCache();
    } catch (const std::exception& e) {
      app_state::logWipeFailure(e);
    }
  }
  if (clearing) co_await std::move(*clearing);
}

// Waits for the record's pending writes before reading it. A missing or non-positive id, or a name
// that is not a string, makes the whole record count as absent.
async::Task<std::optional<Account>> AppState::_signedInAccount() {
  async::Deferred<void> writes = _session.signedInWrites;
  co_await writes.wait();
  std::optional<std::string> text = co_await _readBounded(signedInKey());
  std::optional<Json> record = text ? kit::parseJsonObject(*text) : std::nullopt;
  if (!record) co_return std::nullopt;
  std::optional<int64_t> id = kit::optInt(*record, "id");
  const Json* username = kit::member(*record, "username");
  const Json* name = kit::member(*record, "name");
  if (!id || *id <= 0 || username == nullptr || !username->is_string() || name == nullptr || !name->is_string()) {
    co_return std::nullopt;
  }
  co_return Account::placeholder(*id, username->get<std::string>(), name->get<std::string>());
}

async::Task<void> AppState::_enter() {
  const uint64_t g = _session.generation;
  // A step may go on only while the generation is the same and a user is still set; this is asked
  // again after each wait.
  auto active = [this, g] { return _current(g) && _session.user.has_value(); };
  if (!active()) co_return;
  _session.cacheReady = true;
  _session.lastUserId = _session.user->id;
  // The device message store opens here, before anything of the account is loaded.
  co_await _parts->deviceCopies->openStore();
  if (!active()) co_return;
  // A sign-out emptied the server list: the chats' homes are only known once it is back.
  co_await _restoreServers();
  if (!active()) co_return;
  co_await _parts->outbox->showPendingTexts();
  if (!active()) co_return;
  // Started together, not awaited one by one: the server list with the chat list (read again when
  // the server list changed), storage polling, the update check, the owed drafts, preferences,
  // folders, blocks and the avatar catalogue.
  std::map<int64_t, std::string> windows;
  // The homes are noted after _restoreServers, since they depend on the server list.
  for (const auto& [chat, messages] : _chatsState->history()) windows[chat] = _parts->originsState->homeOf(chat);
  _tasks.add(_parts->refresher->refreshAtEntry(_servers.servers, std::move(windows)));
  _parts->storageState->startStoragePolling();
  _tasks.add(_parts->storageState->loadStorage());
  _parts->updateState->startChecks();
  _parts->originsState->startHomeSocket();
  _parts->voiceOutbox->restoreVoice();
  _parts->typingState->scheduleSweep();
  // The life cycle is fed by the root view from its first frame.
  _parts->prefsState->startPush();
  // The owed drafts are read beside the preference load and sent before the chat list is refreshed.
  async::Task<void> owed = _parts->accountPrefs->_loadOwed();
  _tasks.add(_parts->accountPrefs->loadPrefs());
  _parts->foldersState->loadAtEntry();
  _tasks.add(_parts->peopleState->loadBlocks());
  _tasks.add(_parts->peopleState->loadSaved());
  _tasks.add(_parts->peopleState->refreshAvatarCatalog());
  // Awaited after the loads above were started, so reading the drafts does not delay them; sending
  // needs the read to be complete.
  co_await std::move(owed);
  if (!active()) co_return;
  co_await _parts->accountPrefs->_sendOwed();
  if (!active()) co_return;
  co_await _parts->outbox->confirmPendingTexts();
}

// Adds to the list without clearing it and skips duplicates, so _boot and _enter can both call it.
// Entries that are not strings or not accepted are passed over.
async::Task<void> AppState::_restoreServers() {
  const uint64_t g = _session.generation;
  std::optional<std::string> text = co_await _readBounded(serversKey());
  if (!_current(g) || !text) co_return;
  std::optional<Json> list = kit::parseJson(*text);
  if (!list || !list->is_array()) co_return;
  for (const Json& element : *list) {
    std::optional<std::string> accepted = element.is_string() ? OriginsState::acceptedOrigin(element.get<std::string>()) : std::nullopt;
    if (!accepted) continue;
    std::string origin = std::move(*accepted);
    if (std::find(_servers.servers.begin(), _servers.servers.end(), origin) == _servers.servers.end()) {
      _servers.servers.push_back(std::move(origin));
    }
  }
}

async::Task<void> AppState::loadServers() {
  const uint64_t g = _session.generation;
  std::vector<std::string> list;
  try {
    list = co_await AccountApi::servers(*_api);
  } catch (const std::exception&) {
    co_return;
  }
  if (!_current(g)) co_return;
  // Stricter than _restoreServers, which takes the accepted form of an entry: here an origin that
  // differs from its accepted form, or has none, is removed.
  std::erase_if(list, [](const std::string& origin) { return OriginsState::acceptedOrigin(origin) != origin; });
  _servers.servers = list;
  _tasks.add(_environment.keyValues().write(serversKey(), kit::dumpJson(Json(list))));
}

// The stored object maps a server address to an array of ids; only the entry of the present home
// server is taken.
async::Task<void> AppState::_loadQuickLater() {
  std::optional<std::string> text = co_await _readBounded("plimochat.quick.later.v1");
  std::optional<Json> marks = text ? kit::parseJsonObject(*text) : std::nullopt;
  if (marks) {
    const Json* entry = kit::member(*marks, _api->origin.toString());
    if (entry != nullptr && entry->is_array()) {
      for (const Json& id : *entry) {
        if (std::optional<int64_t> value = kit::asInt(id)) _parts->rememberedState->quickLater().insert(*value);
      }
    }
  }
  if (!_session.disposed) notifyListeners();
}

async::Task<void> AppState::_restoreLanguage(std::optional<int64_t> accountId) {
  std::optional<int64_t> account = accountId;
  if (!account && _session.user) account = _session.user->id;
  const uint64_t g = _session.generation;
  // Loaded preferences outrank the device's copy. The same test follows the read, because they may
  // arrive during it.
  if (!account || _parts->accountPrefs->prefsLoaded()) co_return;
  std::optional<std::string> text = co_await _readBounded(_languageKeyOf(*account));
  if (!_current(g) || !text || text->empty() || _parts->accountPrefs->prefsLoaded() || text == _parts->accountPrefs->uiLanguage()) {
    co_return;
  }
  // The account may have changed during the read: the language is taken only if the user, or
  // without one the awaited account, is still the one it was read for.
  const std::optional<int64_t> holder =
      _session.user ? std::optional<int64_t>(_session.user->id) : _session.awaitingAccountId;
  if (holder != account) co_return;
  _parts->accountPrefs->rememberLanguage(*text);
  notifyListeners();
}

// A failed save is not passed on; what went wrong is taken from the store's own problem() once the
// save has ended.
async::Task<void> AppState::_noteSessionKept() {
  async::Deferred<void> saving = _session.tokenSave;
  try {
    co_await saving.wait();
  } catch (const std::exception&) {
  }
  _session.sessionProblem = _environment.session().problem();
  _session.sessionProblemTaken = false;
}

bool refreshRunning(const AppState& state) { return state.refresher().refreshing(); }

}  // namespace plimo
