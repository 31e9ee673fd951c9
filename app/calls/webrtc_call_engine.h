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

  // What the stack's test audio device heard (RtcOptions::testAudio only).
  media::TestAudioLevels testAudioLevels() const;

 private:
  std::unique_ptr<media::RtcEngine> _rtc;
};

}  // namespace plimo::calls
