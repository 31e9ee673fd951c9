// Writes of the account's synced preferences: the settings, a chat's mute or pin, and the language a
// new account starts in. None is queued while offline: a failure is told (and a chat preference
// undone) at once. Every answer is merged with the draft writes still owed, which are sent again.

#include <string>
#include <utility>

#include "app/account_api.h"
#include "app/api_exception.h"
#include "app/app_state.h"
#include "app/localisation.h"

namespace plimo {

void AppState::_tookPrefs(const Prefs& answer, bool loaded) {
  _prefs.prefs = _withOwed(answer);
  _memos.clear();
  _tasks.add(_sendOwed());
  if (loaded) _prefs.loaded = true;
}

async::Task<void> AppState::saveSettings(Json changes) {
  const uint64_t g = _session.generation;
  const bool previews = changes.is_object() && changes.contains("previews");
  try {
    Prefs answer = co_await AccountApi::saveSettings(*_api, std::move(changes));
    if (!_current(g)) co_return;
    _tookPrefs(answer, true);
    // The push registration carries the previews choice.
    if (previews) _tasks.add(_sendDevice());
  } catch (const ApiException& e) {
    if (!_current(g)) co_return;
    // Never applied here, so nothing to undo.
    _errors.emit(e.error);
  }
  notifyListeners();
}

async::Task<void> AppState::startInDeviceLanguage() {
  const std::string device(deviceLanguage());
  // A new account's first preference load is usually still on its way here.
  if (!_prefs.loaded) co_await loadPrefs(true);
  if (_session.disposed || !_prefs.loaded || settings().language == device) co_return;
  Json changes{{"language", device}};
  co_await saveSettings(std::move(changes));
}

async::Task<void> AppState::_savePref(int64_t chatId, Json changes, ChatPref pref) {
  const uint64_t g = _session.generation;
  const Prefs kept = _prefs.prefs;
  _prefs.prefs.chats[chatId] = std::move(pref);
  notifyListeners();
  try {
    Prefs answer = co_await AccountApi::saveChatPref(*_api, chatId, std::move(changes));
    if (!_current(g)) co_return;
    _tookPrefs(answer, false);
  } catch (const ApiException& e) {
    if (!_current(g)) co_return;
    // Undone, keeping drafts changed meanwhile.
    _prefs.prefs.settings = kept.settings;
    _prefs.prefs.chats = kept.chats;
    _errors.emit(e.error);
  }
  notifyListeners();
}

}  // namespace plimo
