/*
 * Keeps the microphone and speaker of calls in step with the choices held by voice::AudioDevices.
 * _resolve turns those choices into ids from the call engine's own list, and three paths act on
 * them: openMic when a microphone is opened, _apply when a followed change signal fires, and
 * reapply on request. They share `_currentMic` and `_currentSpeaker`, the record of what was last
 * selected, which spares _apply from selecting an unchanged device again. `_generation` numbers
 * the reapply runs, so that one which is overtaken or too late leaves that record alone.
 */
#include "app/calls/call_audio_devices.h"

#include <algorithm>
#include <exception>
#include <utility>

#include <sigc++/connection.h>

#include "app/async/deferred.h"
#include "app/async/sleep.h"
#include "app/kit/log.h"
#include "app/voice/audio_devices.h"

namespace plimo::calls {
namespace {

constexpr std::string_view kArea = "calls";
constexpr std::string_view kInput = "audioinput";
constexpr std::string_view kOutput = "audiooutput";

void note(const std::string& text) { logLine(kArea, text); }

// The media player library names a sound server's device "<driver>/<device>"; the stack knows the
// device name alone.
std::string stackIdOfOutput(const std::string& playerName) {
  // Only the first slash splits: `pulse/out/a` gives `out/a`, and a name without a slash passes
  // unchanged.
  const size_t slash = playerName.find('/');
  return slash == std::string::npos ? playerName : playerName.substr(slash + 1);
}

}  // namespace

// The state of one follow() call. `busy` and `again` fold overlapping changes into one run of
// _apply; `stopped` makes a second _stop harmless and ends a running _apply at its next check.
struct CallDevices::Follow {
  std::function<void()> stopWatch;
  sigc::connection changed;
  bool busy = false;
  bool again = false;
  bool stopped = false;
};

// `devices` may be null: follow() then watches nothing, and _resolve goes straight to the system
// default for both devices.
CallDevices::CallDevices(async::Clock& clock, voice::AudioDevices* devices, CallEngine& media)
    : _clock(clock), _devices(devices), _media(media) {}

CallDevices::~CallDevices() {
  *_alive = false;
  // The signal handlers hold `this`, so they must be disconnected before the object goes. The
  // functions handed out by follow() may still be called later and then do nothing.
  for (const auto& weak : _follows) {
    if (auto follow = weak.lock()) _stop(*follow);
  }
}

void CallDevices::_stop(Follow& follow) {
  if (follow.stopped) return;
  follow.stopped = true;
  follow.changed.disconnect();
  // Emptied before it is called, so the watch is ended once at most.
  if (follow.stopWatch) std::exchange(follow.stopWatch, nullptr)();
}

// A failed listing, or one without audio devices, gives an empty Choice instead of an error.
// _apply then leaves both devices as they are, and openMic asks for any microphone.
async::Task<CallDevices::Choice> CallDevices::_resolve() {
  std::vector<MediaDeviceInfo> list;
  try {
    list = co_await _media.enumerateDevices();
  } catch (const std::exception& e) {
    note(std::string("audio devices not listed (") + e.what() + ") — libwebrtc default");
    co_return Choice{};
  }
  const bool anyAudio = std::any_of(list.begin(), list.end(), [](const MediaDeviceInfo& d) {
    return d.kind == kInput || d.kind == kOutput;
  });
  if (!anyAudio) {
    // The stack lists its devices once its audio device module runs, with the first peer connection.
    note("audio devices not listed yet (ADM not initialised) — set after the PeerConnection is made");
    co_return Choice{};
  }
  Choice choice;
  std::optional<voice::MicDevice> mic = _devices ? _devices->inputForOpen() : std::nullopt;
  choice.mic = _pick(list, kInput, mic ? std::optional(mic->id) : std::nullopt,
                     mic ? std::optional(mic->label) : std::nullopt, "microphone");
  std::optional<std::string> output = _devices ? _devices->outputForPlay() : std::nullopt;
  std::optional<std::string> outputId, outputLabel;
  if (output) {
    outputId = stackIdOfOutput(*output);
    if (_devices->chosenOutput()) outputLabel = _devices->chosenOutput()->label;
  }
  choice.speaker = _pick(list, kOutput, outputId, outputLabel, "speaker");
  co_return choice;
}

// Looks for the chosen id, then for its label, then takes the first device of the kind. None
// leaves the decision to libwebrtc. A microphone must also pass isCaptureSource: with a loopback
// device first in the list and a headset second, the default is the headset.
std::optional<std::string> CallDevices::_pick(const std::vector<MediaDeviceInfo>& list, std::string_view kind,
                                              const std::optional<std::string>& id,
                                              const std::optional<std::string>& label, std::string_view word) const {
  const bool mic = kind == kInput;
  std::vector<const MediaDeviceInfo*> candidates;
  for (const MediaDeviceInfo& d : list) {
    if (d.kind == kind) candidates.push_back(&d);
  }
  auto usable = [mic](const MediaDeviceInfo* d) { return !mic || voice::isCaptureSource(d->deviceId, d->label); };
  auto first = [&](auto&& matches) -> const MediaDeviceInfo* {
    auto found = std::find_if(candidates.begin(), candidates.end(), matches);
    return found == candidates.end() ? nullptr : *found;
  };
  if (id) {
    const MediaDeviceInfo* found = first([&](const MediaDeviceInfo* d) { return d->deviceId == *id; });
    if (!found && label && !label->empty()) {
      found = first([&](const MediaDeviceInfo* d) { return d->label == *label; });
    }
    // A chosen microphone that is found but not usable is treated like a missing one and falls
    // through to the default.
    if (found && usable(found)) return found->deviceId;
    note("chosen " + std::string(word) + " is not in libwebrtc's list — system default");
  }
  // The system default: Linux has no lookup of the system's own default device, so it is the first
  // device of the kind in the stack's list.
  if (candidates.empty()) {
    note("system default " + std::string(word) + " not found — libwebrtc default");
    return std::nullopt;
  }
  const MediaDeviceInfo* taken = candidates.front();
  if (!usable(taken)) {
    const MediaDeviceInfo* firstUsable = first(usable);
    note("system default " + std::string(word) + " is a loopback device — " +
         (firstUsable ? "first microphone" : "libwebrtc default"));
    return firstUsable ? std::optional(firstUsable->deviceId) : std::nullopt;
  }
  return taken->deviceId;
}

// Leaves `_currentMic` to the callers, which record the device under different conditions.
async::Task<bool> CallDevices::_selectInput(std::string id) {
  try {
    co_await _media.setAudioInputDevice(id);
  } catch (const std::exception& e) {
    note("microphone " + id + " not selected: " + e.what());
    co_return false;
  }
  co_return true;
}

// On failure the record keeps its old value, so a later _apply sees the difference and tries
// again. Without `generation` a success is always recorded.
async::Task<void> CallDevices::_selectOutput(std::optional<std::string> id, std::optional<int64_t> generation) {
  if (!id) co_return;
  try {
    co_await _media.setAudioOutputDevice(*id);
  } catch (const std::exception& e) {
    note("speaker " + *id + " not selected: " + e.what());
    co_return;
  }
  // Checked after the await, because the number can rise while the engine works: run 3 returning
  // when `_generation` is 4 records nothing.
  if (generation && *generation != _generation) co_return;
  if (_currentSpeaker && *_currentSpeaker != *id) note("speaker now " + *id);
  _currentSpeaker = id;
}

// The returned function holds the lasting reference to the Follow, while the signal handler and
// `_follows` hold weak ones. The caller must keep it for as long as it wants to follow, and call
// it to end the watch.
std::function<void()> CallDevices::follow() {
  if (!_devices) return [] {};
  auto follow = std::make_shared<Follow>();
  follow->stopWatch = _devices->watch();
  std::weak_ptr<Follow> weak = follow;
  follow->changed = _devices->signalChanged().connect([this, weak] {
    if (auto live = weak.lock()) _tasks.add(_apply(live));
  });
  std::erase_if(_follows, [](const std::weak_ptr<Follow>& f) { return f.expired(); });
  _follows.push_back(follow);
  std::weak_ptr<bool> alive = _alive;
  return [follow, alive] {
    if (!alive.expired()) _stop(*follow);
  };
}

async::Task<void> CallDevices::_apply(std::shared_ptr<Follow> follow) {
  // One run at a time: changes during a run make exactly one more pass.
  if (follow->busy) {
    follow->again = true;
    co_return;
  }
  follow->busy = true;
  std::exception_ptr failure;
  try {
    while (true) {
      // Cleared before the devices are read, so a change that arrives during an await below is not
      // lost.
      follow->again = false;
      Choice choice = co_await _resolve();
      // The follow may have been stopped during the await; it must then select nothing more.
      if (follow->stopped) break;
      if (choice.mic && choice.mic != _currentMic) {
        const std::string mic = *choice.mic;
        // After a failure the recorded device stays: the next pass tries again.
        const bool selected = co_await _selectInput(mic);
        if (selected) {
          _currentMic = mic;
          note("microphone now " + mic);
        }
      }
      // A speaker of none never deselects anything: the stack keeps the device it has.
      if (choice.speaker != _currentSpeaker) {
        std::optional<std::string> speaker = choice.speaker;
        co_await _selectOutput(speaker, std::nullopt);
      }
      if (!follow->again || follow->stopped) break;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Cleared before the failure is rethrown. Left set, it would make every later change only raise
  // `again`, with no run to see it.
  follow->busy = false;
  if (failure) std::rethrow_exception(failure);
}

// Selects both devices afresh but waits no longer than kReapplyLimit. Either the run or the timer
// settles `settled`; whether `result` is settled then tells which of them ended the wait.
async::Task<void> CallDevices::reapply() {
  const int64_t run = ++_generation;
  const int64_t startedMs = _clock.monotonicMs();
  async::Deferred<std::vector<std::string>> result;
  async::Deferred<void> settled;
  // Everything is passed as a parameter, because the run can outlast this call and captures would
  // be lost with `body`.
  auto body = [](CallDevices* self, int64_t run, async::Deferred<std::vector<std::string>> result,
                 async::Deferred<void> settled) -> async::Task<void> {
    try {
      std::vector<std::string> notes = co_await self->_reapply(run);
      result.resolve(std::move(notes));
    } catch (...) {
      result.reject(std::current_exception());
    }
    // Must come after `result` is settled, or a run that finished in time would be taken for a
    // late one.
    settled.resolve();
  };
  auto limit = [](async::Clock& clock, async::Deferred<void> settled) -> async::Task<void> {
    co_await async::sleepFor(clock, kReapplyLimit);
    settled.resolve();
  };
  // The run belongs to this object: abandoned at the limit, it still goes on in the background.
  _tasks.add(body(this, run, result, settled));
  async::TaskGroup timer("calls");
  timer.add(limit(_clock, settled));
  co_await settled.wait();
  const int64_t elapsedMs = _clock.monotonicMs() - startedMs;
  if (result.settled()) {
    // Rethrows the failure of a run that ended within the limit.
    std::vector<std::string> notes = co_await result.wait();
    std::string joined;
    for (const std::string& n : notes) joined += (joined.empty() ? "" : ", ") + n;
    note("audio devices reapplied" + (joined.empty() ? std::string() : " (" + joined + ")") + " in " +
         std::to_string(elapsedMs) + " ms");
    co_return;
  }
  // The late steps of the abandoned run record nothing; the next pass of a follow selects both again.
  ++_generation;
  _currentSpeaker.reset();
  _currentMic.reset();
  note("audio devices reapply over " + std::to_string(kReapplyLimit.count()) + " ms (" + std::to_string(elapsedMs) +
       " ms) — set again at the next device poll");
}

async::Task<std::vector<std::string>> CallDevices::_reapply(int64_t run) {
  Choice choice = co_await _resolve();
  // Emptied before the selections, so that one which fails leaves no record and the next _apply
  // tries it again.
  if (run == _generation) {
    _currentSpeaker.reset();
    _currentMic.reset();
  }
  std::vector<std::string> notes;
  // The notes name devices for which nothing was picked; a selection that fails is logged where it
  // happens.
  if (!choice.mic) notes.push_back("microphone not set");
  if (!choice.speaker) notes.push_back("speaker not set");
  if (choice.mic) {
    const std::string mic = *choice.mic;
    const bool selected = co_await _selectInput(mic);
    if (selected && run == _generation) _currentMic = mic;
  }
  std::optional<std::string> speaker = choice.speaker;
  co_await _selectOutput(speaker, run);
  co_return notes;
}

async::Task<MicStream> CallDevices::openMic() {
  Choice choice = co_await _resolve();
  Json constraints = Json::object();
  // The picked id goes in as `sourceId` within the `optional` list. Without one, `audio` is plain
  // true and names no device.
  constraints["audio"] = choice.mic ? Json{{"optional", Json::array({Json{{"sourceId", *choice.mic}}})}} : Json(true);
  constraints["video"] = false;
  // The stack's refusal passes to the caller before anything else changes.
  MicStream stream = co_await _media.openMicWith(constraints);
  // Recorded even when none was picked, so a device that turns up later counts as a change for
  // _apply.
  _currentMic = choice.mic;
  if (choice.speaker != _currentSpeaker) {
    std::optional<std::string> speaker = choice.speaker;
    co_await _selectOutput(speaker, std::nullopt);
  }
  note("microphone " + choice.mic.value_or("libwebrtc default") + ", speaker " +
       choice.speaker.value_or("libwebrtc default"));
  co_return stream;
}

}  // namespace plimo::calls
