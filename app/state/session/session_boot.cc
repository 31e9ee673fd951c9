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

#include "app/api/send_retry.h"
#include "app/kit/json_read.h"
#include "app/kit/log.h"
#include "app/localisation/localisation.h"
#include "app/state/account/account_prefs.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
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
#include "app/state/session/session_steps.h"
#include "app/state/voice_send/voice_outbox.h"

namespace plimo {

// Runs the start once, however often it is called, and lets each caller wait for that one run. The
// run puts back what the device holds, first from the message store, else from the JSON chat
// cache, and then has _authenticate ask the server who is signed in. That answer leads to _enter,
// to the leave of a refused session, or to a start that ends without a verified account. The steps
// compare _generation after their waits, and those that call _forget or _leave themselves read it
// again, because the call moves it.
async::Task<void> AppState::SessionSteps::boot() {
  if (!_bootStarted) {
    _bootStarted = true;
    _state.tasks().add(app_state::forwardInto(_boot(), _bootRun));
  }
  async::Deferred<void> run = _bootRun;
  co_await run.wait();
}

async::Task<std::optional<std::string>> AppState::SessionSteps::readBounded(std::string key) {
  async::Task<std::optional<std::string>> read = _state.environment().keyValues().read(std::move(key));
  // The outer optional is empty when the time limit ended the read, the inner one when the store
  // gave no value; callers get none for both.
  std::optional<std::optional<std::string>> value =
      co_await app_state::bounded(_state.environment().clock(), kDeviceStoreLimit, std::move(read));
  co_return value ? *value : std::nullopt;
}

async::Task<void> AppState::SessionSteps::_boot() {
  const uint64_t g = _generation;
  co_await _restoreServers();
  if (!_current(g)) co_return;
  co_await _state.rememberedState().loadRemembered();
  // Not awaited, so a slow read of these marks cannot hold up the token and the chats.
  _state.tasks().add(_loadQuickLater());
  if (!_current(g)) co_return;

  SessionTokenStore& store = _state.environment().session();
  std::string token = co_await store.load();
  if (!_current(g)) co_return;
  _state.api().session().token = token;
  // takeKeychainWriteProblem hands out only a "write" problem, and only once until
  // _noteSessionKept arms it again.
  _sessionProblem = store.problem();
  _watchToken();

  const std::string address = _state.api().origin.toString();
  _lastUserId = co_await _state.chatCache().lastUserId(address);
  std::optional<std::string> recordText = co_await readBounded(_state.cacheSessionKey());
  std::optional<Json> record = recordText ? kit::parseJsonObject(*recordText) : std::nullopt;
  if (!_current(g)) co_return;

  std::optional<int64_t> recordUser = record ? kit::optInt(*record, "user") : std::nullopt;
  // The session record and the chat cache must name the same account. With 7 in the record and 9
  // in the cache the record's user is dropped, and the JSON cache is then not shown below.
  if (recordUser && _lastUserId && *recordUser != *_lastUserId) recordUser.reset();
  // The device message store first; the JSON chat cache when it restored nothing.
  if (co_await _state.copies().bootFromDeviceStore(g, token, recordUser, record)) {
    // The chats are already on view from the device store, so the JSON cache is skipped, but the
    // session still has to be checked.
    if (_current(g)) co_await _authenticate();
    co_return;
  }
  if (!_current(g)) co_return;
  // The record counts only for the token it was written under: another token gives another digest.
  // An empty token never matches, even if the record holds the digest of one.
  const bool sameSession = record && !token.empty() && kit::optString(*record, "session") == sessionDigest();
  if (sameSession && recordUser && _lastUserId) co_await _bootFromCache(g, *recordUser, *record);
  if (_current(g)) co_await _authenticate();
}

// Without a snapshot it returns before changing anything, and the splash stays until _authenticate
// ends it.
async::Task<void> AppState::SessionSteps::_bootFromCache(uint64_t g, int64_t userId, Json record) {
  std::optional<ChatCacheData> snapshot = co_await _state.chatCache().read(userId, _state.api().origin.toString());
  if (!_current(g) || !snapshot) co_return;
  _cacheReady = true;
  setUser(Account::placeholder(snapshot->user, kit::optString(record, "username").value_or(""),
                               kit::optString(record, "name").value_or("")));
  _state._chatsState->rows() = std::move(snapshot->chats);
  _state._memos.clear();
  // A restored person chat must be addressed as one before anything is asked of the server.
  for (const ChatSummary& row : _state._chatsState->chats()) {
    _state._chatsState->bots().set(row.info);
    _state._chatsState->_sawReads(row.info.id, row.read);
  }
  for (auto& [chat, messages] : snapshot->messages) {
    auto found = snapshot->hasOlder.find(chat);
    // Only a stored "false" marks the history as complete. A chat with no entry in hasOlder gets
    // false here, so older messages still count as possible.
    _state._chatsState->noOlder()[chat] = found != snapshot->hasOlder.end() && !found->second;
    _state._chatsState->windows()[chat] = std::move(messages);
  }
  for (auto& [chat, home] : snapshot->homes) _state._chatsState->homes()[chat] = std::move(home);
  for (const auto& [origin, mark] : snapshot->marks) _state.origins().syncFor(origin).took(mark);
  co_await restoreLanguage();
  if (!_current(g)) co_return;
  co_await _state.outbox().showPendingTexts();
  if (!_current(g)) co_return;
  // The splash ends only now, with the language and the pending texts already in place.
  _booting = false;
  _state.notifyListeners();
}

async::Task<void> AppState::SessionSteps::recheckSession() { return _authenticate(); }

async::Task<void> AppState::SessionSteps::_authenticate() {
  uint64_t g = _generation;
  const std::string token = _state.api().session().token;
  _verifying = true;
  std::optional<Account> account;
  std::exception_ptr failure;
  try {
    account = co_await _askMe();
  } catch (...) {
    failure = std::current_exception();
  }
  // Reset before the generation check: a check overtaken by a sign-out would otherwise leave it
  // set, and onUnauthorized would ignore every later refusal.
  _verifying = false;
  if (!_current(g)) co_return;
  if (!failure) _state.origins().syncFor("").succeeded("me");
  _awaitingServer = false;

  if (failure) {
    // Waiting for the server is only for a start that has shown no account. With a restored _user
    // the chats stay up, and a lasting failure ends the splash without an awaited account.
    if (temporarySendFailure(failure) && !_user) {
      std::optional<Account> known = co_await _signedInAccount();
      if (!_current(g)) co_return;
      if (known) {
        _awaitingServer = true;
        // Must be set before restoreLanguage, which drops its result unless the account is the
        // signed-in or the awaited one.
        _awaitingAccountId = known->id;
        // An id that came from the chat cache is kept. If the cache is of 7 and the record names
        // 9, it stays 7, so a later answer for 9 still finds the difference and wipes the chats of
        // 7.
        if (!_lastUserId) _lastUserId = known->id;
        co_await restoreLanguage(known->id);
        if (!_current(g)) co_return;
        co_await _state.outbox().showPendingTexts(known->id);
        if (!_current(g)) co_return;
      }
    }
    _booting = false;
    _state.origins().owedSessionCheck();
    _state.notifyListeners();
    co_return;
  }

  // An answer without an account, as opposed to a failure, means that the server does not accept
  // the session.
  if (!account) {
    async::Task<void> leaving = _leave([this, token] { return _endRefusedSession(token); });
    // _leave runs its step up to the first wait, and with it _forget, which moves the generation,
    // say from 4 to 5. Checked against the old 4, the rest of this method would count as stale.
    g = _generation;
    co_await std::move(leaving);
    if (!_current(g)) co_return;
  } else {
    if (_lastUserId && *_lastUserId != account->id) {
      // Another account than the one whose chats were restored: none of them may show.
      async::Task<void> forgetting = _forget();
      g = _generation;
      co_await std::move(forgetting);
      if (!_current(g)) co_return;
      try {
        co_await _wipeChatCache();
      } catch (const std::exception& e) {
        // A failed wipe ends the start here. _forget has already emptied _user, so nobody is shown
        // as signed in and the new account is not entered over another one's cached chats.
        app_state::logWipeFailure(e);
        if (!_current(g)) co_return;
        _booting = false;
        _state.notifyListeners();
        co_return;
      }
    }
    if (!_current(g)) co_return;
    _state.copies().sawStoreFlag(*account);
    setUser(*account);
    _awaitingAccountId.reset();
    // Writes the record that _signedInAccount reads when a later start cannot reach the server.
    _state.tasks().add(_keepSignedIn(*account));
    _booting = false;
    co_await _enter();
  }
  if (_current(g)) {
    _booting = false;
    _state.notifyListeners();
  }
}

async::Task<void> AppState::SessionSteps::_endRefusedSession(std::string oldToken) {
  async::Task<void> forgetting = _forget();
  // Read after _forget has moved it, so the check below notices only a change made by some other
  // step during the wait.
  const uint64_t g = _generation;
  _state.api().session().token = "";
  std::optional<async::Task<bool>> clearing;
  if (!oldToken.empty()) {
    AppEnvironment& environment = _state.environment();
    // Started before the wait for the voice clean-up, so the stored token does not outlive a slow
    // one. It is awaited at the end whatever the generation is.
    clearing = app_state::boundedStep(environment.clock(), kDeviceStoreLimit, environment.session().clear());
  }
  co_await std::move(forgetting);
  if (_current(g)) {
    try {
      co_await _wipeChatCache();
    } catch (const std::exception& e) {
      app_state::logWipeFailure(e);
    }
  }
  if (clearing) co_await std::move(*clearing);
}

async::Task<std::optional<Account>> AppState::SessionSteps::_signedInAccount() {
  // Waits for the writes under way, so that the read does not return a record that a sign-out is
  // just removing.
  async::Deferred<void> writes = _signedInWrites;
  co_await writes.wait();
  std::optional<std::string> text = co_await readBounded(_state.signedInKey());
  std::optional<Json> record = text ? kit::parseJsonObject(*text) : std::nullopt;
  if (!record) co_return std::nullopt;
  std::optional<int64_t> id = kit::optInt(*record, "id");
  const Json* username = kit::member(*record, "username");
  const Json* name = kit::member(*record, "name");
  // The record is taken whole or not at all: an id of 0 or a name that is not a string gives none,
  // while empty strings pass.
  if (!id || *id <= 0 || username == nullptr || !username->is_string() || name == nullptr || !name->is_string()) {
    co_return std::nullopt;
  }
  co_return Account::placeholder(*id, username->get<std::string>(), name->get<std::string>());
}

async::Task<void> AppState::SessionSteps::_enter() {
  const uint64_t g = _generation;
  // The account is checked besides the generation, because the steps below read _user and act in
  // its name.
  auto active = [this, g] { return _current(g) && _user.has_value(); };
  if (!active()) co_return;
  _cacheReady = true;
  _lastUserId = _user->id;
  // The device message store opens here, before anything of the account is loaded.
  co_await _state.copies().openStore();
  if (!active()) co_return;
  // A sign-out emptied the server list: the chats' homes are only known once it is back.
  co_await _restoreServers();
  if (!active()) co_return;
  co_await _state.outbox().showPendingTexts();
  if (!active()) co_return;
  // Started together, not awaited one by one: the server list with the chat list (read again when
  // the server list changed), storage polling, the update check, the owed drafts, preferences,
  // folders, blocks and the avatar catalogue.
  std::map<int64_t, std::string> windows;
  for (const auto& [chat, messages] : _state._chatsState->history()) windows[chat] = _state.origins().homeOf(chat);
  _state.tasks().add(_state.refresher().refreshAtEntry(_state.origins().servers(), std::move(windows)));
  _state.storage().startStoragePolling();
  _state.tasks().add(_state.storage().loadStorage());
  _state.updates().startChecks();
  _state.origins().startHomeSocket();
  _state.voiceOutbox().restoreVoice();
  _state.typing().scheduleSweep();
  // The life cycle is fed by the root view from its first frame.
  _state.prefsState().startPush();
  // The owed drafts are read beside the preference load and sent before the chat list is refreshed.
  async::Task<void> owed = _state.accountPrefs()._loadOwed();
  _state.tasks().add(_state.accountPrefs().loadPrefs());
  _state.folderState().loadAtEntry();
  _state.tasks().add(_state.people().loadBlocks());
  _state.tasks().add(_state.people().loadSaved());
  _state.tasks().add(_state.people().refreshAvatarCatalog());
  // Only the owed drafts hold up the rest; the loads started above run on by themselves. The
  // account is checked again before each sending step, so nothing goes out for one that has left.
  co_await std::move(owed);
  if (!active()) co_return;
  co_await _state.accountPrefs()._sendOwed();
  if (!active()) co_return;
  co_await _state.outbox().confirmPendingTexts();
}

async::Task<void> AppState::SessionSteps::_restoreServers() {
  const uint64_t g = _generation;
  std::optional<std::string> text = co_await readBounded(_state.serversKey());
  // A missing or late list leaves the present servers untouched.
  if (!_current(g) || !text) co_return;
  _state.origins().restoreServers(*text);
}

async::Task<void> AppState::SessionSteps::_loadQuickLater() {
  std::optional<std::string> text = co_await readBounded("plimochat.quick.later.v1");
  std::optional<Json> marks = text ? kit::parseJsonObject(*text) : std::nullopt;
  if (marks) {
    // The marks are stored per home address, not per account, so no generation is compared here.
    // From [3, null, 5] the ids 3 and 5 are added.
    const Json* entry = kit::member(*marks, _state.api().origin.toString());
    if (entry != nullptr && entry->is_array()) {
      for (const Json& id : *entry) {
        if (std::optional<int64_t> value = kit::asInt(id)) _state.rememberedState().quickLater().insert(*value);
      }
    }
  }
  if (!_disposed) _state.notifyListeners();
}

async::Task<void> AppState::SessionSteps::restoreLanguage(std::optional<int64_t> accountId) {
  std::optional<int64_t> account = accountId;
  if (!account && _user) account = _user->id;
  const uint64_t g = _generation;
  if (!account || _state.accountPrefs().prefsLoaded()) co_return;
  std::optional<std::string> text = co_await readBounded(languageKeyOf(*account));
  AccountPrefs& prefs = _state.accountPrefs();
  // The preferences may have arrived during the read, and they win over the language kept on the
  // device. An unchanged language ends here too, without a needless notice.
  if (!_current(g) || !text || text->empty() || prefs.prefsLoaded() || text == prefs.uiLanguage()) {
    co_return;
  }
  // Whoever is signed in, or else awaited, must still be the account the text was read for: a
  // language read for 7 is dropped when the holder is now 9 or nobody.
  const std::optional<int64_t> holder = _user ? std::optional<int64_t>(_user->id) : _awaitingAccountId;
  if (holder != account) co_return;
  prefs.rememberLanguage(*text);
  _state.notifyListeners();
}

async::Task<void> AppState::SessionSteps::_noteSessionKept() {
  // A copy, since _watchToken replaces _tokenSave with each new token. A failed save is not passed
  // on: the store's own problem() tells the outcome.
  async::Deferred<void> saving = _tokenSave;
  try {
    co_await saving.wait();
  } catch (const std::exception&) {
  }
  _sessionProblem = _state.environment().session().problem();
  _sessionProblemTaken = false;
}

}  // namespace plimo
