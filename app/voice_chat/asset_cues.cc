/*
 * Turns a cue into an asset path, checks that the file is there, and plays it on one player that
 * is made at the first play and then reused. A play is a coroutine that suspends several times, so
 * each play and stop raises _generation, and an older play that resumes before its sound has
 * started sees the new number and gives up. The current play waits on the Deferred in _wait, which
 * a completed or error signal, the hold timer, the end limit or the next _stopPlayback resolves.
 */
#include "app/voice_chat/asset_cues.h"

#include "app/kit/log.h"
#include "app/localisation/localisation.h"

#include <fstream>
#include <utility>

namespace plimo::voice_chat {

namespace {

constexpr std::string_view kArea = "voice chat";

const char* nameOf(VoiceSound sound) {
  switch (sound) {
    case VoiceSound::sent: return "sent";
    case VoiceSound::tick: return "tick";
    case VoiceSound::waiting: return "waiting";
    case VoiceSound::rest: return "rest";
    case VoiceSound::ring: return "ring";
    case VoiceSound::connected: return "connected";
    case VoiceSound::incoming: return "incoming";
    case VoiceSound::ended: return "ended";
  }
  return "?";
}

bool isCallTone(VoiceSound sound) {
  return sound == VoiceSound::ring || sound == VoiceSound::connected || sound == VoiceSound::incoming ||
         sound == VoiceSound::ended;
}

std::string callTone(CallToneStyle style, VoiceSound sound) {
  const std::string styleName = style == CallToneStyle::bright ? "bright" : "bright";
  std::string name = styleName + "_" + nameOf(sound);
  // Connected gives "bright_connected_r2", while ring gives "bright_ring".
  if (style == CallToneStyle::bright && (sound == VoiceSound::connected || sound == VoiceSound::ended)) name += "_r2";
  return name;
}

// The voice's own folder is used only when the built-in list knows its id. Otherwise the gender
// decides, and no voice at all falls to mira_sol.
std::string voiceFolder(const std::optional<VoiceChoice>& voice) {
  if (voice && VoiceList::builtIn().find(voice->id) != nullptr) return voice->id;
  return voice && voice->gender == "male" ? "beno_lak" : "mira_sol";
}

}  // namespace

std::string toString(VoiceSound sound) { return std::string("VoiceSound.") + nameOf(sound); }

std::string cueAsset(VoiceSound sound, const std::optional<VoiceChoice>& voice) {
  switch (sound) {
    case VoiceSound::sent: return "assets/voice/sent.ogg";
    case VoiceSound::tick: return "assets/voice/tick.ogg";
    case VoiceSound::waiting:
    case VoiceSound::rest: {
      // Every language other than "en" gets the "vi" prompt. With no voice and "en", waiting
      // becomes assets/voice/cues/mira_sol/waiting_en.ogg.
      const std::string language = currentLanguage() == "en" ? "en" : "vi";
      return "assets/voice/cues/" + voiceFolder(voice) + "/" + nameOf(sound) + "_" + language + ".ogg";
    }
    default: return "assets/voice/call/" + callTone(CallToneStyle::bright, sound) + ".ogg";
  }
}

AssetCues::AssetCues(async::Clock& clock, Options options)
    : _clock(clock), _options(std::move(options)), _holdTimer(clock) {}

AssetCues::~AssetCues() {
  // The slots capture `this`, so they must be cut before the object goes.
  for (auto& link : _links) link.disconnect();
}

bool AssetCues::_inBundle(const std::string& path) {
  auto known = _present.find(path);
  if (known != _present.end()) return known->second;
  std::ifstream file(_options.assetRoot / path, std::ios::binary);
  // An empty file opens without error, so peek() is needed to count it as absent. Either answer is
  // cached for the life of this object.
  const bool present = file.good() && file.peek() != std::char_traits<char>::eof();
  _present.emplace(path, present);
  return present;
}

std::optional<std::string> AssetCues::_pick(VoiceSound sound) {
  const std::optional<VoiceChoice> voice = _options.voice ? _options.voice() : std::nullopt;
  const std::string path = cueAsset(sound, voice);
  if (_inBundle(path)) return path;
  // insert() reports true only for a new path, so each missing file is logged once.
  if (_warned.insert(path).second) logLine(kArea, "voice chat cue " + toString(sound) + ": " + path + " is not in the app");
  // A missing waiting prompt falls back to the tick. The tick has no fallback, so the recursion
  // ends after one step.
  if (sound == VoiceSound::waiting) return _pick(VoiceSound::tick);
  return std::nullopt;
}

void AssetCues::_finishCurrent() {
  if (_wait) _wait->done.resolve();
}

void AssetCues::_dropWait(int id) {
  // The id check keeps an older play that resumes late from removing the wait of a newer one.
  if (_wait && _wait->id == id) _wait.reset();
}

void AssetCues::_onCompleted() {
  if (!_wait || _wait->done.settled()) return;
  if (_hold.count() == 0) {
    _wait->done.resolve();
    return;
  }
  // A call tone holds its end a moment, so a looped tone has its pause and a chained step its gap.
  async::Deferred<void> done = _wait->done;
  // The callback keeps the Deferred itself, because the end limit may finish the play during the
  // hold and leave _wait empty.
  _holdTimer.start(_hold, [done]() mutable { done.resolve(); });
}

async::Task<void> AssetCues::play(VoiceSound sound, std::function<void()> started) {
  if (_disposed) co_return;
  const int generation = ++_generation;
  const std::optional<std::string> path = _pick(sound);
  // A cue without a file returns before anything is stopped, so a cue that already sounds carries
  // on.
  if (!path || _disposed || generation != _generation) co_return;
  co_await _stopPlayback();
  if (_disposed || generation != _generation) co_return;
  const int id = ++_waitIds;
  try {
    if (!_player) _player = _options.makePlayer();
    _wait = Wait{id, async::Deferred<void>()};
    async::Deferred<void> done = _wait->done;
    _hold = isCallTone(sound) ? kToneHold : async::Millis(0);
    // Connected once, as the player is reused. The handlers look up _wait when they run and so
    // serve whichever play is current.
    if (_links.empty()) {
      _links.push_back(_player->completed().connect([this] { _onCompleted(); }));
      _links.push_back(_player->errors().connect([this](const std::string&) { _finishCurrent(); }));
    }
    co_await _player->open(voice::PlaySource{"asset:///" + *path, {}, false});
    if (_disposed || generation != _generation) {
      _dropWait(id);
      co_return;
    }
    if (started) started();
    co_await _player->play();
    // The generation needs no check here: whoever replaced this play has resolved `done` in
    // _stopPlayback, so the wait below ends by itself.
    if (_disposed) {
      _dropWait(id);
      co_return;
    }
    // A cue whose end is never reported is not waited for past the limit.
    async::Timer limit(_clock);
    limit.start(kEndLimit, [done]() mutable { done.resolve(); });
    co_await done.wait();
  } catch (const std::exception& e) {
    logLine(kArea, "voice chat cue " + toString(sound) + ": " + e.what());
  }
  _dropWait(id);
}

async::Task<void> AssetCues::_stopPlayback() {
  _holdTimer.stop();
  // _wait is emptied before resolve(), so code that runs in response finds no stale wait.
  if (auto wait = std::exchange(_wait, std::nullopt)) wait->done.resolve();
  if (!_player) co_return;
  try {
    co_await _player->stop();
  } catch (...) {
  }
}

async::Task<void> AssetCues::stop() {
  ++_generation;
  co_await _stopPlayback();
}

async::Task<void> AssetCues::dispose() {
  if (_disposed) co_return;
  // Set before stop(), so that a play resuming during the awaits below quits at its next check.
  _disposed = true;
  co_await stop();
  for (auto& link : _links) link.disconnect();
  _links.clear();
  if (auto player = std::move(_player)) co_await player->dispose();
}

}  // namespace plimo::voice_chat
