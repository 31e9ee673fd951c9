/*
 * Plays one source at a time on an engine built at the first open or play, and passes the engine's
 * end and error signals on through its own. Stop without an engine does nothing; after dispose,
 * open and play throw and a second dispose returns at once.
 */
#include "app/voice/audio_file_player.h"

#include <stdexcept>
#include <utility>

namespace plimo::voice {

AudioFilePlayer::AudioFilePlayer(std::function<std::unique_ptr<MpvAudio>()> makeEngine)
    : _makeEngine(std::move(makeEngine)) {}

AudioFilePlayer::~AudioFilePlayer() {
  for (auto& link : _links) link.disconnect();
}

MpvAudio& AudioFilePlayer::_engineNow() {
  if (_disposed) throw std::runtime_error("audio file player disposed");
  if (!_engine) {
    _engine = _makeEngine();
    if (!_engine) throw std::runtime_error("no audio engine");
    // These lambdas hold this object, so both the destructor and dispose cut the links before the
    // engine goes.
    _links.push_back(_engine->completed().connect([this] { _completed.emit(); }));
    _links.push_back(_engine->errors().connect([this](const std::string& text) { _errors.emit(text); }));
  }
  return *_engine;
}

async::Task<void> AudioFilePlayer::open(PlaySource source) { co_await _engineNow().open(std::move(source)); }

async::Task<void> AudioFilePlayer::play() { co_await _engineNow().play(); }

async::Task<void> AudioFilePlayer::stop() {
  if (_engine) co_await _engine->stop();
}

async::Task<void> AudioFilePlayer::dispose() {
  if (_disposed) co_return;
  _disposed = true;
  for (auto& link : _links) link.disconnect();
  _links.clear();
  _completed.clear();
  _errors.clear();
  if (auto engine = std::move(_engine)) {
    // The engine lives in this frame until its own dispose has finished.
    co_await engine->dispose();
  }
}

}  // namespace plimo::voice
