// The device lists of the real system: outputs as libmpv lists them (its hotplug follows the sound
// server), microphones as the sound server's control tool lists its capture sources.

#include "app/voice/audio_devices.h"

#include "app/voice/mpv_module.h"

#include <gio/gio.h>
#include <nlohmann/json.hpp>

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

  async::Task<std::vector<MicDevice>> listInputs() override {
    async::Deferred<std::string> answer;
    struct Call {
      async::Deferred<std::string> answer;
    };
    GError* error = nullptr;
    GSubprocess* process = g_subprocess_new(
        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE), &error,
        "pactl", "--format=json", "list", "sources", nullptr);
    if (process == nullptr) {
      std::string message = error ? error->message : "pactl did not start";
      g_clear_error(&error);
      throw std::runtime_error(message);
    }
    auto* call = new Call{answer};
    g_subprocess_communicate_utf8_async(
        process, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Call> call(static_cast<Call*>(data));
          char* out = nullptr;
          GError* error = nullptr;
          auto* p = G_SUBPROCESS(source);
          if (!g_subprocess_communicate_utf8_finish(p, result, &out, nullptr, &error) ||
              !g_subprocess_get_successful(p)) {
            std::string message = error ? error->message : "pactl failed";
            g_clear_error(&error);
            g_free(out);
            call->answer.reject(std::make_exception_ptr(std::runtime_error(message)));
            return;
          }
          std::string text = out ? out : "";
          g_free(out);
          call->answer.resolve(std::move(text));
        },
        call);
    g_object_unref(process);
    const std::string text = co_await answer.wait();
    nlohmann::json sources = nlohmann::json::parse(text, nullptr, false);
    if (!sources.is_array()) throw std::runtime_error("pactl: not a list");
    std::vector<MicDevice> out;
    for (const auto& s : sources) {
      if (!s.is_object() || !s.contains("name") || !s["name"].is_string()) continue;
      MicDevice d;
      d.id = s["name"].get<std::string>();
      d.label = s.contains("description") && s["description"].is_string() ? s["description"].get<std::string>() : d.id;
      out.push_back(std::move(d));
    }
    co_return out;
  }
};

}  // namespace

std::unique_ptr<AudioDeviceBackend> makeRealAudioDeviceBackend() { return std::make_unique<RealAudioDeviceBackend>(); }

}  // namespace plimo::voice
