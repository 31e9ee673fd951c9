#include "app/voice/audio_playback_boundary.h"

namespace plimo::voice {

void AudioPlaybackBoundary::reset(std::optional<int64_t> positionUs, int index) {
  _playing = false;
  _handover = false;
  _position = positionUs;
  _index = index;
  emit(false);
}

void AudioPlaybackBoundary::onPlaying(bool playing) {
  _playing = playing;
  if (!playing && !_handover) emit(false);
}

void AudioPlaybackBoundary::onBuffering(bool buffering) {
  _buffering = buffering;
  if (buffering) stop();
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
  if (_playing && !_buffering && previous && *previous < positionUs) {
    _handover = false;
    emit(true);
  }
}

void AudioPlaybackBoundary::onHandover() {
  // Only sound that is heard goes on; an entry that ended unheard hands nothing over.
  if (_last) _handover = true;
}

void AudioPlaybackBoundary::stop() {
  _handover = false;
  emit(false);
}

void AudioPlaybackBoundary::emit(bool value) {
  if (value == _last) return;
  _last = value;
  if (_emit) _emit(value);
}

}  // namespace plimo::voice
