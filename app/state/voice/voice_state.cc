// The speech voices the server offers and what screens show of them, the gender alias of a
// read-aloud voice the server does not know (the writes area saves it in the voice's place and
// keeps the exact voice on this device), and the device's barge-in choice of the voice chat.

#include "app/state/voice/voice_state.h"

#include <optional>
#include <string>
#include <utility>

#include "app/api/media_api.h"
#include "app/kit/log.h"
#include "app/localisation/localisation.h"
#include "app/localstores/local_store.h"
#include "app/voice/voice_names.h"

namespace plimo {

namespace {

constexpr const char* kBargeInKey = "plimochat.voice_barge_in";

}  // namespace

VoiceState::VoiceState(StateLife& life, ChatRouting& routing, VoiceLinks& links, Api& api, async::Clock& clock,
                       LocalStore& keyValues, Folders folders)
    : _life(life),
      _routing(routing),
      _links(links),
      _api(api),
      _clock(clock),
      _keyValues(keyValues),
      _folders(std::move(folders)) {
  _life.tasks().add(_loadBargeIn());
}

VoiceState::~VoiceState() = default;

async::Task<void> VoiceState::loadVoices() {
  co_await _voiceListLoad.get([this]() -> async::Task<void> {
    const uint64_t g = _life.generation();
    try {
      VoiceList loaded = co_await MediaApi::voices(_api);
      if (!_life.current(g)) co_return;
      _voiceList = std::move(loaded);
      _voiceListFailed = false;
    } catch (const std::exception& e) {
      if (!_life.current(g)) co_return;
      logLine("voices", e.what());
      _voiceListFailed = true;
    }
    _life.changed(_changes);
  });
}

std::string VoiceState::voiceLabel(const std::string& id) const {
  const VoiceList& list = _voiceList ? *_voiceList : VoiceList::builtIn();
  const VoiceChoice* voice = list.find(list.chosen(id));
  if (voice == nullptr) voice = VoiceList::builtIn().find("mira_sol");
  return voice->name + " · " + voice::voiceSubtitle(*voice, currentLanguage());
}

std::string VoiceState::voiceName(const std::string& id) const {
  const VoiceChoice* voice = _voiceList ? _voiceList->find(id) : nullptr;
  if (voice == nullptr) voice = VoiceList::builtIn().find(id);
  return voice ? voice->name : id;
}

std::optional<std::string> VoiceState::_voiceAlias(const std::string& id) const {
  if (_voiceList && _voiceList->find(id)) return voiceAlias(*_voiceList, id);
  return voiceAlias(VoiceList::builtIn(), id);
}

std::optional<std::string> VoiceState::voiceAlias(const VoiceList& voices, const std::string& voice) {
  if (voice == "male" || voice == "female") return std::nullopt;
  const VoiceChoice* known = voices.find(voice);
  return known != nullptr && !known->female() ? "male" : "female";
}

async::Task<void> VoiceState::_loadBargeIn() {
  std::optional<std::string> text = co_await _keyValues.read(kBargeInKey);
  // A choice made while the store was read wins.
  if (_bargeIn || !text || (*text != "on" && *text != "off")) co_return;
  _bargeIn = *text == "on";
  _life.changed(_changes);
}

void VoiceState::setVoiceBargeIn(bool on) {
  _bargeIn = on;
  _life.tasks().add(_keyValues.write(kBargeInKey, on ? "on" : "off"));
  _life.changed(_changes);
}

}  // namespace plimo
