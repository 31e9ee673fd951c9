#pragma once

// The call media engine on the WebRTC stack. The rules live here: SDP tuning of every local
// description, candidates held back while an answer is made, the sender switched on and off through
// its encodings' active flag (and checked to be off), RED preference, statistics mapping and the
// one-time release. The stack itself is reached through the port of the module
// libplimo_call_webrtc.so (loadCallEngine), so this file links nothing of it.

#include <memory>

#include "app/calls/call_engine.h"
#include "app/calls/webrtc/rtc_port.h"

namespace plimo::calls {

class WebrtcCallEngine final : public CallEngine {
 public:
  explicit WebrtcCallEngine(std::unique_ptr<media::RtcEngine> rtc);
  ~WebrtcCallEngine() override;

  async::Task<MicStream> openMic() override;
  async::Task<std::unique_ptr<CallPeer>> newPeer(Json config) override;
  async::Task<void> closeMic(MicStream stream) override;

  // The sound server's devices by their server names (none with the test audio device).
  async::Task<std::vector<MediaDeviceInfo>> enumerateDevices() override;
  // Records from the "sourceId" of the constraints when it names a device that opens; else from the
  // device chosen before (the server's default at first), with a log line.
  async::Task<MicStream> openMicWith(Json constraints) override;
  async::Task<void> setAudioInputDevice(std::string deviceId) override;
  async::Task<void> setAudioOutputDevice(std::string deviceId) override;

  // What the stack's test audio device heard (RtcOptions::testAudio only).
  media::TestAudioLevels testAudioLevels() const;

 private:
  std::unique_ptr<media::RtcEngine> _rtc;
};

}  // namespace plimo::calls
