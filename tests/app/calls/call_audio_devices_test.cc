// The call audio devices against a stack that lists its own devices: matching the choice (by id,
// by label, never a monitor for a microphone), following changes one pass at a time, the 1 s limit
// of reapply, the constraints of the call microphone, and the engine that applies them to peers.

#include "app/calls/call_audio_devices.h"

#include <gtest/gtest.h>

#include "app/calls/device_choosing_engine.h"
#include "app/localstores/local_store.h"
#include "app/voice/audio_devices.h"
#include "tests/app/calls/stack_media.h"

namespace plimo::calls::testing {
namespace {

using plimo::testing::ContextScope;
using plimo::testing::drainPending;
using plimo::testing::runTask;
using D = MediaDeviceInfo;

// Voice backend whose microphone and output lists a test rewrites between polls. `deliver` doubles
// as the sign of a live output watch: followOutputs sets it and the returned stop function clears
// it.
class ScriptedDevices : public voice::AudioDeviceBackend {
 public:
  // Delivers at once just when outputs are set, so a rig without a chosen speaker hears nothing on
  // subscribing. The stop function captures `this` and has to run while the backend is alive.
  std::function<void()> followOutputs(std::function<void(std::vector<voice::OutputDevice>)> onList) override {
    deliver = std::move(onList);
    if (!outputs.empty()) deliver(outputs);
    return [this] { deliver = nullptr; };
  }
  async::Task<std::vector<voice::MicDevice>> listInputs() override { co_return mics; }
  // Holds a single callback; a second followOutputs would replace the first, so sharing one
  // subscription among several watchers is left to AudioDevices.
  std::function<void(std::vector<voice::OutputDevice>)> deliver;
  std::vector<voice::MicDevice> mics;
  std::vector<voice::OutputDevice> outputs;
};

// The user's choice on this computer, as the voice side keeps it.
struct Choice {
  std::optional<voice::MicDevice> mic;
  std::optional<voice::OutputDevice> output;
};

// One AudioDevices with a choice made, the stack, and the call devices between them.
struct Rig {
  // The lists are filled first, then the watch delivers the outputs and the refresh reads the
  // microphones, so a choice is made among devices already known. With withDevices false the voice
  // side still holds its choice, but CallDevices gets a null pointer in its place.
  explicit Rig(ContextScope& scope, const Choice& choice = {}, bool withDevices = true) : scope(scope) {
    auto owned = std::make_unique<ScriptedDevices>();
    // Taken before the move, because afterwards `owned` is empty and `devices` owns the backend.
    backend = owned.get();
    if (choice.mic) backend->mics = {*choice.mic};
    if (choice.output) backend->outputs = {*choice.output};
    devices = std::make_unique<voice::AudioDevices>(clock, store, std::move(owned));
    stopWatch = devices->watch();
    run(devices->refreshInputs());
    if (choice.mic) run(devices->chooseInput(choice.mic));
    if (choice.output) run(devices->chooseOutput(choice.output));
    call = std::make_unique<CallDevices>(clock, withDevices ? devices.get() : nullptr, stack);
  }
  ~Rig() {
    // CallDevices was built on a raw pointer to `devices`, so it goes first, while that object is
    // still undisposed. Member destruction alone would come after dispose().
    call.reset();
    stopWatch();
    devices->dispose();
  }
  template <class T>
  T run(async::Task<T> task) {
    return runTask(std::move(task), scope.context());
  }

  ContextScope& scope;
  // The clock, store and stack are declared ahead of the objects built on them, so they outlive
  // those objects when the rig is destroyed.
  async::VirtualClock clock;
  MemoryStore store;
  // Not owned: valid as long as `devices` lives.
  ScriptedDevices* backend = nullptr;
  std::unique_ptr<voice::AudioDevices> devices;
  // The destructor calls this without a check. A test that ends the watch early must put an empty
  // lambda here, as calling an empty std::function throws.
  std::function<void()> stopWatch;
  StackMedia stack;
  std::unique_ptr<CallDevices> call;
};

// Runs `act` and gives the debug lines it wrote.
template <class F>
std::string linesOf(F&& act) {
  ::testing::internal::CaptureStderr();
  // gtest allows one stderr capture at a time, so calls of linesOf cannot be nested, and work that
  // should be heard must finish inside `act`.
  act();
  return ::testing::internal::GetCapturedStderr();
}

// Listed as an audioinput like a real microphone, so the kind does not reveal a monitor. Labels do
// not identify a device alone either: a microphone and a speaker share "Built-in Audio", another
// pair shares "Headset".
const D kMonitor{"alsa_output.pci.monitor", "audioinput", "Monitor of Built-in Audio"};
const D kBuiltInMic{"alsa_input.pci", "audioinput", "Built-in Audio"};
const D kHeadsetMic{"bluez_input.headset", "audioinput", "Headset"};
const D kSpeakers{"alsa_output.pci", "audiooutput", "Built-in Audio"};
const D kHeadphones{"bluez_output.headset", "audiooutput", "Headset"};

// Each case gets a fresh rig, so no selection carries over. In the first case the id
// alsa_input.usb-headset is not listed, the label "Headset" is, and bluez_input.headset is
// selected; with no speaker chosen, the listed one is taken.
TEST(CallDevicesTest, TheChoiceIsMatchedInTheStacksOwnList) {
  struct Case {
    const char* name;
    Choice choice;
    std::vector<D> list;
    // nullopt means that nothing was selected and the stack keeps its own default.
    std::optional<std::string> mic, speaker;
    // Pieces of text that must each appear in the output; further lines are allowed.
    std::vector<std::string> lines;
  };
  // Two cases turn on the fallback order. With an empty label, the entry "unnamed" would match if
  // empty labels were compared, yet the built-in microphone is expected. With alsa_input.pci
  // labelled as a monitor, the id matches but is refused, the default is the same monitor and is
  // refused too, and the headset is the first real microphone left.
  const std::vector<Case> cases = {
      {"a microphone whose stack id differs is found by its label",
       {voice::MicDevice{"alsa_input.usb-headset", "Headset"}, std::nullopt},
       {kMonitor, kBuiltInMic, kHeadsetMic, kSpeakers},
       kHeadsetMic.deviceId,
       kSpeakers.deviceId,
       {"calls: audio devices reapplied in 0 ms"}},
      {"an empty label never matches by label",
       {voice::MicDevice{"alsa_input.usb-2", ""}, std::nullopt},
       {kBuiltInMic, D{"unnamed", "audioinput", ""}, kSpeakers},
       kBuiltInMic.deviceId,
       kSpeakers.deviceId,
       {"calls: chosen microphone is not in libwebrtc's list — system default"}},
      {"a player's pulse/ output is looked up by the sink name alone",
       {std::nullopt, voice::OutputDevice{"pulse/bluez_output.headset", "Headset"}},
       {kBuiltInMic, kSpeakers, kHeadphones},
       kBuiltInMic.deviceId,
       kHeadphones.deviceId,
       {"audio devices reapplied in 0 ms"}},
      {"a chosen microphone listed only as a monitor gives the first real microphone",
       {voice::MicDevice{"alsa_input.pci", "Built-in Audio"}, std::nullopt},
       {D{"alsa_input.pci", "audioinput", "Monitor of Built-in Audio"}, kHeadsetMic, kSpeakers},
       kHeadsetMic.deviceId,
       kSpeakers.deviceId,
       {"calls: chosen microphone is not in libwebrtc's list — system default",
        "calls: system default microphone is a loopback device — first microphone"}},
      {"a monitor as the only microphone leaves the stack's default",
       {},
       {kMonitor, kSpeakers},
       std::nullopt,
       kSpeakers.deviceId,
       {"calls: system default microphone is a loopback device — libwebrtc default",
        "audio devices reapplied (microphone not set)"}},
      {"no speaker listed leaves the stack's default",
       {},
       {kBuiltInMic},
       kBuiltInMic.deviceId,
       std::nullopt,
       {"calls: system default speaker not found — libwebrtc default"}},
      {"a stack without audio devices yet selects nothing",
       {voice::MicDevice{"alsa_input.pci", "Built-in Audio"}, std::nullopt},
       {D{"cam", "videoinput", "Camera"}},
       std::nullopt,
       std::nullopt,
       {"calls: audio devices not listed yet (ADM not initialised) — set after the PeerConnection is made",
        "calls: audio devices reapplied (microphone not set, speaker not set) in 0 ms"}},
  };
  ContextScope scope;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(scope, c.choice);
    rig.stack.devices = c.list;
    // The rig's virtual clock stands still during the pass, which is why the expected lines can
    // name exactly 0 ms.
    const std::string lines = linesOf([&] { rig.run(rig.call->reapply()); });
    EXPECT_EQ(rig.stack.input, c.mic);
    EXPECT_EQ(rig.stack.output, c.speaker);
    // The stack's selection and the one CallDevices recorded are checked apart, because an
    // abandoned pass can make them differ.
    EXPECT_EQ(rig.call->currentMic(), c.mic);
    EXPECT_EQ(rig.call->currentSpeaker(), c.speaker);
    for (const std::string& line : c.lines) EXPECT_NE(lines.find(line), std::string::npos) << line << "\n" << lines;
  }
}

TEST(CallDevicesTest, WithoutAudioDevicesTheStacksFirstRealDevicesAreTaken) {
  ContextScope scope;
  // The headset is chosen on the voice side and is also listed below, so taking it would show that
  // the choice leaked through.
  Rig rig(scope, {voice::MicDevice{"bluez_input.headset", "Headset"}, std::nullopt}, false);
  // The monitor stands first and the camera sits among the audio devices, so neither list position
  // nor mere presence is enough to be picked.
  rig.stack.devices = {kMonitor, kBuiltInMic, kHeadsetMic, D{"cam", "videoinput", "Camera"}, kSpeakers, kHeadphones};
  rig.run(rig.call->reapply());
  EXPECT_EQ(rig.stack.input, kBuiltInMic.deviceId) << "the choice of the voice side is not used";
  EXPECT_EQ(rig.stack.output, kSpeakers.deviceId);
  // With no audio devices to watch, follow() must still return a stop function that can be called.
  rig.call->follow()();
}

TEST(CallDevicesTest, AListThatCannotBeReadLeavesTheStacksDefaults) {
  ContextScope scope;
  Rig rig(scope);
  rig.stack.listFails = true;
  const std::string lines = linesOf([&] { rig.run(rig.call->reapply()); });
  EXPECT_NE(lines.find("calls: audio devices not listed (stack busy) — libwebrtc default"), std::string::npos);
  // `inputs` and `outputs` log the selections, so empty logs show that no switch went through at
  // all, not merely that the last value is unset.
  EXPECT_TRUE(rig.stack.inputs.empty());
  EXPECT_TRUE(rig.stack.outputs.empty());
}

// Opens the microphone three times while the stack's list changes, which shows that the list is
// read afresh at each open and not kept from the first.
TEST(CallDevicesTest, TheCallMicrophoneOpensOnTheMatchedDevice) {
  ContextScope scope;
  Rig rig(scope, {voice::MicDevice{"bluez_input.headset", "Headset"}, std::nullopt});
  // Before any peer connection the stack lists nothing: its default opens.
  const std::string lines = linesOf([&] { rig.run(rig.call->openMic()); });
  // With nothing matched, `audio` is plain true and names no source.
  EXPECT_EQ(rig.stack.opened.back(), (Json{{"audio", true}, {"video", false}}));
  EXPECT_NE(lines.find("calls: microphone libwebrtc default, speaker libwebrtc default"), std::string::npos);
  rig.stack.devices = {kBuiltInMic, kHeadsetMic, kSpeakers};
  rig.run(rig.call->openMic());
  EXPECT_EQ(rig.stack.opened.back().dump(),
            R"({"audio":{"optional":[{"sourceId":"bluez_input.headset"}]},"video":false})");
  EXPECT_EQ(rig.call->currentMic(), kHeadsetMic.deviceId);
  EXPECT_EQ(rig.stack.output, kSpeakers.deviceId) << "the speaker is selected before the stream is handed out";
  // A refused microphone passes to the caller and changes nothing.
  rig.stack.micFails = true;
  // The headset is gone from this list, so a match would now give the built-in microphone. The
  // recorded id staying on the headset shows that a failed open does not overwrite it.
  rig.stack.devices = {kBuiltInMic, kSpeakers};
  EXPECT_THROW(rig.run(rig.call->openMic()), std::runtime_error);
  EXPECT_EQ(rig.call->currentMic(), kHeadsetMic.deviceId);
}

// Holds a second pass inside the stack and steps the clock to either side of the limit: 999 ms
// leaves it pending, one more ends it.
TEST(CallDevicesTest, AReapplyOverOneSecondIsAbandonedAndRecordsNothingLate) {
  ContextScope scope;
  Rig rig(scope);
  rig.stack.devices = {kBuiltInMic, kSpeakers};
  // An ordinary pass first, so there are recorded devices for the abandoned pass to clear.
  rig.run(rig.call->reapply());
  ASSERT_EQ(rig.call->currentMic(), kBuiltInMic.deviceId);
  ASSERT_EQ(rig.call->generation(), 1);
  async::Deferred<void> gate;
  rig.stack.gate = gate;
  rig.stack.devices = {kHeadsetMic, kHeadphones};
  // Started without waiting for its result, as it cannot finish while the gate is closed; draining
  // carries it as far as the gate.
  auto reapply = rig.call->reapply();
  drainPending(scope.context());
  ASSERT_FALSE(reapply.done());
  rig.clock.advance(async::Millis(999));
  drainPending(scope.context());
  EXPECT_FALSE(reapply.done()) << "abandoned before its second was up";
  const std::string lines = linesOf([&] {
    rig.clock.advance(async::Millis(1));
    rig.run(std::move(reapply));
  });
  EXPECT_NE(lines.find("calls: audio devices reapply over 1000 ms (1000 ms) — set again at the next device poll"),
            std::string::npos)
      << lines;
  // The finished pass left the number at 1, and the abandoned one moves it on by two.
  EXPECT_EQ(rig.call->generation(), 3);
  EXPECT_EQ(rig.call->currentMic(), std::nullopt) << "cleared so that the next pass selects it again";
  EXPECT_EQ(rig.call->currentSpeaker(), std::nullopt);
  // The abandoned run still switches the stack, but records nothing.
  gate.resolve();
  scope.settle();
  // The stack is now on the headset while the record is empty. A recorded device that is unchanged
  // is not selected again, so the empty record is what makes the next pass set both devices.
  EXPECT_EQ(rig.stack.input, kHeadsetMic.deviceId);
  EXPECT_EQ(rig.stack.output, kHeadphones.deviceId);
  EXPECT_EQ(rig.call->currentMic(), std::nullopt);
  EXPECT_EQ(rig.call->currentSpeaker(), std::nullopt);
}

// Holds the first pass at the gate, sends three more notifications, and counts listings, as each
// pass lists the stack's devices once.
TEST(CallDevicesTest, ChangesDuringOnePassMakeExactlyOneMorePass) {
  ContextScope scope;
  Rig rig(scope);
  rig.stack.devices = {kBuiltInMic, kHeadsetMic, kSpeakers};
  rig.backend->mics = {{kBuiltInMic.deviceId, kBuiltInMic.label}, {kHeadsetMic.deviceId, kHeadsetMic.label}};
  rig.run(rig.devices->refreshInputs());
  std::function<void()> stop = rig.call->follow();
  EXPECT_EQ(rig.stack.listings, 0) << "following selects nothing at once";
  async::Deferred<void> gate;
  rig.stack.gate = gate;
  rig.run(rig.devices->chooseInput(voice::MicDevice{kHeadsetMic.deviceId, kHeadsetMic.label}));
  ASSERT_EQ(rig.stack.listings, 1);
  for (int i = 0; i < 3; ++i) rig.run(rig.devices->refreshInputs());
  EXPECT_EQ(rig.stack.listings, 1) << "one pass at a time";
  // Removed from the stack before it opens, so the follow-up pass runs without a gate.
  rig.stack.gate.reset();
  gate.resolve();
  scope.settle();
  // One listing for the held pass and one for the three notifications together.
  EXPECT_EQ(rig.stack.listings, 2);
  // The second pass finds the devices already recorded and selects nothing, hence one entry in
  // each log.
  EXPECT_EQ(rig.stack.inputs, std::vector<std::string>{kHeadsetMic.deviceId});
  EXPECT_EQ(rig.stack.outputs, std::vector<std::string>{kSpeakers.deviceId});
  stop();
}

// The choice itself is not touched here; the headset merely leaves both lists and returns, so each
// poll must match the same choice against the current list.
TEST(CallDevicesTest, AChosenMicrophoneThatGoesFallsBackAndIsTakenAgainWhenBack) {
  ContextScope scope;
  const voice::MicDevice headset{kHeadsetMic.deviceId, kHeadsetMic.label};
  Rig rig(scope, {headset, std::nullopt});
  rig.backend->mics = {{kBuiltInMic.deviceId, kBuiltInMic.label}, headset};
  rig.stack.devices = {kBuiltInMic, kHeadsetMic, kSpeakers};
  std::function<void()> stop = rig.call->follow();
  // Every device poll notifies; the follow acts on each.
  rig.clock.advance(voice::AudioDevices::kPollPeriod);
  scope.settle();
  EXPECT_EQ(rig.stack.input, kHeadsetMic.deviceId);
  rig.backend->mics = {{kBuiltInMic.deviceId, kBuiltInMic.label}};
  rig.stack.devices = {kBuiltInMic, kSpeakers};
  const std::string lines = linesOf([&] {
    rig.clock.advance(voice::AudioDevices::kPollPeriod);
    scope.settle();
  });
  EXPECT_EQ(rig.stack.input, kBuiltInMic.deviceId);
  EXPECT_NE(lines.find("calls: microphone now " + kBuiltInMic.deviceId), std::string::npos) << lines;
  rig.backend->mics = {{kBuiltInMic.deviceId, kBuiltInMic.label}, headset};
  rig.stack.devices = {kBuiltInMic, kHeadsetMic, kSpeakers};
  rig.clock.advance(voice::AudioDevices::kPollPeriod);
  scope.settle();
  EXPECT_EQ(rig.stack.input, kHeadsetMic.deviceId);
  // One entry per change over three polls: headset, built-in, headset.
  EXPECT_EQ(rig.stack.inputs,
            (std::vector<std::string>{kHeadsetMic.deviceId, kBuiltInMic.deviceId, kHeadsetMic.deviceId}));
  EXPECT_EQ(rig.stack.outputs, std::vector<std::string>{kSpeakers.deviceId}) << "an unchanged speaker is left";
  stop();
}

TEST(CallDevicesTest, AFailedSwitchIsTriedAgainAtTheNextPass) {
  ContextScope scope;
  Rig rig(scope);
  rig.stack.devices = {kBuiltInMic, kSpeakers};
  std::function<void()> stop = rig.call->follow();
  // Each flag fails one switch: nothing here resets them, and the next pass succeeds.
  rig.stack.inputFails = true;
  rig.stack.outputFails = true;
  const std::string lines = linesOf([&] {
    rig.run(rig.devices->refreshInputs());
    scope.settle();
  });
  EXPECT_NE(lines.find("calls: microphone " + kBuiltInMic.deviceId + " not selected: device busy"), std::string::npos);
  EXPECT_NE(lines.find("calls: speaker " + kSpeakers.deviceId + " not selected: device busy"), std::string::npos);
  // A failed switch must not be recorded, or the next pass would take the device for already
  // selected and skip it.
  EXPECT_EQ(rig.call->currentMic(), std::nullopt);
  EXPECT_EQ(rig.call->currentSpeaker(), std::nullopt);
  rig.run(rig.devices->refreshInputs());
  scope.settle();
  EXPECT_EQ(rig.call->currentMic(), kBuiltInMic.deviceId);
  EXPECT_EQ(rig.call->currentSpeaker(), kSpeakers.deviceId);
  stop();
}

TEST(CallDevicesTest, AStoppedFollowEndsItsWatchOnceAndHearsNothingMore) {
  ContextScope scope;
  Rig rig(scope);
  // The rig's own watch would keep the backend subscribed. Without it, `deliver` depends on the
  // two follows alone.
  rig.stopWatch();
  rig.stopWatch = [] {};
  rig.stack.devices = {kBuiltInMic, kSpeakers};
  std::function<void()> first = rig.call->follow();
  std::function<void()> second = rig.call->follow();
  EXPECT_TRUE(rig.backend->deliver) << "a follow watches the devices";
  first();
  // The repeated stop must do nothing; giving up a second watch here would cut off the other
  // follow.
  first();
  EXPECT_TRUE(rig.backend->deliver) << "the other follow still watches";
  rig.clock.advance(voice::AudioDevices::kPollPeriod);
  scope.settle();
  EXPECT_EQ(rig.stack.listings, 1) << "only the live follow acts on a poll";
  second();
  EXPECT_FALSE(rig.backend->deliver) << "nobody watches any more";
  rig.run(rig.devices->refreshInputs());
  scope.settle();
  EXPECT_EQ(rig.stack.listings, 1);
}

// The stack's list is empty until the microphone is open, so the selection made by newPeer is the
// first that can find a device.
TEST(CallDevicesTest, TheEngineSelectsThemForEachPeerAndFollowsWhileAMicrophoneIsAttached) {
  ContextScope scope;
  Rig rig(scope);
  DeviceChoosingEngine engine(rig.stack, *rig.call);
  MicStream mic = rig.run(engine.openMic());
  EXPECT_EQ(rig.stack.opened.size(), 1u);
  rig.stack.devices = {kBuiltInMic, kSpeakers};
  std::unique_ptr<CallPeer> peer = rig.run(engine.newPeer(Json::object()));
  EXPECT_EQ(rig.stack.input, kBuiltInMic.deviceId) << "selected once the peer connection exists";
  EXPECT_EQ(rig.stack.output, kSpeakers.deviceId);
  // A different first microphone, so that a follow running too early would switch and be noticed.
  rig.stack.devices = {kHeadsetMic, kSpeakers};
  rig.run(rig.devices->refreshInputs());
  scope.settle();
  EXPECT_EQ(rig.stack.input, kBuiltInMic.deviceId) << "no follow before a microphone is attached";
  rig.run(peer->attachMic(mic));
  // Attaching again must not leave a second follow behind: one that survived close() would move
  // the input to the built-in microphone in the last check.
  rig.run(peer->attachMic(mic));
  rig.run(rig.devices->refreshInputs());
  scope.settle();
  EXPECT_EQ(rig.stack.input, kHeadsetMic.deviceId);
  rig.run(peer->close());
  // Closing goes through to the stack's own peer exactly once.
  EXPECT_EQ(rig.stack.peers[0]->closed, 1);
  rig.stack.devices = {kBuiltInMic, kSpeakers};
  rig.run(rig.devices->refreshInputs());
  scope.settle();
  EXPECT_EQ(rig.stack.input, kHeadsetMic.deviceId) << "a closed peer follows nothing";
}

}  // namespace
}  // namespace plimo::calls::testing
