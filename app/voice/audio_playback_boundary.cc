#include "app/voice/audio_playback_boundary.h"

namespace plimo::voice {

void AudioPlaybackBoundary::reset(std::optional<int64_t> positionUs, int index) {
  _playing = false;
  _position = positionUs;
  _index = index;
  emit(false);
}

void AudioPlaybackBoundary::onPlaying(bool playing) {
  _playing = playing;
  if (!playing) emit(false);
}

void AudioPlaybackBoundary::onBuffering(bool buffering) {
  _buffering = buffering;
  if (buffering) emit(false);
}

void AudioPlaybackBoundary::onIndex(int index) {
  if (index == _index) return;
  _index = index;
  // A new entry: its first position report only sets the reference.
  _position.reset();
}

void AudioPlaybackBoundary::onPosition(int64_t positionUs) {
  const std::optional<int64_t> previous = _position;
  _position = positionUs;
  if (_playing && !_buffering && previous && *previous < positionUs) emit(true);
}

void AudioPlaybackBoundary::emit(bool value) {
  if (value == _last) return;
  _last = value;
  if (_emit) _emit(value);
}

}  // namespace plimo::voice
