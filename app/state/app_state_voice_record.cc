// The recording session's glue: the state makes the one session on first use, over the device
// choice and a clip folder in the application's cache, with each take recorded by the sound server's
// recorder. A take that starts pauses the voice player (or stops an item still opening).

#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/voice/voice_state.h"
#include "app/voice/recorder_process.h"

namespace plimo {

voice::VoiceSession& AppState::voice() {
  if (_voiceSession) return *_voiceSession;
  async::Clock& clock = _environment.clock();
  voice::VoiceClipFiles& clips = _voiceClipFiles();
  voice::RecorderBackendFactory make = makeRecorderBackend;
  if (!make) make = [&clock] { return std::make_unique<voice::RecorderProcess>(clock); };
  _voiceSession = std::make_unique<voice::VoiceSession>(clock, clips, &_voiceState->audioDevices(), std::move(make));
  _voiceSession->stopPlayback = [this] { return _voiceState->pausePlayback(); };
  return *_voiceSession;
}

}  // namespace plimo
