// The device lists of the real system: outputs as libmpv lists them (its hotplug follows the sound
// server), microphones as the sound server's control tool lists its capture sources.

#include "app/voice/audio_devices.h"

#include "app/voice/microphones.h"
#include "app/voice/mpv_module.h"

#include <gio/gio.h>

#include <memory>
#include <stdexcept>

namespace plimo::voice {
namespace {

// Passes libmpv's device lists on; everything else it reports is of no interest here.
class DeviceListener final : public MpvPlayerListener {
 public:
  explicit DeviceListener(std::function<void(std::vector<OutputDevice>)> onList) : _onList(std::move(onList)) {}
  void onPosition(double) override {}
  void onDuration(double) override {}
  void onIndex(int) override {}
  void onPlaying(bool) override {}
  void onBuffering(bool) override {}
  void onLoaded(int) override {}
  void onEnded(int, MpvEnd, const std::string&) override {}
  void onLog(const std::string&) override {}
  void onOutputDriver(const std::string&) override {}
  void onOutputDevices(const std::vector<MpvOutputDevice>& devices) override { _onList(devices); }

 private:
  std::function<void(std::vector<OutputDevice>)> _onList;
};

bool namesADevice(const std::vector<OutputDevice>& list) {
  for (const auto& d : list) {
    if (d.name != "auto") return true;
  }
  return false;
}

class RealAudioDeviceBackend final : public AudioDeviceBackend {
 public:
  std::function<void()> followOutputs(std::function<void(std::vector<OutputDevice>)> onList) override {
    struct Follow {
      std::unique_ptr<MpvPlayer> player;
      std::unique_ptr<DeviceListener> listener;
    };
    auto follow = std::make_shared<Follow>();
    try {
      follow->player = mpvModuleFactory()({{"ao", "null"}});
    } catch (const std::exception&) {
      // No playback library: an empty list, as for any failure of the stream.
      onList({});
      return [] {};
    }
    follow->listener = std::make_unique<DeviceListener>(onList);
    follow->player->setListener(follow->listener.get());
    std::vector<OutputDevice> now = follow->player->outputDevices();
    if (namesADevice(now)) onList(std::move(now));
    return [follow] {
      follow->player->setListener(nullptr);
      follow->player.reset();
    };
  }

  async::Task<std::vector<MicDevice>> listInputs() override { return listMicrophones(); }
};

}  // namespace

std::unique_ptr<AudioDeviceBackend> makeRealAudioDeviceBackend() { return std::make_unique<RealAudioDeviceBackend>(); }

}  // namespace plimo::voice
