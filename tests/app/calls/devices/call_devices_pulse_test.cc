// The call audio devices under a private PulseAudio: the choice as the sound server lists it, and a
// stack that lists the same server's devices by their own names, as the stack's PulseAudio module
// does. A chosen device that goes falls back to the first real device at the next poll and is taken
// again when it comes back.

#include "app/calls/call_audio_devices.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/localstores/local_store.h"
#include "app/voice/audio_devices.h"
#include "tests/app/calls/stack_media.h"
#include "tests/support/pulse_server.h"

namespace plimo::calls::testing {
namespace {

using plimo::testing::ContextScope;
using plimo::testing::runTask;
using plimo::testing::runUntil;

// Lists what the sound server has now, sources before sinks.
class PulseStack : public StackMedia {
 public:
  explicit PulseStack(const plimo::testing::PulseServer& pulse) : _pulse(pulse) {}
  async::Task<std::vector<MediaDeviceInfo>> enumerateDevices() override {
    ++listings;
    std::vector<MediaDeviceInfo> out;
    for (const auto& [what, kind] : {std::pair{"sources", "audioinput"}, std::pair{"sinks", "audiooutput"}}) {
      for (const auto& d : nlohmann::json::parse(_pulse.pactl({"--format=json", "list", what}))) {
        out.push_back({d["name"].get<std::string>(), kind, d["description"].get<std::string>()});
      }
    }
    co_return out;
  }

 private:
  const plimo::testing::PulseServer& _pulse;
};

class CallDevicesPulseTest : public ::testing::Test {
 protected:
  CallDevicesPulseTest()
      : stack(pulse), devices(clock, store, voice::makeRealAudioDeviceBackend()), call(clock, &devices, stack) {
    devices.notices().connect([this](const voice::DeviceNotice& n) { notices.push_back(n.type); });
    desk = loadSource("desk", "Desk");
    headset = loadSource("headset", "Headset");
  }
  ~CallDevicesPulseTest() override {
    if (stopFollow) stopFollow();
    devices.dispose();
  }

  int loadSource(const std::string& name, const std::string& description) {
    return std::stoi(pulse.pactl({"load-module", "module-null-source", "source_name=" + name,
                                  "description=" + description}));
  }
  // One device poll of the voice side, and what the follow does on it.
  void poll() {
    clock.advance(voice::AudioDevices::kPollPeriod);
    scope.settle(50);
  }
  bool until(const std::function<bool()>& done) { return runUntil(done, std::chrono::seconds(10), scope.context()); }
  bool listedOutput(const std::string& name) {
    for (const auto& d : devices.outputs()) {
      if (d.name == name) return true;
    }
    return false;
  }

  ContextScope scope;
  plimo::testing::PulseServer pulse;
  async::VirtualClock clock;
  MemoryStore store;
  PulseStack stack;
  voice::AudioDevices devices;
  CallDevices call;
  std::function<void()> stopFollow;
  std::vector<voice::DeviceNotice::Type> notices;
  int desk = -1, headset = -1;
};

TEST_F(CallDevicesPulseTest, AChosenMicrophoneThatGoesFallsBackToTheFirstMicrophoneAndComesBack) {
  runTask(devices.refreshInputs(), scope.context());
  runTask(devices.chooseInput(voice::MicDevice{"headset", "Headset"}), scope.context());
  stopFollow = call.follow();
  // The sinks' monitors come first in the server's list: never a call microphone.
  ASSERT_TRUE(until([&] {
    poll();
    return stack.input == "headset";
  }));
  pulse.unloadModule(headset);
  ASSERT_TRUE(until([&] {
    poll();
    return stack.input == "desk";
  })) << "the default took over";
  EXPECT_EQ(call.currentMic(), "desk");
  headset = loadSource("headset", "Headset");
  ASSERT_TRUE(until([&] {
    poll();
    return stack.input == "headset";
  })) << "the chosen microphone is taken again";
  using T = voice::DeviceNotice::Type;
  EXPECT_EQ(notices, (std::vector{T::fellBack, T::reused}));
  EXPECT_EQ(stack.inputs, (std::vector<std::string>{"headset", "desk", "headset"}));
}

TEST_F(CallDevicesPulseTest, AChosenSpeakerIsSelectedByItsSinkNameAndFollowedWhenItGoes) {
  stopFollow = call.follow();
  ASSERT_TRUE(until([&] { return listedOutput("pulse/beta"); }));
  runTask(devices.chooseOutput(voice::OutputDevice{"pulse/beta", "Beta"}), scope.context());
  ASSERT_TRUE(until([&] { return stack.output == "beta"; }));
  stack.outputs.clear();
  pulse.unloadModule(pulse.moduleOf("beta"));
  ASSERT_TRUE(until([&] { return stack.output == "alpha"; })) << "the first sink took over";
  pulse.loadSink("beta", "Beta");
  ASSERT_TRUE(until([&] { return stack.output == "beta"; }));
  EXPECT_EQ(stack.outputs, (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_EQ(call.currentSpeaker(), "beta");
}

TEST_F(CallDevicesPulseTest, TheCallMicrophoneOpensOnTheChosenSourceAfterAReapply) {
  runTask(devices.refreshInputs(), scope.context());
  runTask(devices.chooseInput(voice::MicDevice{"desk", "Desk"}), scope.context());
  runTask(call.reapply(), scope.context());
  EXPECT_EQ(stack.input, "desk");
  EXPECT_EQ(stack.output, "alpha") << "no speaker chosen: the first sink";
  runTask(call.openMic(), scope.context());
  EXPECT_EQ(stack.opened.back().dump(), R"({"audio":{"optional":[{"sourceId":"desk"}]},"video":false})");
}

}  // namespace
}  // namespace plimo::calls::testing
