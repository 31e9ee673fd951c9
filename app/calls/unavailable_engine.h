#pragma once

// The media engine used while the WebRTC module is not present: the microphone never opens, so a
// call placed here comes back with the microphone help and an answered call ends as failed.

#include "app/calls/call_engine.h"

namespace plimo::calls {

class UnavailableCallEngine final : public CallEngine {
 public:
  async::Task<MicStream> openMic() override;
  async::Task<std::unique_ptr<CallPeer>> newPeer(Json config) override;
  async::Task<void> closeMic(MicStream stream) override;
};

}  // namespace plimo::calls
