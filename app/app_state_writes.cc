// Writes of the account's synced preferences: the settings, a chat's mute or pin, and the language a
// new account starts in. None is queued while offline: a failure is told (and a chat preference
// undone) at once. Every answer is merged with the draft writes still owed, which are sent again.

#include <optional>
#include <string>
#include <utility>

#include "app/account_api.h"
#include "app/api_exception.h"
#include "app/app_state.h"
#include "app/kit/json_read.h"
#include "app/kit/text.h"
#include "app/localisation.h"
#include "app/voice_list.h"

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

async::Task<void> AppState::saveVoiceSettings(Json changes) {
  if (!_session.user || !changes.is_object()) co_return;
  const int64_t account = _session.user->id;
  auto changed = [this, account] { return _session.disposed || !_session.user || _session.user->id != account; };
  std::optional<ApiException> refused;
  try {
    Prefs answer = co_await AccountApi::saveSettings(*_api, changes);
    if (changed()) co_return;
    _tookPrefs(answer, true);
    // The server holds them now.
    const size_t dropped = std::erase_if(_synced.voiceLocal, [&](const auto& entry) { return changes.contains(entry.first); });
    if (dropped > 0) _writeVoiceLocal();
  } catch (const ApiException& e) {
    refused = e;
  }
  if (refused && changed()) co_return;
  if (refused && refused->status == 400 && refused->error.starts_with("Không có cài đặt")) {
    // A server that does not know the setting: this device keeps it, and the save counts as done.
    for (const auto& [key, value] : changes.items()) _keepVoiceLocal(key, value);
    _writeVoiceLocal();
  } else if (refused) {
    const bool handled = co_await _savedAsAlias(changes, *refused, account);
    if (!handled && !changed()) _errors.emit(refused->error);
  }
  notifyListeners();
}

async::Task<bool> AppState::_savedAsAlias(Json changes, ApiException error, int64_t account) {
  const std::optional<std::string> voice = kit::optString(changes, "tts_voice");
  if (!voice || *voice == "female" || *voice == "male" || voice->empty()) co_return false;
  const VoiceChoice* known = VoiceList::builtIn().find(*voice);
  const std::string alias = known != nullptr && known->gender == "male" ? "male" : "female";
  if (error.status != 400 || kit::toLower(error.error).find("giọng") == std::string::npos) co_return false;
  changes["tts_voice"] = alias;
  try {
    Prefs answer = co_await AccountApi::saveSettings(*_api, std::move(changes));
    if (_session.disposed || !_session.user || _session.user->id != account) co_return true;
    _tookPrefs(answer, true);
    // The exact voice stays on this device, laid over the alias's default.
    _keepVoiceLocal("tts_voice", *voice);
    _writeVoiceLocal();
  } catch (const ApiException& e) {
    if (!_session.disposed && _session.user && _session.user->id == account) _errors.emit(e.error);
  }
  co_return true;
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
