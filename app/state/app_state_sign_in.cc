// Sign-in, sign-up, sign-out and deletion of the account, the signed-in record that tells the next
// start which account was last signed in, and the refresh of the signed-in account.

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "app/api/account_api.h"
#include "app/kit/json_read.h"
#include "app/kit/log.h"
#include "app/records/chat_id.h"
#include "app/state/account/account_prefs.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/app_state_parts.h"
#include "app/state/copies/device_copies.h"
#include "app/state/remembered/remembered_state.h"
#include "app/state/app_state_internal.h"
#include "app/state/theme/theme_sync.h"
#include "app/state/quick/quick_state.h"
#include "app/state/voice_send/voice_outbox.h"

namespace plimo {
namespace {

async::Task<void> writeAfter(async::Deferred<void> previous, LocalStore& store, std::string key, std::string text,
                             async::Deferred<void> done) {
  // A failed earlier write never stops this one.
  try {
    co_await previous.wait();
  } catch (const std::exception&) {
  }
  try {
    co_await store.write(std::move(key), std::move(text));
  } catch (const std::exception& e) {
    logError("state", e);
  }
  done.resolve();
}

}  // namespace

async::Task<void> AppState::_keepSignedIn(std::optional<Account> account) {
  std::string text;
  if (account) {
    Json record = Json::object();
    record["id"] = account->id;
    record["username"] = account->username;
    record["name"] = account->name;
    text = kit::dumpJson(record);
  }
  async::Deferred<void> previous = _session.signedInWrites;
  async::Deferred<void> done;
  _session.signedInWrites = done;
  _tasks.add(writeAfter(previous, _environment.keyValues(), signedInKey(), std::move(text), done));
  return done.wait();
}

// A sign-in always starts from an empty, signed-out state, even for the account already signed in.
async::Task<void> AppState::_prepareSignIn() {
  co_await _forget();
  try {
    co_await _wipeChatCache();
  } catch (const std::exception& e) {
    app_state::logWipeFailure(e);
  }
}

async::Task<void> AppState::signIn(std::string username, std::string password) {
  const uint64_t g = _session.generation;
  co_await _prepareSignIn();
  // Another sign-in or a sign-out started meanwhile: this one is overtaken.
  if (_session.disposed || _session.generation != g + 1) co_return;
  Account account = co_await AccountApi::login(*_api, std::move(username), std::move(password));
  co_await _noteSessionKept();
  co_await _afterSignIn(std::move(account), g + 1);
}

async::Task<void> AppState::_afterSignIn(Account account, uint64_t generation) {
  if (!_current(generation)) co_return;
  _setUser(account);
  _session.sessionEnded = false;
  _tasks.add(_keepSignedIn(account));
  _parts->rememberedState->remember(account);
  // Stale quick sign-in keys of the account are dropped here once quick sign-in exists.
  co_await refreshMe();
  if (!_current(generation)) co_return;
  co_await _enter();
  if (!_current(generation)) co_return;
  notifyListeners();
}

async::Task<void> AppState::signUp(std::string username, std::string password, std::string name, bool acceptTerms) {
  const uint64_t g = _session.generation;
  co_await _prepareSignIn();
  if (_session.disposed || _session.generation != g + 1) co_return;
  Account account = co_await AccountApi::registerAccount(*_api, std::move(username), std::move(password),
                                                         std::move(name), acceptTerms);
  co_await _noteSessionKept();
  co_await _afterSignIn(std::move(account), g + 1);
  if (!_current(g + 1)) co_return;
  co_await _parts->accountPrefs->startInDeviceLanguage();
  if (_current(g + 1)) notifyListeners();
}

async::Task<void> AppState::signOut() {
  return _leave([this] { return _signOut(); });
}

async::Task<void> AppState::_signOut() {
  // The owed draft writes get their last chance. No push channel on this platform: no device
  // registration to remove.
  co_await _parts->accountPrefs->_sendOwed();
  try {
    co_await AccountApi::logout(*_api);
  } catch (const std::exception&) {
    // The client dropped its token anyway; the local state is cleared regardless.
  }
  _session.sessionEnded = false;
  co_await _forget();
  try {
    co_await _wipeChatCache();
  } catch (const std::exception& e) {
    app_state::logWipeFailure(e);
  }
}

async::Task<void> AppState::deleteAccount(std::string password) {
  return _leave([this, password] { return _deleteAccount(password); });
}

async::Task<void> AppState::_deleteAccount(std::string password) {
  // A refusal (a wrong password included) ends here, before anything local is touched.
  co_await AccountApi::deleteAccount(*_api, std::move(password));
  async::Clock& clock = _environment.clock();
  async::Task<bool> language =
      app_state::boundedStep(clock, kDeviceStoreLimit, _environment.keyValues().write(languageKey(), ""));
  async::Task<bool> wallpaper =
      app_state::boundedStep(clock, kDeviceStoreLimit, _environment.keyValues().write(_parts->themeSync->wallpaperKey(), "{}"));
  // The account's owed and group drafts leave the unsent-draft file with it.
  std::optional<async::Task<void>> drafts = _parts->accountPrefs->eraseAccountDrafts();
  std::optional<async::Task<void>> forgetting;
  if (_session.user) {
    forgetting = _parts->rememberedState->forgetRemembered(_session.user->id);
    // The account's unsent voice messages leave the outbox with it.
    co_await _parts->voiceOutbox->voiceQueue().eraseAccount(_session.user->id);
  }
  co_await _forget();
  co_await std::move(language);
  co_await std::move(wallpaper);
  if (drafts) co_await std::move(*drafts);
  if (forgetting) co_await std::move(*forgetting);
  try {
    co_await _wipeChatCache();
  } catch (const std::exception& e) {
    app_state::logWipeFailure(e);
  }
}

async::Task<void> AppState::refreshMe() {
  if (!_session.user || _session.disposed) co_return;
  const int64_t id = _session.user->id;
  const uint64_t g = _session.generation;
  const std::string token = _api->session().token;
  const uint64_t serial = ++_session.meRefreshes;
  std::optional<Account> answer;
  try {
    answer = co_await _askMe();
  } catch (const std::exception&) {
    co_return;
  }
  // Only the newest refresh of the same session and account may apply its answer.
  if (!_current(g) || !_session.user || _session.user->id != id || serial != _session.meRefreshes ||
      _api->session().token != token) {
    co_return;
  }
  if (!answer) {
    _onUnauthorized();
    co_return;
  }
  if (answer->id != id) co_return;
  _parts->deviceCopies->sawStoreFlag(*answer);
  _setUser(*answer);
  _tasks.add(_keepSignedIn(*answer));
  _tasks.add(_parts->rememberedState->rememberChanged(*answer));
  notifyListeners();
}

async::Task<void> AppState::changePassword(std::string current, std::string fresh) {
  co_await AccountApi::changePassword(*_api, std::move(current), std::move(fresh));
  // This platform holds no quick sign-in key to drop; a new password still makes the quick sign-in
  // offer due again for the account.
  if (!_session.user) co_return;
  _parts->quickState->passwordChanged(_session.user->id);
  notifyListeners();
}

}  // namespace plimo
