// The voice player's glue: the service makes the one player on first use and feeds it (sources of
// server files, read-aloud plans from the chat's server, the next unheard message, listened marks),
// remembers which readings failed and where, and forgets the voice state at sign-out.

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>

#include "app/state/voice/voice_state.h"

#include "app/api/api_exception.h"
#include "app/api/media_api.h"
#include "app/kit/log.h"
#include "app/kit/text.h"
#include "app/localisation/localisation.h"
#include "app/records/bot_info.h"
#include "app/records/chat_id.h"
#include "app/state/app_state_internal.h"
#include "app/state/voice_send/voice_outbox.h"
#include "app/voice/mpv_module.h"
#include "app/voice/speech_plan.h"

namespace plimo {

namespace {

// One player is made on demand and wired to the state through callbacks: it asks here for a
// source, a speech plan or the next message, and reports what was heard or failed. Reading
// failures are kept in three collections under the same chat and message key; canSpeak,
// speechFailed and speak read them, and _speechRevision rises when they change. The coroutines can
// outlast what they started with, so after a wait they check the player, or its lifetime, before
// going on. At sign-out forgetMarks clears the marks, while forgetPlayer stops the player and
// empties its stored places.
constexpr Millis kSignOutStopLimit{3000};

std::string messageKey(int64_t chatId, int64_t messageId) { return voice::Playable::keyOf(chatId, messageId); }

// A voice file with no voice record counts as unheard, since nothing says it was listened to.
bool unheardVoice(const ChatMessage& m) {
  return m.fromBot && m.file && m.file->kind == "voice" && !(m.file->voice && m.file->voice->listened);
}

}  // namespace

// ---- The player ----------------------------------------------------------------------------------------

voice::AudioDevices& VoiceState::audioDevices() {
  if (!_audioDevices) {
    _audioDevices = std::make_unique<voice::AudioDevices>(_clock, _keyValues, voice::makeRealAudioDeviceBackend());
    // Loading runs on as a task, so the caller gets the devices before their stored state has
    // necessarily arrived.
    _life.tasks().add(_audioDevices->load());
  }
  return *_audioDevices;
}

std::unique_ptr<voice::MpvAudio> VoiceState::_defaultVoiceEngine() {
  voice::MpvAudio::Options options;
  options.devices = &audioDevices();
  options.assetRoot = voice::mpvModuleFolder() / "assets";
  // Recorded clips live in the private data and cache folders; nothing else local is played.
  options.localRoots = {_folders.data, _folders.cache};
  // The player reads server files through a relay on our own client: it never holds the token.
  options.client = async::GObjectPtr<SoupSession>::retain(_api.client());
  return std::make_unique<voice::MpvAudio>(std::move(options));
}

voice::VoicePlayer& VoiceState::voicePlayer() {
  if (_voicePlayer) return *_voicePlayer;
  // The callbacks capture this, so the player must not outlive the state; dispose() drops it
  // explicitly.
  voice::VoicePlayer::Callbacks c;
  c.sourceFor = [this](voice::Playable playable) { return _voiceSource(std::move(playable)); };
  c.nextUnheard = [this](const voice::Playable& playable) { return nextUnheard(playable); };
  c.onHeard = [this](const voice::Playable& playable) { _heardVoice(playable); };
  c.onFailed = [this](const voice::Playable&) {
    if (!_life.disposed()) _links.warn(std::string(tr("Không phát được tin thoại này.")));
  };
  c.speechPlan = [this](voice::Playable playable) { return _speechPlan(std::move(playable)); };
  c.onSpeechError = [this](const voice::Playable& playable, std::exception_ptr error) {
    _speechError(playable, std::move(error));
  };
  c.onSpeechRate = [this](double rate) { _life.tasks().add(_links.saveVoiceSettings(Json{{"tts_rate", rate}})); };
  c.beginOutput = [this] { return _audioOutput.begin(); };
  c.micHeld = [this] { return _links.micHeld(); };
  // The factory is looked up whenever an engine is made, not when the player is, so a
  // makeVoiceEngine set later still takes effect.
  c.makeEngine = [this] { return makeVoiceEngine ? makeVoiceEngine() : _defaultVoiceEngine(); };
  // The last argument is false for a player made while _forgotten is set, that is, after
  // forgetMarks has run.
  _voicePlayer = std::make_unique<voice::VoicePlayer>(_clock, _keyValues, std::move(c), !_forgotten);
  return *_voicePlayer;
}

async::Task<voice::PlaySource> VoiceState::_voiceSource(voice::Playable playable) {
  // A pending message has only its local clip, so that is tried first; for anything else
  // voiceSourceFor gives nothing and the server file is used.
  if (std::optional<voice::PlaySource> staged = voiceSourceFor(playable)) co_return *staged;
  if (!playable.chatMessage || !playable.chatMessage->file) throw std::runtime_error("no file to play");
  // The copy lives in this coroutine's frame until the awaited call has finished.
  const ChatFile file = *playable.chatMessage->file;
  co_return co_await voice::audioSourceFor(_routing.apiFor(playable.chatId), file);
}

// Finds the unheard voice message with the smallest id above the one just played. The whole
// history is scanned, so its order does not matter: after message 5, with 9 and 7 unheard in that
// order, 9 is taken first and then replaced by 7.
std::optional<voice::Playable> VoiceState::nextUnheard(const voice::Playable& playable) const {
  if (_api.isPerson(playable.chatId)) return std::nullopt;
  const std::vector<ChatMessage>* history = _links.history(playable.chatId);
  if (history == nullptr) return std::nullopt;
  const ChatMessage* best = nullptr;
  for (const ChatMessage& m : *history) {
    if (m.id <= playable.messageId || m.pending || _links.isDeleted(playable.chatId, m.id)) continue;
    if (!unheardVoice(m)) continue;
    if (best == nullptr || m.id < best->id) best = &m;
  }
  if (best == nullptr) return std::nullopt;
  return voice::Playable::message(*best);
}

void VoiceState::_heardVoice(const voice::Playable& playable) {
  // The test uses the message as the playable carries it, so one already marked there is not
  // reported again.
  if (!playable.chatMessage || !unheardVoice(*playable.chatMessage)) return;
  _links.heard(playable.chatId, playable.messageId);
  // Groups and person chats keep their listened marks on this device only.
  if (isGroupChat(playable.chatId) || _api.isPerson(playable.chatId)) return;
  // The lambda captures nothing on purpose: it is destroyed at the end of this function while its
  // task still runs, and only parameters are kept in the coroutine's frame. A failed call is
  // logged and the local mark stays.
  auto tell = [](Api& api, int64_t chat, int64_t id) -> async::Task<void> {
    try {
      co_await MediaApi::markListened(api, chat, id);
    } catch (const std::exception& e) {
      logLine("voice", std::string("listened: ") + e.what());
    }
  };
  _life.tasks().add(tell(_routing.apiFor(playable.chatId), playable.chatId, playable.messageId));
}

// ---- Reading aloud -------------------------------------------------------------------------------------

bool VoiceState::ttsOn() const { return _links.account() && _links.account()->features.tts; }
bool VoiceState::sttOn() const { return _links.account() && _links.account()->features.stt; }

bool VoiceState::canSpeak(const ChatMessage& m) const {
  if (!ttsOn() || !m.fromBot || m.pending || !m.kindHint.empty() || kit::trim(m.text).empty()) return false;
  if (isGroupChat(m.botId) || _api.isPerson(m.botId)) return false;
  // Only a message the server refused as having no text is barred here. One that failed for
  // another reason can still be spoken, which is how a retry gets through.
  return !_speechNoText.contains(messageKey(m.botId, m.id));
}

bool VoiceState::speechFailed(const ChatMessage& m) const {
  return _speechFailed.contains(messageKey(m.botId, m.id));
}

// Falls back from the sender's own name to the bot's, and to an empty string when neither is
// known.
std::string VoiceState::voiceSender(const ChatMessage& m) const {
  if (!m.fromBot) return std::string(tr("Bạn"));
  if (m.from && !m.from->name.empty()) return m.from->name;
  if (const BotInfo* bot = _links.bot(m.botId)) return bot->name();
  return "";
}

async::Task<void> VoiceState::speak(ChatMessage message) {
  voice::VoicePlayer& player = voicePlayer();
  // This comes before the marks are touched, so a tap while the microphone is busy loses neither
  // the failure nor the place to resume from.
  if (player.micBusy()) co_return;
  const std::string key = messageKey(message.botId, message.id);
  if (_speechFailed.contains(key)) {
    _speechFailed.erase(key);
    ++_speechRevision;
    _life.changed(_changes);
  }
  // A reading that broke off at segment 3 starts again from 3. The place is copied out before the
  // erase, which ends what the pointer refers to, and is used once: if the retry fails without
  // naming a segment, the following one starts from 0.
  int from = 0;
  if (const int* at = _speechFailedAt.find(key)) from = *at;
  _speechFailedAt.erase(key);
  std::string name = message.from ? message.from->name : "";
  if (name.empty()) {
    if (const BotInfo* bot = _links.bot(message.botId)) name = bot->name();
  }
  const std::string label = trf("Đọc to · {name}", {{"name", name}});
  voice::Playable item = voice::Playable::speech(message, from, label, _links.settings().ttsRate);
  co_await player.play(std::move(item));
}

async::Task<voice::SpeechPlan> VoiceState::_speechPlan(voice::Playable playable) {
  // The plan is asked for by the player, which goes with the state: once it has gone, nothing of the
  // state is touched again.
  const std::weak_ptr<char> alive = voicePlayer().lifetime();
  // Must follow each wait before a member is used. It reads only the local weak pointer, never
  // this, and leaves the coroutine by throwing.
  auto gone = [&alive] {
    if (alive.expired()) throw std::runtime_error("the reading's owner has gone");
  };
  Api& api = _routing.apiFor(playable.chatId);
  // A copy, because the setting may change during the request and the alias must belong to the
  // voice that was refused.
  const std::string chosen = _links.settings().ttsVoice;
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
    // Only a 400 whose text mentions the voice, for a voice that has an alias, leads to a second
    // request; a 503, or a 400 about something else, goes on to _speechError.
    if (e.status != 400 || lower.find("giọng") == std::string::npos || !alias) throw;
  }
  gone();
  // The second request is made here because C++ does not allow co_await inside a catch block.
  if (alias) {
    const std::string voice = *alias;
    start = co_await MediaApi::startSpeech(api, playable.chatId, playable.messageId, voice, playable.voiceMode);
    gone();
  }
  voice::SpeechPlan plan = co_await voice::speechPlanFor(api, playable.chatId, std::move(start), false, false);
  gone();
  co_return plan;
}

// Sorts a failure into the marks that decide what the user can do next: a failed segment keeps its
// place for speak, a 422 bars the message through canSpeak, and everything else only marks it as
// failed.
void VoiceState::_speechError(const voice::Playable& playable, std::exception_ptr error) {
  if (_life.disposed()) return;
  const std::string key = playable.key();
  std::string notice;
  try {
    std::rethrow_exception(error);
  } catch (const voice::SpeechSegmentFailed& e) {
    _speechFailedAt.put(key, e.segment());
    _speechFailed.insert(key);
    notice = tr("Máy đọc đang bận");
  } catch (const ApiException& e) {
    if (e.status == 422) {
      // Not added to _speechFailed, so speechFailed stays false for a message that has nothing to
      // read.
      _speechNoText.insert(key);
      notice = tr("Tin này không có chữ để đọc");
    } else {
      _speechFailed.insert(key);
      if (e.status == 409) {
        notice = tr("Đọc to đang tắt");
      } else if (e.status == 503) {
        notice = tr("Máy đọc đang bận");
      } else if (e.status == 0 || e.status == 429) {
        // For these two statuses the error's own text is shown instead of a fixed notice.
        notice = e.error;
      } else {
        notice = tr("Chưa đọc được đoạn này");
      }
    }
  } catch (...) {
    _speechFailed.insert(key);
    notice = tr("Chưa đọc được đoạn này");
  }
  ++_speechRevision;
  _life.changed(_changes);
  _links.warn(notice);
}

// ---- Pausing and sign-out ------------------------------------------------------------------------------

async::Task<void> VoiceState::pausePlayback() {
  if (!_voicePlayer) co_return;
  // A playback still starting has nothing to pause yet, so it is stopped; one that is already
  // paused is left as it is.
  if (_voicePlayer->starting() && _voicePlayer->requested()) {
    co_await _voicePlayer->stop();
  } else if (_voicePlayer->current() && _voicePlayer->playing().value()) {
    co_await _voicePlayer->pause();
  }
}

async::Task<void> VoiceState::stopVoicePreview() {
  if (_voicePlayer && _voicePlayer->current() && _voicePlayer->current()->kind == voice::PlayableKind::preview) {
    co_await _voicePlayer->stop();
  }
}

// Waits at most about 6 seconds: 3000 ms for the stop and, if that fails or runs late, another
// 3000 ms for the disposal. After a clean stop the player stays in place.
async::Task<void> VoiceState::_stopVoicePlayerForSignOut() {
  voice::VoicePlayer* player = _voicePlayer.get();
  if (player == nullptr) co_return;
  std::exception_ptr late = std::make_exception_ptr(async::AbortedError("time limit"));
  try {
    co_await app_state::within(_clock, kSignOutStopLimit, player->stop(), late);
    co_return;
  } catch (const std::exception& e) {
    logLine("voice player", std::string("sign-out stop failed (") + typeid(e).name() + ")");
  }
  // A player that does not stop is replaced: the next use makes a new one.
  std::unique_ptr<voice::VoicePlayer> stuck;
  // The state may have dropped or replaced its player during the wait, so it is taken only if it
  // is still the same one. Moving it out first lets voicePlayer() build a new one while the old is
  // being disposed of.
  if (_voicePlayer.get() == player) stuck = std::move(_voicePlayer);
  if (!stuck) co_return;
  try {
    co_await app_state::within(_clock, kSignOutStopLimit, stuck->dispose(), late);
  } catch (const std::exception& e) {
    logLine("voice player", std::string("sign-out dispose failed (") + typeid(e).name() + ")");
  }
}

void VoiceState::silence() { _audioOutput.dispose(); }

void VoiceState::dispose() {
  // The player goes first because its engines were given a pointer to the devices.
  _voicePlayer.reset();
  if (_audioDevices) _audioDevices->dispose();
}

void VoiceState::forgetMarks() {
  _forgotten = true;
  // Counted before the sets are emptied, so the revision rises only if a mark was really dropped.
  const bool hadFailures = _speechFailed.size() + _speechNoText.size() + _speechFailedAt.size() > 0;
  _speechFailed = {};
  _speechNoText = {};
  _speechFailedAt = {};
  if (hadFailures) ++_speechRevision;
  _voiceList.reset();
  _voiceListFailed = false;
  _editing.set(std::nullopt);
  _drafts.clear();
  // Requests of the signed-out account still under way find no mark and drop their answers.
  _latest.clear();
  _life.owe(_changes);
}

async::Task<void> VoiceState::forgetPlayer() {
  if (!_voicePlayer) {
    // With no player the stored places are overwritten directly, rather than making a player only
    // to have it forget.
    co_await _keyValues.write(voice::VoicePlayer::kPlacesKey, "[]");
  } else {
    co_await _stopVoicePlayerForSignOut();
    // Checked again because the sign-out stop removes a player that did not stop in time.
    if (_voicePlayer) co_await _voicePlayer->forget();
    else co_await _keyValues.write(voice::VoicePlayer::kPlacesKey, "[]");
  }
}

}  // namespace plimo
