// The voice player's glue: the state makes the one player on first use and feeds it (sources of
// server files, read-aloud plans from the chat's server, the next unheard message, listened marks),
// remembers which readings failed and where, and forgets the voice state at sign-out.

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>

#include "app/api/api_exception.h"
#include "app/api/media_api.h"
#include "app/kit/log.h"
#include "app/kit/text.h"
#include "app/localisation/localisation.h"
#include "app/records/chat_id.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/history/history_state.h"
#include "app/state/app_state_internal.h"
#include "app/voice/mpv_module.h"
#include "app/voice/speech_plan.h"

namespace plimo {

namespace {

constexpr Millis kSignOutStopLimit{3000};

std::string messageKey(int64_t chatId, int64_t messageId) { return voice::Playable::keyOf(chatId, messageId); }

bool unheardVoice(const ChatMessage& m) {
  return m.fromBot && m.file && m.file->kind == "voice" && !(m.file->voice && m.file->voice->listened);
}

}  // namespace

// ---- The player ----------------------------------------------------------------------------------------

voice::AudioDevices& AppState::audioDevices() {
  if (!_audioDevices) {
    _audioDevices = std::make_unique<voice::AudioDevices>(_environment.clock(), _environment.keyValues(),
                                                          voice::makeRealAudioDeviceBackend());
    _tasks.add(_audioDevices->load());
  }
  return *_audioDevices;
}

std::unique_ptr<voice::MpvAudio> AppState::_defaultVoiceEngine() {
  voice::MpvAudio::Options options;
  options.devices = &audioDevices();
  options.assetRoot = voice::mpvModuleFolder() / "assets";
  // Recorded clips live in the private data and cache folders; nothing else local is played.
  options.localRoots = {_environment.folders().data, _environment.folders().cache};
  // The player reads server files through a relay on our own client: it never holds the token.
  options.client = async::GObjectPtr<SoupSession>::retain(_api->client());
  return std::make_unique<voice::MpvAudio>(std::move(options));
}

voice::VoicePlayer& AppState::voicePlayer() {
  if (_voicePlayer) return *_voicePlayer;
  voice::VoicePlayer::Callbacks c;
  c.sourceFor = [this](voice::Playable playable) { return _voiceSource(std::move(playable)); };
  c.nextUnheard = [this](const voice::Playable& playable) { return nextUnheard(playable); };
  c.onHeard = [this](const voice::Playable& playable) { _heardVoice(playable); };
  c.onFailed = [this](const voice::Playable&) {
    if (!disposed()) _warnings.emit(std::string(tr("Không phát được tin thoại này.")));
  };
  c.speechPlan = [this](voice::Playable playable) { return _speechPlan(std::move(playable)); };
  c.onSpeechError = [this](const voice::Playable& playable, std::exception_ptr error) {
    _speechError(playable, std::move(error));
  };
  c.onSpeechRate = [this](double rate) { _tasks.add(saveVoiceSettings(Json{{"tts_rate", rate}})); };
  c.beginOutput = [this] { return _audioOutput.begin(); };
  c.micHeld = [this] { return _voiceSession && _voiceSession->micHeld(); };
  c.makeEngine = [this] { return makeVoiceEngine ? makeVoiceEngine() : _defaultVoiceEngine(); };
  _voicePlayer = std::make_unique<voice::VoicePlayer>(_environment.clock(), _environment.keyValues(), std::move(c),
                                                      !_voicePlay.forgotten);
  return *_voicePlayer;
}

async::Task<voice::PlaySource> AppState::_voiceSource(voice::Playable playable) {
  if (std::optional<voice::PlaySource> staged = voiceSourceFor(playable)) co_return *staged;
  if (!playable.chatMessage || !playable.chatMessage->file) throw std::runtime_error("no file to play");
  const ChatFile file = *playable.chatMessage->file;
  co_return co_await voice::audioSourceFor(apiFor(playable.chatId), file);
}

std::optional<voice::Playable> AppState::nextUnheard(const voice::Playable& playable) const {
  if (_api->isPerson(playable.chatId)) return std::nullopt;
  auto found = _chats.history.find(playable.chatId);
  if (found == _chats.history.end()) return std::nullopt;
  const ChatMessage* best = nullptr;
  for (const ChatMessage& m : found->second) {
    if (m.id <= playable.messageId || m.pending || _historyState->isDeleted(playable.chatId, m.id) || !unheardVoice(m)) {
      continue;
    }
    if (best == nullptr || m.id < best->id) best = &m;
  }
  if (best == nullptr) return std::nullopt;
  return voice::Playable::message(*best);
}

void AppState::_heardVoice(const voice::Playable& playable) {
  if (!playable.chatMessage || !unheardVoice(*playable.chatMessage)) return;
  if (_markListened(playable.chatId, playable.messageId)) notifyListeners();
  // Groups and person chats keep their listened marks on this device only.
  if (isGroupChat(playable.chatId) || _api->isPerson(playable.chatId)) return;
  auto tell = [](Api& api, int64_t chat, int64_t id) -> async::Task<void> {
    try {
      co_await MediaApi::markListened(api, chat, id);
    } catch (const std::exception& e) {
      logLine("voice", std::string("listened: ") + e.what());
    }
  };
  _tasks.add(tell(apiFor(playable.chatId), playable.chatId, playable.messageId));
}

// ---- Reading aloud -------------------------------------------------------------------------------------

bool AppState::ttsOn() const { return user() && user()->features.tts; }
bool AppState::sttOn() const { return user() && user()->features.stt; }

bool AppState::canSpeak(const ChatMessage& m) const {
  if (!ttsOn() || !m.fromBot || m.pending || !m.kindHint.empty() || kit::trim(m.text).empty()) return false;
  if (isGroupChat(m.botId) || _api->isPerson(m.botId)) return false;
  return !_voicePlay.speechNoText.contains(messageKey(m.botId, m.id));
}

bool AppState::speechFailed(const ChatMessage& m) const {
  return _voicePlay.speechFailed.contains(messageKey(m.botId, m.id));
}

std::string AppState::voiceSender(const ChatMessage& m) const {
  if (!m.fromBot) return std::string(tr("Bạn"));
  if (m.from && !m.from->name.empty()) return m.from->name;
  if (const BotInfo* bot = _chats.bots.find(m.botId)) return bot->name();
  return "";
}

async::Task<void> AppState::speak(ChatMessage message) {
  voice::VoicePlayer& player = voicePlayer();
  if (player.micBusy()) co_return;
  const std::string key = messageKey(message.botId, message.id);
  if (_voicePlay.speechFailed.contains(key)) {
    _voicePlay.speechFailed.erase(key);
    ++_voicePlay.speechRevision;
    notifyListeners();
  }
  int from = 0;
  if (const int* at = _voicePlay.speechFailedAt.find(key)) from = *at;
  _voicePlay.speechFailedAt.erase(key);
  std::string name = message.from ? message.from->name : "";
  if (name.empty()) {
    if (const BotInfo* bot = _chats.bots.find(message.botId)) name = bot->name();
  }
  const std::string label = trf("Đọc to · {name}", {{"name", name}});
  voice::Playable item = voice::Playable::speech(message, from, label, settings().ttsRate);
  co_await player.play(std::move(item));
}

async::Task<voice::SpeechPlan> AppState::_speechPlan(voice::Playable playable) {
  // The plan is asked for by the player, which goes with the state: once it has gone, nothing of the
  // state is touched again.
  const std::weak_ptr<char> alive = voicePlayer().lifetime();
  auto gone = [&alive] {
    if (alive.expired()) throw std::runtime_error("the reading's owner has gone");
  };
  Api& api = apiFor(playable.chatId);
  const std::string chosen = settings().ttsVoice;
  SpeechStart start;
  // Set only by a refusal of the voice: an answer, whatever it holds, is never asked again.
  std::optional<std::string> alias;
  try {
    start = co_await MediaApi::startSpeech(api, playable.chatId, playable.messageId, chosen, playable.voiceMode);
  } catch (const ApiException& e) {
    gone();
    std::string lower = e.error;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    alias = _voiceAlias(chosen);
    if (e.status != 400 || lower.find("giọng") == std::string::npos || !alias) throw;
  }
  gone();
  if (alias) {
    const std::string voice = *alias;
    start = co_await MediaApi::startSpeech(api, playable.chatId, playable.messageId, voice, playable.voiceMode);
    gone();
  }
  voice::SpeechPlan plan = co_await voice::speechPlanFor(api, playable.chatId, std::move(start), false, false);
  gone();
  co_return plan;
}

void AppState::_speechError(const voice::Playable& playable, std::exception_ptr error) {
  if (disposed()) return;
  const std::string key = playable.key();
  std::string notice;
  try {
    std::rethrow_exception(error);
  } catch (const voice::SpeechSegmentFailed& e) {
    _voicePlay.speechFailedAt.put(key, e.segment());
    _voicePlay.speechFailed.insert(key);
    notice = tr("Máy đọc đang bận");
  } catch (const ApiException& e) {
    if (e.status == 422) {
      _voicePlay.speechNoText.insert(key);
      notice = tr("Tin này không có chữ để đọc");
    } else {
      _voicePlay.speechFailed.insert(key);
      if (e.status == 409) {
        notice = tr("Đọc to đang tắt");
      } else if (e.status == 503) {
        notice = tr("Máy đọc đang bận");
      } else if (e.status == 0 || e.status == 429) {
        notice = e.error;
      } else {
        notice = tr("Chưa đọc được đoạn này");
      }
    }
  } catch (...) {
    _voicePlay.speechFailed.insert(key);
    notice = tr("Chưa đọc được đoạn này");
  }
  ++_voicePlay.speechRevision;
  notifyListeners();
  _warnings.emit(notice);
}

// ---- Pausing and sign-out ------------------------------------------------------------------------------

async::Task<void> AppState::pausePlayback() {
  if (!_voicePlayer) co_return;
  if (_voicePlayer->starting() && _voicePlayer->requested()) {
    co_await _voicePlayer->stop();
  } else if (_voicePlayer->current() && _voicePlayer->playing().value()) {
    co_await _voicePlayer->pause();
  }
}

async::Task<void> AppState::stopVoicePreview() {
  if (_voicePlayer && _voicePlayer->current() && _voicePlayer->current()->kind == voice::PlayableKind::preview) {
    co_await _voicePlayer->stop();
  }
}

async::Task<void> AppState::_stopVoicePlayerForSignOut() {
  voice::VoicePlayer* player = _voicePlayer.get();
  if (player == nullptr) co_return;
  std::exception_ptr late = std::make_exception_ptr(async::AbortedError("time limit"));
  try {
    co_await app_state::within(_environment.clock(), kSignOutStopLimit, player->stop(), late);
    co_return;
  } catch (const std::exception& e) {
    logLine("voice player", std::string("sign-out stop failed (") + typeid(e).name() + ")");
  }
  // A player that does not stop is replaced: the next use makes a new one.
  std::unique_ptr<voice::VoicePlayer> stuck;
  if (_voicePlayer.get() == player) stuck = std::move(_voicePlayer);
  if (!stuck) co_return;
  try {
    co_await app_state::within(_environment.clock(), kSignOutStopLimit, stuck->dispose(), late);
  } catch (const std::exception& e) {
    logLine("voice player", std::string("sign-out dispose failed (") + typeid(e).name() + ")");
  }
}

void AppState::_disposeVoice() {
  // The count goes quiet first: the player's output ends with it, and nobody is told any more.
  _audioOutput.dispose();
  // A live take's recorder stops before the device choice it watches goes.
  if (_voiceSession) _voiceSession->dispose();
  // The player's engine detaches from the device choice, so it goes before the choice.
  _voicePlayer.reset();
  if (_audioDevices) _audioDevices->dispose();
}

async::Task<void> AppState::_forgetVoice() {
  _voicePlay.forgotten = true;
  const bool hadFailures = _voicePlay.speechFailed.size() + _voicePlay.speechNoText.size() +
                               _voicePlay.speechFailedAt.size() > 0;
  _voicePlay.speechFailed = {};
  _voicePlay.speechNoText = {};
  _voicePlay.speechFailedAt = {};
  if (hadFailures) ++_voicePlay.speechRevision;
  _synced.voiceLocal.clear();
  _voicePlay.voiceList.reset();
  _voicePlay.voiceListFailed = false;
  _forgetTranscripts();
  // A device that never kept a voice setting keeps no value either.
  const std::optional<std::string> kept = co_await _environment.keyValues().read(kVoiceSettingsKey);
  if (kept && !kept->empty() && *kept != "{}") co_await _environment.keyValues().write(kVoiceSettingsKey, "{}");
  if (!_voicePlayer) {
    co_await _environment.keyValues().write(voice::VoicePlayer::kPlacesKey, "[]");
  } else {
    co_await _stopVoicePlayerForSignOut();
    if (_voicePlayer) co_await _voicePlayer->forget();
    else co_await _environment.keyValues().write(voice::VoicePlayer::kPlacesKey, "[]");
  }
  // The composer's session is reset after the player stopped: held and binned clips go with their
  // files, and a live take ends without a clip.
  if (_voiceSession) {
    auto nothingElse = []() -> async::Task<void> { co_return; };
    co_await _voiceSession->reset(nothingElse());
  }
  notifyListeners();
}

}  // namespace plimo
