#pragma once

// A call engine whose stack lists audio devices and records which ones it was switched to; the list
// can be held back behind a gate, and a switch can be made to fail.

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/async/deferred.h"
#include "tests/app/calls/call_fakes.h"

namespace plimo::calls::testing {

class StackMedia : public FakeEngine {
 public:
  async::Task<std::vector<MediaDeviceInfo>> enumerateDevices() override {
    ++listings;
    if (gate) {
      async::Deferred<void> held = *gate;
      co_await held.wait();
    }
    if (listFails) throw std::runtime_error("stack busy");
    co_return devices;
  }
  async::Task<MicStream> openMicWith(Json constraints) override {
    opened.push_back(constraints);
    co_return co_await openMic();
  }
  async::Task<void> setAudioInputDevice(std::string id) override {
    if (inputFails) {
      inputFails = false;
      throw std::runtime_error("device busy");
    }
    inputs.push_back(id);
    input = id;
    co_return;
  }
  async::Task<void> setAudioOutputDevice(std::string id) override {
    if (outputFails) {
      outputFails = false;
      throw std::runtime_error("device busy");
    }
    outputs.push_back(id);
    output = id;
    co_return;
  }

  std::vector<MediaDeviceInfo> devices;
  // While set and unsettled, every listing waits for it.
  std::optional<async::Deferred<void>> gate;
  bool listFails = false;
  // The next switch fails (once).
  bool inputFails = false;
  bool outputFails = false;
  int listings = 0;
  std::vector<Json> opened;
  std::vector<std::string> inputs, outputs;
  std::optional<std::string> input, output;
};

}  // namespace plimo::calls::testing
