/*
 * Keeps the user's chosen input and output device and falls back to the default when the chosen
 * one vanishes or fails. Inputs are polled while there are watchers; outputs arrive through a
 * subscription that lasts while there are watchers or attached sinks. Each new list is matched
 * against the choice, by id for inputs and by name for outputs, and losses and returns are
 * recorded and announced. Sinks are set again when the answer of outputForPlay() changes. load()
 * restores the saved choices, and after dispose() the methods do nothing.
 */
#include "app/voice/audio_devices.h"

#include "app/async/sleep.h"
#include "app/kit/log.h"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace plimo::voice {
namespace {

constexpr std::string_view kArea = "audio devices";

std::string lower(std::string text) {
  for (char& c : text) c = g_ascii_tolower(c);
  return text;
}

bool startsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

std::optional<SavedDevice> decodeChoice(const std::optional<std::string>& text, const char* idKey) {
  if (!text || text->empty()) return std::nullopt;
  // Parsing without exceptions: malformed text gives a discarded value, which fails the object
  // test below and counts as no choice.
  nlohmann::json value = nlohmann::json::parse(*text, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  auto id = value.find(idKey);
  auto label = value.find("label");
  if (id == value.end() || !id->is_string() || id->get<std::string>().empty()) return std::nullopt;
  if (label == value.end() || !label->is_string()) return std::nullopt;
  return SavedDevice{id->get<std::string>(), label->get<std::string>()};
}

}  // namespace

bool isBluetooth(MicKind kind) {
  return kind == MicKind::bluetoothSco || kind == MicKind::bluetoothA2dp || kind == MicKind::bluetoothLe;
}

std::vector<OutputDevice> usableOutputs(const std::vector<OutputDevice>& list) {
  // One pipewire entry is enough to hide the pulse ones. A list of "pipewire/a", "pulse/a" and
  // "alsa/b" gives just "pipewire/a"; without the first entry it gives "pulse/a".
  const bool pipewire =
      std::any_of(list.begin(), list.end(), [](const auto& d) { return startsWith(d.name, "pipewire/"); });
  std::vector<OutputDevice> out;
  for (const auto& d : list) {
    if (startsWith(d.name, pipewire ? "pipewire/" : "pulse/")) out.push_back(d);
  }
  return out;
}

bool isCaptureSource(const std::string& id, const std::string& label) {
  const std::string i = lower(id), l = lower(label);
  if (i.find(".monitor") != std::string::npos || i.find("loopback") != std::string::npos) return false;
  return !(l.find("loopback") != std::string::npos || startsWith(l, "monitor of ") ||
           l.find("stereo mix") != std::string::npos);
}

std::string shortDeviceLabel(const std::string& label) {
  std::string text = label;
  const size_t open = label.find('(');
  // Looks for the first parenthesis pair with no other opening one inside. "Microphone (USB
  // Audio)" gives "USB Audio"; for "A (B (C))" the first try yields "B (C" and is passed over, the
  // second yields "C". Without such a pair the whole label stays.
  for (size_t at = open; at != std::string::npos; at = label.find('(', at + 1)) {
    const size_t close = label.find(')', at + 1);
    if (close == std::string::npos) break;
    const std::string inner = label.substr(at + 1, close - at - 1);
    if (inner.find('(') == std::string::npos) {
      text = inner;
      break;
    }
  }
  const char* space = " \t\r\n\f\v";
  const size_t first = text.find_first_not_of(space);
  text = first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(space) - first + 1);
  // Length is measured in UTF-16 units, so a character outside the basic plane counts as two. Up
  // to 12 units are kept whole; a longer text is cut to its last word, as "Built-in Audio Analog
  // Stereo" becomes "Stereo".
  glong units = 0;
  gunichar2* utf16 = g_utf8_to_utf16(text.c_str(), -1, nullptr, &units, nullptr);
  g_free(utf16);
  if (units <= 12) return text;
  const size_t last = text.find_last_of(space);
  return last == std::string::npos ? text : text.substr(last + 1);
}

void AudioDevices::Losses::lose(int64_t now) {
  lost = true;
  // Losses older than the window are forgotten first. With two still remembered, this one is the
  // third within the window and the device is given up: it is not taken back when it reappears,
  // until a new choice resets the record.
  std::erase_if(times, [&](int64_t t) { return t < now - kLossWindowMs; });
  if (times.size() >= 2) givenUp = true;
  times.push_back(now);
}

AudioDevices::AudioDevices(async::Clock& clock, LocalStore& store, std::unique_ptr<AudioDeviceBackend> backend)
    : _clock(clock), _store(store), _backend(std::move(backend)), _poll(clock) {}

AudioDevices::~AudioDevices() {
  // The subscription's callback holds a plain pointer to this object, so it is ended here even if
  // dispose() was not called.
  if (_outputSubscription) std::exchange(_outputSubscription, nullptr)();
}

std::optional<MicDevice> AudioDevices::inputForOpen() const {
  if (_disposed || !_chosenInput || _inputLosses.lost || _inputLosses.givenUp) return std::nullopt;
  for (const auto& d : _inputs) {
    if (d.id == _chosenInput->id) return d;
  }
  return std::nullopt;
}

std::optional<std::string> AudioDevices::outputForPlay() const {
  if (_disposed || !_chosenOutput || _outputLosses.lost || _outputLosses.givenUp) return std::nullopt;
  for (const auto& d : _outputs) {
    if (d.name == _chosenOutput->id) return d.name;
  }
  return std::nullopt;
}

async::Task<void> AudioDevices::load() {
  if (_disposed) co_return;
  const int inputChoice = _inputChoiceGeneration, outputChoice = _outputChoiceGeneration;
  std::optional<std::string> in = co_await _store.read(kInputKey);
  std::optional<std::string> out = co_await _store.read(kOutputKey);
  if (_disposed) co_return;
  // Taken before the choice changes, so that sinks are set again only if the effective device
  // differs.
  const auto before = outputForPlay();
  // A choice the user made while the store was read wins over the stored one.
  if (inputChoice == _inputChoiceGeneration) _chosenInput = decodeChoice(in, "id");
  if (outputChoice == _outputChoiceGeneration) {
    _chosenOutput = decodeChoice(out, "name");
    for (const auto& d : _outputs) {
      if (_chosenOutput && d.name == _chosenOutput->id && d.description != _chosenOutput->label) {
        _chosenOutput->label = d.description;
        _tasks.add(_save(DeviceKind::output));
      }
    }
  }
  if (outputForPlay() != before) _applyOutputs();
  co_await refreshInputs();
  if (!_disposed) notifyChanged();
}

std::function<void()> AudioDevices::watch() {
  if (_disposed) return [] {};
  // Only the first watcher starts the poll and only the last one to leave stops it.
  if (_watchers++ == 0) _poll.startPeriodic(kPollPeriod, [this] { _tasks.add(refreshInputs()); });
  _syncOutputs();
  auto done = std::make_shared<bool>(false);
  return [this, done] {
    if (*done || _disposed) return;
    *done = true;
    if (--_watchers == 0) _poll.stop();
    _syncOutputs();
  };
}

async::Task<void> AudioDevices::refreshInputs() {
  if (_disposed) co_return;
  // Calls made while a refresh runs join it instead of listing the devices again.
  if (!_refreshing) {
    async::Deferred<void> done;
    _refreshing = done;
    auto run = [](AudioDevices* self, async::Deferred<void> done) -> async::Task<void> {
      try {
        co_await self->_refresh();
      } catch (const std::exception& e) {
        logLine(kArea, e.what());
      }
      // Cleared before the waiters wake, so that one of them asking again starts a new refresh
      // rather than joining the finished one.
      self->_refreshing.reset();
      done.resolve();
    };
    _tasks.add(run(this, done));
  }
  if (_refreshing) co_await _refreshing->wait();
}

async::Task<void> AudioDevices::_refresh() {
  std::vector<MicDevice> listed;
  try {
    listed = co_await _backend->listInputs();
  } catch (const std::exception& e) {
    if (_disposed) co_return;
    // A failed listing keeps the previous inputs and counts no loss. Repeated failures are logged
    // once, until a listing succeeds again.
    if (!_listingFailureLogged) logLine(kArea, std::string("list inputs: ") + e.what());
    _listingFailureLogged = true;
    co_return;
  }
  if (_disposed) co_return;
  _listingFailureLogged = false;
  // Must be read before the list is replaced, because it tells whether the chosen input was in use
  // until now.
  const auto before = inputForOpen();
  _inputs.clear();
  for (auto& d : listed) {
    if (isCaptureSource(d.id, d.label)) _inputs.push_back(std::move(d));
  }
  const MicDevice* match = nullptr;
  for (const auto& d : _inputs) {
    if (_chosenInput && d.id == _chosenInput->id) {
      match = &d;
      break;
    }
  }
  if (before && !match) {
    _inputLosses.lose(_clock.monotonicMs());
    _notice(DeviceKind::input, false);
  } else if (match && _inputLosses.lost && !_inputLosses.givenUp) {
    _inputLosses.lost = false;
    _notice(DeviceKind::input, true);
  } else if (!match && _chosenInput) {
    // The chosen input is absent but was not in use, for example at startup. It is marked lost
    // without a notice or a counted loss, so that its later arrival is announced as a return.
    _inputLosses.lost = true;
  }
  if (match && match->label != _chosenInput->label) {
    _chosenInput = SavedDevice{match->id, match->label};
    // The match points into the input list, which may be replaced during this wait, so it is not
    // used afterwards.
    co_await _save(DeviceKind::input);
  }
  if (!_disposed) notifyChanged();
}

void AudioDevices::_syncOutputs() {
  const bool wanted = !_disposed && (_watchers > 0 || !_sinks.empty());
  if (wanted && !_outputSubscription) {
    // A new number for each subscription lets the callback drop a list that still arrives from an
    // earlier one.
    const int generation = ++_outputGeneration;
    _outputsKnown = false;
    _outputsKnownSignal = async::Deferred<void>();
    _outputSubscription = _backend->followOutputs([this, generation](std::vector<OutputDevice> list) {
      if (!_disposed && generation == _outputGeneration) _receiveOutputs(std::move(list));
    });
  } else if (!wanted && _outputSubscription) {
    ++_outputGeneration;
    std::exchange(_outputSubscription, nullptr)();
  }
}

void AudioDevices::_receiveOutputs(std::vector<OutputDevice> list) {
  const auto before = outputForPlay();
  _outputs = usableOutputs(list);
  const OutputDevice* match = nullptr;
  for (const auto& d : _outputs) {
    if (_chosenOutput && d.name == _chosenOutput->id) {
      match = &d;
      break;
    }
  }
  // Only a later list can show a loss or a return; the first one after subscribing merely sets the
  // starting state, with no notice.
  if (_outputsKnown) {
    if (before && !match) {
      _outputLosses.lose(_clock.monotonicMs());
      _notice(DeviceKind::output, false);
    } else if (match && _outputLosses.lost && !_outputLosses.givenUp) {
      _outputLosses.lost = false;
      _notice(DeviceKind::output, true);
    }
  } else {
    // A chosen output missing from the first list is quietly on the default.
    _outputLosses.lost = _chosenOutput && !match;
  }
  _outputsKnown = true;
  if (match && match->description != _chosenOutput->label) {
    _chosenOutput->label = match->description;
    _tasks.add(_save(DeviceKind::output));
  }
  if (outputForPlay() != before) _applyOutputs();
  if (_outputsKnownSignal) _outputsKnownSignal->resolve();
  notifyChanged();
}

async::Task<void> AudioDevices::outputsKnown() {
  if (_disposed || !_chosenOutput || _outputsKnown || !_outputsKnownSignal) co_return;
  const int generation = _outputGeneration;
  async::Deferred<void> known = *_outputsKnownSignal;
  async::Deferred<void> either;
  auto forward = [](async::Deferred<void> from, async::Deferred<void> to) -> async::Task<void> {
    co_await from.wait();
    to.resolve();
  };
  auto later = [](async::Clock& clock, async::Deferred<void> to) -> async::Task<void> {
    co_await async::sleepFor(clock, kOutputsWait);
    to.resolve();
  };
  async::TaskGroup racers("audio devices");
  racers.add(forward(known, either));
  racers.add(later(_clock, either));
  co_await either.wait();
  // A changed generation means that the subscription waited for has ended, so its timeout no
  // longer matters.
  if (_disposed || generation != _outputGeneration || _outputsKnown) co_return;
  // No list within the wait: play on the default rather than on a device nobody has seen.
  const auto before = outputForPlay();
  // An empty list makes outputForPlay() give no device without counting a loss. The list is still
  // not marked known, so one that arrives late is treated as the first and can move the sinks to
  // the chosen output quietly.
  _outputs.clear();
  if (outputForPlay() != before) _applyOutputs();
  notifyChanged();
}

std::function<void()> AudioDevices::attachOutput(std::function<void(std::optional<std::string>)> set) {
  if (_disposed) return [] {};
  auto sink = std::make_shared<Sink>(Sink{std::move(set), true});
  _sinks.push_back(sink);
  try {
    // The new sink gets the current target at once. A failure here is logged but not counted as a
    // loss.
    sink->set(outputForPlay());
  } catch (const std::exception& e) {
    logLine(kArea, std::string("output: ") + e.what());
  }
  _syncOutputs();
  std::weak_ptr<Sink> weak = sink;
  return [this, weak] {
    auto s = weak.lock();
    // After dispose() the sink is gone or marked detached, so a late call returns before touching
    // this object.
    if (!s || !s->attached) return;
    s->attached = false;
    _sinks.remove(s);
    if (!_disposed) _syncOutputs();
  };
}

void AudioDevices::_applyOutputs() {
  const auto target = outputForPlay();
  // Over a copy: a sink that fails may detach others through outputFailed.
  const auto sinks = _sinks;
  for (const auto& sink : sinks) {
    if (!sink->attached) continue;
    try {
      sink->set(target);
    } catch (const std::exception& e) {
      logLine(kArea, std::string("output: ") + e.what());
      if (target && target == outputForPlay()) outputFailed();
    }
  }
}

void AudioDevices::outputFailed() {
  if (_disposed || !outputForPlay()) return;
  // The loss is recorded first: outputForPlay() then gives no device, and the sinks are moved to
  // the default.
  _outputLosses.lose(_clock.monotonicMs());
  _applyOutputs();
  _notice(DeviceKind::output, false);
  notifyChanged();
}

async::Task<void> AudioDevices::chooseInput(std::optional<MicDevice> device) {
  if (_disposed) co_return;
  if (device && !isCaptureSource(device->id, device->label)) co_return;
  // Tells a load() still reading the store that its value is outdated.
  ++_inputChoiceGeneration;
  _chosenInput = device ? std::optional<SavedDevice>(SavedDevice{device->id, device->label}) : std::nullopt;
  _inputLosses.reset();
  notifyChanged();
  co_await _save(DeviceKind::input);
}

async::Task<void> AudioDevices::chooseOutput(std::optional<OutputDevice> device) {
  if (_disposed) co_return;
  if (device && usableOutputs({*device}).empty()) co_return;
  ++_outputChoiceGeneration;
  _chosenOutput = device ? std::optional<SavedDevice>(SavedDevice{device->name, device->description}) : std::nullopt;
  _outputLosses.reset();
  _applyOutputs();
  notifyChanged();
  co_await _save(DeviceKind::output);
}

void AudioDevices::inputLost(const std::string& deviceId) {
  if (_disposed) return;
  const auto inUse = inputForOpen();
  if (!inUse || inUse->id != deviceId) return;
  // The device may still be listed; the next refresh that finds it takes it back, unless it has
  // been given up.
  _inputLosses.lose(_clock.monotonicMs());
  _notice(DeviceKind::input, false);
  notifyChanged();
}

void AudioDevices::_notice(DeviceKind kind, bool back) {
  const auto& chosen = kind == DeviceKind::input ? _chosenInput : _chosenOutput;
  if (_disposed || !chosen) return;
  DeviceNotice notice{back ? DeviceNotice::Type::reused : DeviceNotice::Type::fellBack, kind, chosen->label,
                      _clock.wallMs()};
  _lastNotice = notice;
  _notices.emit(notice);
}

async::Task<void> AudioDevices::_save(DeviceKind kind) {
  const bool input = kind == DeviceKind::input;
  const auto& chosen = input ? _chosenInput : _chosenOutput;
  // Stays empty when there is no choice, which decodeChoice() reads back as none.
  std::string value;
  if (chosen) {
    nlohmann::ordered_json object;
    object[input ? "id" : "name"] = chosen->id;
    object["label"] = chosen->label;
    value = object.dump();
  }
  co_await _store.write(input ? kInputKey : kOutputKey, std::move(value));
}

void AudioDevices::dispose() {
  if (_disposed) return;
  // Set before the sync below, which then finds outputs unwanted and ends the subscription even
  // with watchers or sinks left.
  _disposed = true;
  _poll.stop();
  _syncOutputs();
  for (auto& sink : _sinks) sink->attached = false;
  _sinks.clear();
  _notices.clear();
  _lastNotice.reset();
  signalChanged().clear();
}

}  // namespace plimo::voice
