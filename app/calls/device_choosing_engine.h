#pragma once

// A CallEngine around another one that applies the call audio devices at the moments the stack
// needs them: the microphone opens on the matched device, every new peer connection gets the choice
// selected again, and a peer follows the choice from its first attached microphone until it closes.
// Everything else passes to the inner engine unchanged.

#include <memory>

#include "app/calls/call_audio_devices.h"
#include "app/calls/call_engine.h"

namespace plimo::calls {

class DeviceChoosingEngine final : public CallEngine {
 public:
  // Both must outlive this engine and every peer it made.
  DeviceChoosingEngine(CallEngine& inner, CallDevices& devices) : _inner(inner), _devices(devices) {}

  async::Task<std::vector<MediaDeviceInfo>> enumerateDevices() override { return _inner.enumerateDevices(); }
  async::Task<MicStream> openMicWith(Json constraints) override { return _inner.openMicWith(std::move(constraints)); }
  async::Task<void> setAudioInputDevice(std::string id) override { return _inner.setAudioInputDevice(std::move(id)); }
  async::Task<void> setAudioOutputDevice(std::string id) override {
    return _inner.setAudioOutputDevice(std::move(id));
  }

  // Fails as the inner engine's microphone fails.
  async::Task<MicStream> openMic() override;
  // A device that cannot be selected never fails the peer: it is logged and the call goes on.
  async::Task<std::unique_ptr<CallPeer>> newPeer(Json config) override;
  async::Task<void> closeMic(MicStream stream) override { return _inner.closeMic(std::move(stream)); }

 private:
  CallEngine& _inner;
  CallDevices& _devices;
};

}  // namespace plimo::calls
