#pragma once

// Loads the call media module (libplimo_call_webrtc.so, the only code that links the WebRTC stack)
// on the first call and makes a WebrtcCallEngine on it. The module is looked for beside the binary
// that holds this code (libappcore.so, or a test executable in the build folder), and stays loaded
// for the rest of the process: the stack keeps process-wide state.

#include <filesystem>
#include <memory>

#include "app/calls/webrtc_call_engine.h"

namespace plimo::calls {

// Throws std::runtime_error (with GModule's or the stack's message) when the module cannot be
// loaded or the stack does not start; a later call tries again. Call it on the thread whose
// thread-default main context the engine is to answer on.
std::unique_ptr<WebrtcCallEngine> loadCallEngine(const media::RtcOptions& options = {});

// The engine when the module loads, else UnavailableCallEngine (the reason goes to the log).
std::unique_ptr<CallEngine> callEngineOrUnavailable();

// The application's engine: loads the module on its first use (the first call), never before, so
// the stack stays off the start path. Made on the loop's thread, used there only.
class OnDemandCallEngine final : public CallEngine {
 public:
  async::Task<MicStream> openMic() override;
  async::Task<std::unique_ptr<CallPeer>> newPeer(Json config) override;
  async::Task<void> closeMic(MicStream stream) override;
  // The device calls reach whichever engine was loaded; a device list loads it, as a call would.
  async::Task<std::vector<MediaDeviceInfo>> enumerateDevices() override;
  async::Task<MicStream> openMicWith(Json constraints) override;
  async::Task<void> setAudioInputDevice(std::string deviceId) override;
  async::Task<void> setAudioOutputDevice(std::string deviceId) override;

 private:
  CallEngine& _engine();
  std::unique_ptr<CallEngine> _loaded;
};

std::filesystem::path callModuleFolder();

// Whether this process has loaded the module (for the start-up check).
bool callModuleLoaded();

}  // namespace plimo::calls
