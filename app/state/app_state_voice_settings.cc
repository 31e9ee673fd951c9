// The speech voices the server offers and what screens show of them, and the device's barge-in
// choice of the voice chat.

#include <string>

#include "app/api/media_api.h"
#include "app/kit/log.h"
#include "app/localisation/localisation.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/voice/voice_names.h"

namespace plimo {

namespace {

// Holds "on" or "off": setVoiceBargeIn writes these two words, and _loadBargeIn takes any other
// text as no choice.
constexpr const char* kBargeInKey = "plimochat.voice_barge_in";

}  // namespace

async::Task<void> AppState::loadVoices() {
  co_await _voicePlay.voiceListLoad.get([this]() -> async::Task<void> {
    // Taken before the request, so that an answer or error arriving after the session's generation
    // moved on is dropped without a notification.
    const uint64_t g = _session.generation;
    try {
      VoiceList loaded = co_await MediaApi::voices(*_api);
      if (!_current(g)) co_return;
      _voicePlay.voiceList = std::move(loaded);
      _voicePlay.voiceListFailed = false;
    } catch (const std::exception& e) {
      if (!_current(g)) co_return;
      logLine("voices", e.what());
      // A list from an earlier load stays in place, so labels keep using it after a failed
      // refresh.
      _voicePlay.voiceListFailed = true;
    }
    notifyListeners();
  });
}

std::string AppState::voiceLabel(const std::string& id) const {
  const VoiceList& list = _voicePlay.voiceList ? *_voicePlay.voiceList : VoiceList::builtIn();
  const VoiceChoice* voice = list.find(list.chosen(id));
  // The built-in list must keep this id, as the result is used without a null check.
  if (voice == nullptr) voice = VoiceList::builtIn().find("mira_sol");
  return voice->name + " · " + voice::voiceSubtitle(*voice, currentLanguage());
}

// Looks the id up as given, without the chosen() step of voiceLabel: server list, then built-in
// list, then the bare id.
std::string AppState::voiceName(const std::string& id) const {
  const VoiceChoice* voice = _voicePlay.voiceList ? _voicePlay.voiceList->find(id) : nullptr;
  if (voice == nullptr) voice = VoiceList::builtIn().find(id);
  return voice ? voice->name : id;
}

// _savedAsAlias asks this for a voice to send instead when the server refuses the exact one.
std::optional<std::string> AppState::_voiceAlias(const std::string& id) const {
  if (_voicePlay.voiceList && _voicePlay.voiceList->find(id)) return voiceAlias(*_voicePlay.voiceList, id);
  return voiceAlias(VoiceList::builtIn(), id);
}

async::Task<void> AppState::_loadBargeIn() {
  std::optional<std::string> text = co_await _environment.keyValues().read(kBargeInKey);
  // A choice made while the store was read wins.
  if (_voicePlay.bargeIn || !text || (*text != "on" && *text != "off")) co_return;
  _voicePlay.bargeIn = *text == "on";
  notifyListeners();
}

void AppState::setVoiceBargeIn(bool on) {
  // Set before the write, so that a _loadBargeIn still reading finds a choice and leaves it.
  _voicePlay.bargeIn = on;
  _tasks.add(_environment.keyValues().write(kBargeInKey, on ? "on" : "off"));
  notifyListeners();
}

}  // namespace plimo
