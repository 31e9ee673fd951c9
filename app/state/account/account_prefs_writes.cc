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
#include "app/records/bot_info.h"
#include "app/records/privacy.h"
#include "app/records/voice_list.h"
#include "app/state/account/account_prefs.h"
#include "app/state/owned_step.h"

namespace plimo {

void AccountPrefs::_tookPrefs(const Prefs& answer, bool loaded) {
  _prefs = _withOwed(answer);
  _links.dropMemos();
  _life.tasks().add(_sendOwed());
  if (loaded) _loaded = true;
}

async::Task<void> AccountPrefs::saveSettings(Json changes) {
  auto save = [](AccountPrefs* self, Json changes) -> async::Task<void> {
    const uint64_t g = self->_life.generation();
    const bool previews = changes.is_object() && changes.contains("previews");
    try {
      Prefs answer = co_await AccountApi::saveSettings(self->_api, std::move(changes));
      if (!self->_life.current(g)) co_return;
      self->_tookPrefs(answer, true);
      // The push registration carries the previews choice.
      if (previews) self->_life.tasks().add(self->_links.previewsChanged());
    } catch (const ApiException& e) {
      if (!self->_life.current(g)) co_return;
      // Never applied here, so nothing to undo.
      self->_links.showError(e.error);
    }
    self->_notify();
  };
  // The settings screen hands its saves on and waits for none of them: the save is the state's.
  co_await app_state::ownedStep(_life.tasks(), save(this, std::move(changes)));
}

async::Task<void> AccountPrefs::saveVoiceSettings(Json changes) {
  // The settings screen hands its saves on and waits for none of them: the save is the state's.
  co_await app_state::ownedStep(_life.tasks(), _saveVoiceSettings(std::move(changes)));
}

async::Task<void> AccountPrefs::_saveVoiceSettings(Json changes) {
  const std::optional<int64_t> signedIn = _links.account();
  if (!signedIn || !changes.is_object()) co_return;
  const int64_t account = *signedIn;
  auto changed = [this, account] { return _life.disposed() || _links.account() != account; };
  std::optional<ApiException> refused;
  bool saved = false;
  try {
    Prefs answer = co_await AccountApi::saveSettings(_api, changes);
    if (changed()) co_return;
    _tookPrefs(answer, true);
    saved = true;
    // The server holds them now.
    const size_t dropped = std::erase_if(_voiceLocal, [&](const auto& entry) { return changes.contains(entry.first); });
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
    if (!saved && !changed()) _links.showError(refused->error);
  }
  // A reading under way takes the new speed at once, or keeps the settings' own when the save failed.
  const auto rate = changes.find("tts_rate");
  if (rate != changes.end() && rate->is_number() && _links.readingAloud() && !changed()) {
    _links.setSpeechRate(saved ? ttsRateOf(*rate) : settings().ttsRate);
  }
  _notify();
}

async::Task<bool> AccountPrefs::_savedAsAlias(Json changes, ApiException error, int64_t account) {
  const std::optional<std::string> voice = kit::optString(changes, "tts_voice");
  // The server's own list knows the voices it offers beyond the built-in ones.
  const std::optional<std::string> alias = voice && !voice->empty() ? _links.voiceAlias(*voice) : std::nullopt;
  if (!alias || error.status != 400 || kit::toLower(error.error).find("giọng") == std::string::npos) co_return false;
  const uint64_t g = _life.generation();
  auto same = [this, g, account] { return _life.current(g) && _links.account() == account; };
  changes["tts_voice"] = *alias;
  try {
    Prefs answer = co_await AccountApi::saveSettings(_api, std::move(changes));
    if (!same()) co_return true;
    _tookPrefs(answer, true);
    // The exact voice stays on this device, laid over the alias's default.
    _keepVoiceLocal("tts_voice", *voice);
    _writeVoiceLocal();
  } catch (const ApiException& e) {
    if (same()) _links.showError(e.error);
  }
  co_return true;
}

// ---- Account ------------------------------------------------------------------------------------------

async::Task<void> AccountPrefs::saveAbout(std::string text) {
  const std::optional<int64_t> account = _links.account();
  if (!account) co_return;
  std::string about = co_await AccountApi::putAbout(_api, std::move(text));
  if (_life.disposed() || _links.account() != account) co_return;
  _links.tookAbout(std::move(about));
}

async::Task<Privacy> AccountPrefs::putPrivacy(Json changes) {
  const uint64_t g = _life.generation();
  const std::optional<int64_t> account = _links.account();
  const bool askedReceipts = changes.is_object() && changes.value("read_receipts", Json()) == Json(true);
  Privacy answer = co_await AccountApi::putPrivacy(_api, std::move(changes));
  if (!_life.current(g) || !_links.account() || _links.account() != account) co_return answer;
  co_await _links.tookPrivacy(answer, askedReceipts);
  co_return answer;
}

// ---- Groups --------------------------------------------------------------------------------------------

async::Task<void> AccountPrefs::rotateInvite(int64_t groupId) {
  const uint64_t g = _life.generation();
  BotInfo group = co_await GroupsApi::rotateInvite(_api, groupId);
  if (!_life.current(g)) co_return;
  _links.tookGroup(std::move(group));
}

async::Task<void> AccountPrefs::startInDeviceLanguage() {
  const std::string device(deviceLanguage());
  // A new account's first preference load is usually still on its way here.
  if (!_loaded) co_await loadPrefs(true);
  if (_life.disposed() || !_loaded || settings().language == device) co_return;
  Json changes{{"language", device}};
  co_await saveSettings(std::move(changes));
}

async::Task<void> AccountPrefs::_savePref(int64_t chatId, Json changes, ChatPref pref) {
  const uint64_t g = _life.generation();
  const Prefs kept = _prefs;
  _prefs.chats[chatId] = std::move(pref);
  _notify();
  try {
    Prefs answer = co_await AccountApi::saveChatPref(_api, chatId, std::move(changes));
    if (!_life.current(g)) co_return;
    _tookPrefs(answer, false);
  } catch (const ApiException& e) {
    if (!_life.current(g)) co_return;
    // Undone, keeping drafts changed meanwhile.
    _prefs.settings = kept.settings;
    _prefs.chats = kept.chats;
    _links.showError(e.error);
  }
  _notify();
}

}  // namespace plimo
