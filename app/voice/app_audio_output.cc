/*
 * Counts overlapping sounds through shared state that the end actions keep alive after the counter
 * itself.
 */
#include "app/voice/app_audio_output.h"

namespace plimo::voice {

std::function<void()> AppAudioOutput::begin() {
  if (_state->disposed) return [] {};
  if (_state->count++ == 0) notifyChanged();
  auto ended = std::make_shared<bool>(false);
  return [state = _state, ended] {
    if (*ended) return;
    *ended = true;
    // Counts down even after dispose(); only the notification is withheld.
    --state->count;
    if (state->count == 0 && !state->disposed && state->owner) state->owner->notifyChanged();
  };
}

void AppAudioOutput::dispose() {
  _state->disposed = true;
  signalChanged().clear();
}

}  // namespace plimo::voice
