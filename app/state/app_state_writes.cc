// Writes of the account's synced preferences: the settings, a chat's mute or pin, and the language a
// new account starts in. None is queued while offline: a failure is told (and a chat preference
// undone) at once. Every answer is merged with the draft writes still owed, which are sent again.

#include <algorithm>
#include <optional>
#include <vector>
#include <string>
#include <utility>

#include "app/api/account_api.h"
#include "app/api/api_exception.h"
#include "app/api/groups_api.h"
#include "app/kit/json_read.h"
#include "app/kit/text.h"
#include "app/localisation/localisation.h"
#include "app/records/chat_id.h"
#include "app/records/voice_list.h"
#include "app/state/alerts/alerts_state.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/app_state_internal.h"
#include "app/state/files/file_outbox.h"
#include "app/state/owned_step.h"
#include "app/state/refresh/chat_list_refresh.h"
#include "app/state/voice/voice_state.h"

namespace plimo {

void AppState::_tookPrefs(const Prefs& answer, bool loaded) {
  _prefs.prefs = _withOwed(answer);
  _memos.clear();
  _tasks.add(_sendOwed());
  if (loaded) _prefs.loaded = true;
}

async::Task<void> AppState::saveSettings(Json changes) {
  auto save = [](AppState* self, Json changes) -> async::Task<void> {
    const uint64_t g = self->_session.generation;
    const bool previews = changes.is_object() && changes.contains("previews");
    try {
      Prefs answer = co_await AccountApi::saveSettings(*self->_api, std::move(changes));
      if (!self->_current(g)) co_return;
      self->_tookPrefs(answer, true);
      // The push registration carries the previews choice.
      if (previews) self->_tasks.add(self->_alertsState->sendDevice());
    } catch (const ApiException& e) {
      if (!self->_current(g)) co_return;
      // Never applied here, so nothing to undo.
      self->_errors.emit(e.error);
    }
    self->notifyListeners();
  };
  // The settings screen hands its saves on and waits for none of them: the save is the state's.
  co_await app_state::ownedStep(_tasks, save(this, std::move(changes)));
}

async::Task<void> AppState::saveVoiceSettings(Json changes) {
  // The settings screen hands its saves on and waits for none of them: the save is the state's.
  co_await app_state::ownedStep(_tasks, _saveVoiceSettings(std::move(changes)));
}

async::Task<void> AppState::_saveVoiceSettings(Json changes) {
  if (!_session.user || !changes.is_object()) co_return;
  const int64_t account = _session.user->id;
  auto changed = [this, account] { return _session.disposed || !_session.user || _session.user->id != account; };
  std::optional<ApiException> refused;
  bool saved = false;
  try {
    Prefs answer = co_await AccountApi::saveSettings(*_api, changes);
    if (changed()) co_return;
    _tookPrefs(answer, true);
    saved = true;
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
    saved = true;
  } else if (refused) {
    saved = co_await _savedAsAlias(changes, *refused, account);
    if (!saved && !changed()) _errors.emit(refused->error);
  }
  // A reading under way takes the new speed at once, or keeps the settings' own when the save failed.
  const auto rate = changes.find("tts_rate");
  if (rate != changes.end() && rate->is_number() && _voiceState->voicePlayerIfMade() && !changed()) {
    _voiceState->voicePlayerIfMade()->setSpeechRate(saved ? ttsRateOf(*rate) : settings().ttsRate);
  }
  notifyListeners();
}

async::Task<bool> AppState::_savedAsAlias(Json changes, ApiException error, int64_t account) {
  const std::optional<std::string> voice = kit::optString(changes, "tts_voice");
  // The server's own list knows the voices it offers beyond the built-in ones.
  const std::optional<std::string> alias = voice && !voice->empty() ? _voiceState->_voiceAlias(*voice) : std::nullopt;
  if (!alias || error.status != 400 || kit::toLower(error.error).find("giọng") == std::string::npos) co_return false;
  const uint64_t g = _session.generation;
  auto same = [this, g, account] { return _current(g) && _session.user && _session.user->id == account; };
  changes["tts_voice"] = *alias;
  try {
    Prefs answer = co_await AccountApi::saveSettings(*_api, std::move(changes));
    if (!same()) co_return true;
    _tookPrefs(answer, true);
    // The exact voice stays on this device, laid over the alias's default.
    _keepVoiceLocal("tts_voice", *voice);
    _writeVoiceLocal();
  } catch (const ApiException& e) {
    if (same()) _errors.emit(e.error);
  }
  co_return true;
}

// ---- Account ------------------------------------------------------------------------------------------

async::Task<void> AppState::saveAbout(std::string text) {
  if (!_session.user) co_return;
  const int64_t account = _session.user->id;
  std::string about = co_await AccountApi::putAbout(*_api, std::move(text));
  if (_session.disposed || !_session.user || _session.user->id != account) co_return;
  _setUser(_session.user->withAbout(std::move(about)));
  notifyListeners();
}

async::Task<Privacy> AppState::putPrivacy(Json changes) {
  const uint64_t g = _session.generation;
  const std::optional<int64_t> account = signedInId(*this);
  const bool askedReceipts = changes.is_object() && changes.value("read_receipts", Json()) == Json(true);
  Privacy answer = co_await AccountApi::putPrivacy(*_api, std::move(changes));
  if (!_current(g) || !_session.user || _session.user->id != account) co_return answer;
  const bool wereOn = _chats.readReceiptsOn;
  _chats.readReceiptsOn = answer.readReceipts;
  if (answer.readReceipts && (!wereOn || askedReceipts) && _fileOutbox->groupFilesOn()) {
    // The group read marks come back with the home server's chat list.
    co_await _refresher->refreshChats("");
  }
  if (!answer.readReceipts) {
    // Group read marks are shown only with receipts on.
    for (auto& [chat, mark] : _chats.botReadIds) {
      if (!isGroupChat(chat) || mark == 0) continue;
      mark = 0;
      _summaryChanged(chat);
    }
    scheduleCacheWrite();
    notifyListeners();
  }
  co_return answer;
}

// ---- Groups --------------------------------------------------------------------------------------------

async::Task<void> AppState::rotateInvite(int64_t groupId) {
  const uint64_t g = _session.generation;
  BotInfo group = co_await GroupsApi::rotateInvite(*_api, groupId);
  if (!_current(g)) co_return;
  bots().set(std::move(group));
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
