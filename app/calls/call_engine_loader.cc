#include "app/calls/call_engine_loader.h"

#include <gmodule.h>

#include <stdexcept>
#include <string>

#include "app/calls/unavailable_engine.h"
#include "app/kit/log.h"
#include "app/kit/resident_module.h"

namespace plimo::calls {
namespace {

PlimoCallWebrtcMakeFn gMake = nullptr;

PlimoCallWebrtcMakeFn loadMake() {
  // Stays null when the lookup throws, so the next call looks again; once found, the pointer is
  // reused.
  if (gMake == nullptr) {
    gMake = reinterpret_cast<PlimoCallWebrtcMakeFn>(kit::residentSymbol(
        callModuleFolder() / "libplimo_call_webrtc.so", "plimo_call_webrtc_make", "call media module"));
  }
  return gMake;
}

}  // namespace

// The function passes its own address, which identifies the binary that holds this code.
std::filesystem::path callModuleFolder() { return kit::folderHolding(reinterpret_cast<void*>(&callModuleFolder)); }

std::unique_ptr<WebrtcCallEngine> loadCallEngine(const media::RtcOptions& options) {
  PlimoCallWebrtcMakeFn make = loadMake();
  char* error = nullptr;
  media::RtcEngine* engine = make(&options, &error);
  if (engine == nullptr) {
    // The text is copied into the message before g_free releases it; g_free accepts null.
    std::string message = std::string("call media engine: ") + (error ? error : "did not start");
    g_free(error);
    throw std::runtime_error(message);
  }
  return std::make_unique<WebrtcCallEngine>(std::unique_ptr<media::RtcEngine>(engine));
}

std::unique_ptr<CallEngine> callEngineOrUnavailable() {
  try {
    return loadCallEngine();
  } catch (const std::exception& e) {
    logLine("calls", e.what());
    return std::make_unique<UnavailableCallEngine>();
  }
}

// Tells that the maker function was found, not that an engine started.
bool callModuleLoaded() { return gMake != nullptr; }

CallEngine& OnDemandCallEngine::_engine() {
  // Whatever comes back is kept, the unavailable engine included, so this object does not try to
  // load again after a failure.
  if (!_loaded) _loaded = callEngineOrUnavailable();
  return *_loaded;
}

async::Task<MicStream> OnDemandCallEngine::openMic() { return _engine().openMic(); }

async::Task<std::unique_ptr<CallPeer>> OnDemandCallEngine::newPeer(Json config) {
  return _engine().newPeer(std::move(config));
}

async::Task<void> OnDemandCallEngine::closeMic(MicStream stream) {
  // Nothing was opened before the first use.
  if (!_loaded) return []() -> async::Task<void> { co_return; }();
  return _loaded->closeMic(std::move(stream));
}

async::Task<std::vector<MediaDeviceInfo>> OnDemandCallEngine::enumerateDevices() {
  return _engine().enumerateDevices();
}

async::Task<MicStream> OnDemandCallEngine::openMicWith(Json constraints) {
  return _engine().openMicWith(std::move(constraints));
}

async::Task<void> OnDemandCallEngine::setAudioInputDevice(std::string deviceId) {
  return _engine().setAudioInputDevice(std::move(deviceId));
}

async::Task<void> OnDemandCallEngine::setAudioOutputDevice(std::string deviceId) {
  return _engine().setAudioOutputDevice(std::move(deviceId));
}

}  // namespace plimo::calls
