#pragma once

// AudioDevices: the user's choice of microphone and output device for this computer, the devices
// that exist now, and the fallback to the system default while a chosen device is missing or fails
// (given up after three losses within 30 s, until the user chooses again). Both choices are kept in
// the device store. Outputs are followed while somebody watches or a player is attached; every
// attached player is switched when the output in effect changes. Notices tell when the default
// took over (FellBack) and when the chosen device came back (Reused). Main thread only.

#include "app/async/change_notifier.h"
#include "app/async/clock.h"
#include "app/async/deferred.h"
#include "app/async/task.h"
#include "app/async/task_group.h"
#include "app/localstores/local_store.h"
#include "app/voice/mpv_player.h"

#include <sigc++/signal.h>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plimo::voice {

enum class DeviceKind { input, output };

// What kind of device a microphone is, as the sound server describes it.
enum class MicKind { usb, builtIn, bluetoothSco, bluetoothA2dp, bluetoothLe, unknown };

struct MicDevice {
  std::string id;
  std::string label;
  MicKind kind = MicKind::unknown;
  bool operator==(const MicDevice&) const = default;
};

// Bluetooth microphones: while one is open the headset plays in its rougher two-way mode.
bool isBluetooth(MicKind kind);

using OutputDevice = MpvOutputDevice;

struct SavedDevice {
  std::string id;  // the microphone's id or the output's name
  std::string label;
  bool operator==(const SavedDevice&) const = default;
};

struct DeviceNotice {
  enum class Type { fellBack, reused };
  Type type = Type::fellBack;
  DeviceKind kind = DeviceKind::output;
  std::string label;
  int64_t at = 0;  // wall milliseconds
  bool operator==(const DeviceNotice&) const = default;
};

// Where the device lists come from.
class AudioDeviceBackend {
 public:
  virtual ~AudioDeviceBackend() = default;
  // Delivers the current output list (when it names any device besides "auto") and every later
  // change, on the main context, until the returned action runs. An empty list stands for a failure.
  virtual std::function<void()> followOutputs(std::function<void(std::vector<OutputDevice>)> onList) = 0;
  // The sound server's capture sources.
  virtual async::Task<std::vector<MicDevice>> listInputs() = 0;
};

// Outputs from a libmpv player of the media playback module; inputs from "pactl".
std::unique_ptr<AudioDeviceBackend> makeRealAudioDeviceBackend();

// The outputs that can be chosen: the "pipewire/" ones when there are any, else the "pulse/" ones.
std::vector<OutputDevice> usableOutputs(const std::vector<OutputDevice>& list);
// False for monitors, loopbacks and stereo mixes.
bool isCaptureSource(const std::string& id, const std::string& label);
// The short label of device chips: the first bracketed part, else the label; its last word when
// longer than 12 UTF-16 units.
std::string shortDeviceLabel(const std::string& label);

class AudioDevices : public async::ChangeNotifier {
 public:
  static constexpr const char* kInputKey = "plimochat.audio_in";
  static constexpr const char* kOutputKey = "plimochat.audio_out";
  static constexpr async::Millis kPollPeriod{3000};
  static constexpr async::Millis kOutputsWait{1000};
  static constexpr int64_t kLossWindowMs = 30000;

  AudioDevices(async::Clock& clock, LocalStore& store, std::unique_ptr<AudioDeviceBackend> backend);
  ~AudioDevices();
  AudioDevices(const AudioDevices&) = delete;
  AudioDevices& operator=(const AudioDevices&) = delete;

  async::Task<void> load();
  // Follows the lists until the returned action runs (once).
  std::function<void()> watch();
  async::Task<void> refreshInputs();
  std::optional<MicDevice> inputForOpen() const;
  std::optional<std::string> outputForPlay() const;
  // Waits, at most 1 s, for the first output list when an output is chosen.
  async::Task<void> outputsKnown();
  // The sink follows the output in effect from now on (it is set at once); the action detaches it.
  std::function<void()> attachOutput(std::function<void(std::optional<std::string>)> sink);
  // A player could not use the chosen output.
  void outputFailed();
  async::Task<void> chooseInput(std::optional<MicDevice> device);
  async::Task<void> chooseOutput(std::optional<OutputDevice> device);
  void inputLost(const std::string& deviceId);

  std::vector<MicDevice> inputs() const { return _inputs; }
  std::vector<OutputDevice> outputs() const { return _outputs; }
  const std::optional<SavedDevice>& chosenInput() const { return _chosenInput; }
  const std::optional<SavedDevice>& chosenOutput() const { return _chosenOutput; }
  bool inputMissing() const { return _chosenInput && !inputForOpen(); }
  bool outputMissing() const { return _chosenOutput && !outputForPlay(); }
  sigc::signal<void(const DeviceNotice&)>& notices() { return _notices; }
  const std::optional<DeviceNotice>& lastNotice() const { return _lastNotice; }
  void dispose();

 private:
  struct Losses {
    bool lost = false;
    bool givenUp = false;
    std::vector<int64_t> times;
    void lose(int64_t now);
    void reset() { *this = {}; }
  };
  struct Sink {
    std::function<void(std::optional<std::string>)> set;
    bool attached = true;
  };

  async::Task<void> _refresh();
  void _syncOutputs();
  void _receiveOutputs(std::vector<OutputDevice> list);
  void _applyOutputs();
  void _notice(DeviceKind kind, bool back);
  async::Task<void> _save(DeviceKind kind);

  async::Clock& _clock;
  LocalStore& _store;
  std::unique_ptr<AudioDeviceBackend> _backend;
  std::vector<MicDevice> _inputs;
  std::vector<OutputDevice> _outputs;
  std::optional<SavedDevice> _chosenInput, _chosenOutput;
  Losses _inputLosses, _outputLosses;
  sigc::signal<void(const DeviceNotice&)> _notices;
  std::optional<DeviceNotice> _lastNotice;
  std::list<std::shared_ptr<Sink>> _sinks;
  std::function<void()> _outputSubscription;
  bool _outputsKnown = false;
  std::optional<async::Deferred<void>> _outputsKnownSignal;
  int _watchers = 0;
  async::Timer _poll;
  std::optional<async::Deferred<void>> _refreshing;
  int _outputGeneration = 0;
  int _inputChoiceGeneration = 0;
  int _outputChoiceGeneration = 0;
  bool _disposed = false;
  bool _listingFailureLogged = false;
  async::TaskGroup _tasks{"audio devices"};
};

}  // namespace plimo::voice
