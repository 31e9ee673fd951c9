// The read-aloud voice that the server does not know: its save is refused, so the voice's gender
// alias is saved on the server instead and the exact voice is kept on this device.

#include <optional>
#include <string>
#include <utility>

#include "app/account_api.h"
#include "app/app_environment.h"
#include "app/app_state.h"
#include "app/app_state_internal.h"
#include "app/kit/text.h"

namespace plimo {
namespace {

constexpr const char* kVoiceSettingsKey = "plimochat.voice_settings";

}  // namespace

std::optional<std::string> AppState::voiceAlias(const VoiceList& voices, const std::string& voice) {
  if (voice == "male" || voice == "female") return std::nullopt;
  const VoiceChoice* known = voices.find(voice);
  return known != nullptr && !known->female() ? "male" : "female";
}

async::Task<bool> AppState::savedAsAlias(Json settings, ApiException error, int64_t accountId, VoiceList voices) {
  const std::optional<std::string> voice = kit::optString(settings, "tts_voice");
  const std::optional<std::string> alias = voice ? voiceAlias(voices, *voice) : std::nullopt;
  if (error.status != 400 || !alias || kit::toLower(error.error).find("giọng") == std::string::npos) co_return false;
  const uint64_t g = _session.generation;
  auto same = [this, g, accountId] { return _current(g) && _session.user && _session.user->id == accountId; };
  Json aliased = settings;
  aliased["tts_voice"] = *alias;
  try {
    Prefs answered = co_await AccountApi::saveSettings(*_api, std::move(aliased));
    if (!same()) co_return true;
    // The owed writes are laid over the answer here once they are kept.
    _prefs.prefs = std::move(answered);
    _prefs.loaded = true;
    _memos.clear();
    std::optional<std::string> text = co_await _readBounded(kVoiceSettingsKey);
    if (!same()) co_return true;
    std::optional<Json> local = text ? kit::parseJsonObject(*text) : std::nullopt;
    Json kept = local ? *local : Json::object();
    kept["tts_voice"] = *voice;
    _tasks.add(_environment.keyValues().write(kVoiceSettingsKey, kit::dumpJson(kept)));
    notifyListeners();
  } catch (const ApiException& refused) {
    if (same()) _errors.emit(refused.error);
  }
  co_return true;
}

}  // namespace plimo
