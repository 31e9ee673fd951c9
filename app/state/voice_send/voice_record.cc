// The recording session's glue: the outbox makes the one session on first use, over the device
// choice and a clip folder in the application's cache, with each take recorded by the sound server's
// recorder. A take that starts pauses the voice player (or stops an item still opening).

#include "app/state/app_environment.h"
#include "app/state/voice_send/voice_outbox.h"
#include "app/voice/recorder_process.h"
#include "app/voice/recording_session.h"

namespace plimo {

voice::VoiceSession& VoiceOutbox::voice() {
  if (_voiceSession) return *_voiceSession;
  async::Clock& clock = _environment.clock();
  voice::VoiceClipFiles& clips = clipFiles();
  voice::RecorderBackendFactory make = makeRecorderBackend;
  if (!make) make = [&clock] { return std::make_unique<voice::RecorderProcess>(clock); };
  _voiceSession = std::make_unique<voice::VoiceSession>(clock, clips, &_links.audioDevices(), std::move(make));
  _voiceSession->stopPlayback = [this] { return _links.pausePlayback(); };
  return *_voiceSession;
}

voice::VoiceClipFiles& VoiceOutbox::clipFiles() {
  // One instance for the recorder and the queue: both write, read and delete in the same folder.
  if (!_voiceClips) {
    _voiceClips = std::make_unique<voice::VoiceClipFiles>(_environment.folders().cache / "voice", _environment.clock());
  }
  return *_voiceClips;
}

}  // namespace plimo
