// The device choice under a private PulseAudio with null sinks: the output list, saved choices,
// a chosen sink that goes and comes back, giving up after three losses, and a playing stream moved
// by a choice. The rules that need no sound server run over a scripted backend.

#include "app/voice/audio_devices.h"

#include "app/async/virtual_clock.h"
#include "app/voice/mpv_audio.h"
#include "tests/app/voice/wav_tone.h"
#include "tests/support/context_scope.h"
#include "tests/support/loop_until.h"
#include "tests/support/pulse_server.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

namespace plimo::voice {
namespace {

using plimo::testing::ContextScope;
using plimo::testing::runTask;
using plimo::testing::runUntil;

// Names are compared whole, backend prefix included, so a sink called alpha has to be asked for as
// "pulse/alpha".
bool listed(const AudioDevices& devices, const std::string& name) {
  for (const auto& d : devices.outputs()) {
    if (d.name == name) return true;
  }
  return false;
}

// Member order matters here: the loop scope, the sound server, the clock and the store are
// declared before the devices object, so they exist when it is built and outlive it on teardown.
class AudioDevicesPulseTest : public ::testing::Test {
 protected:
  AudioDevicesPulseTest() : devices(clock, store, makeRealAudioDeviceBackend()) {
    // Connected before watching starts, so a notice raised by the first list would be recorded
    // too.
    devices.notices().connect([this](const DeviceNotice& n) { notices.push_back(n.type); });
    stopWatching = devices.watch();
  }
  ~AudioDevicesPulseTest() override {
    stopWatching();
    devices.dispose();
  }

  // Sinks come and go in another process, so this polls the loop until the list agrees. The ten
  // seconds are separate from the fixture's virtual clock, which waiting here does not advance.
  void waitListed(const std::string& name, bool present) {
    ASSERT_TRUE(runUntil([&] { return listed(devices, name) == present; }, std::chrono::seconds(10), scope.context()))
        << name << (present ? " never came" : " never went");
  }
  OutputDevice alpha() { return {"pulse/alpha", "Alpha"}; }

  ContextScope scope;
  plimo::testing::PulseServer pulse;
  async::VirtualClock clock;
  MemoryStore store;
  AudioDevices devices;
  std::function<void()> stopWatching;
  std::vector<DeviceNotice::Type> notices;
};

TEST_F(AudioDevicesPulseTest, TheOutputListHoldsOnlyTheSoundServersSinks) {
  waitListed("pulse/alpha", true);
  waitListed("pulse/beta", true);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. An
  // empty list would pass it, hence the two waits first.
  for (const auto& d : devices.outputs()) EXPECT_EQ(d.name.rfind("pulse/", 0), 0u) << d.name;
  runTask(devices.chooseOutput(alpha()), scope.context());
  EXPECT_EQ(store.get(AudioDevices::kOutputKey), R"({"name":"pulse/alpha","label":"Alpha"})");
  EXPECT_EQ(devices.outputForPlay(), "pulse/alpha");
  // Passing the automatic device neither replaces nor clears the earlier choice.
  runTask(devices.chooseOutput(OutputDevice{"auto", "Default"}), scope.context());
  EXPECT_EQ(devices.outputForPlay(), "pulse/alpha") << "the automatic device is no choice";
}

TEST_F(AudioDevicesPulseTest, AChosenSinkThatGoesFallsBackOnceAndIsReusedWhenBack) {
  waitListed("pulse/alpha", true);
  runTask(devices.chooseOutput(alpha()), scope.context());
  pulse.unloadModule(pulse.moduleOf("alpha"));
  waitListed("pulse/alpha", false);
  // No value means the player uses the default. The choice itself is kept, because the sink is
  // used again below without a second chooseOutput.
  EXPECT_EQ(devices.outputForPlay(), std::nullopt);
  EXPECT_TRUE(devices.outputMissing());
  pulse.loadSink("alpha", "Alpha");
  waitListed("pulse/alpha", true);
  // The exact list also proves that neither notice is repeated.
  EXPECT_EQ(notices, (std::vector{DeviceNotice::Type::fellBack, DeviceNotice::Type::reused}));
  EXPECT_EQ(devices.outputForPlay(), "pulse/alpha");
}

TEST_F(AudioDevicesPulseTest, ThreeLossesWithinThirtySecondsLeaveTheDefault) {
  waitListed("pulse/alpha", true);
  runTask(devices.chooseOutput(alpha()), scope.context());
  for (int i = 0; i < 3; ++i) {
    pulse.unloadModule(pulse.moduleOf("alpha"));
    waitListed("pulse/alpha", false);
    // Virtual time moves only here, so the losses fall at 0, 5 and 10 seconds, all within the
    // thirty-second window however long the server really takes.
    clock.advance(async::Millis(5000));
    pulse.loadSink("alpha", "Alpha");
    waitListed("pulse/alpha", true);
  }
  using T = DeviceNotice::Type;
  // The first two losses each give a fallback and a reuse. The third gives only the fallback,
  // since the returning sink is no longer taken up.
  EXPECT_EQ(notices, (std::vector{T::fellBack, T::reused, T::fellBack, T::reused, T::fellBack}));
  EXPECT_EQ(devices.outputForPlay(), std::nullopt) << "given up although listed";
  runTask(devices.chooseOutput(alpha()), scope.context());
  EXPECT_EQ(devices.outputForPlay(), "pulse/alpha") << "a new choice starts clean";
}

TEST_F(AudioDevicesPulseTest, ChoosingAnOutputMovesTheStreamThatPlays) {
  plimo::testing::TempHome home;
  const auto clip = home.root() / "tone.wav";
  testing::writeTone(clip, 4, 440);
  waitListed("pulse/beta", true);
  runTask(devices.chooseOutput(alpha()), scope.context());
  MpvAudio::Options options;
  options.playerOptions = {{"ao", "pulse"}};
  options.localRoots = {home.root()};
  // This link lets a later chooseOutput reach the stream that is already playing; without it the
  // player would need setOutput calls of its own.
  options.devices = &devices;
  MpvAudio audio(std::move(options));
  runTask(audio.open({clip.string(), {}, false}), scope.context());
  runTask(audio.play(), scope.context());
  // The stream must be seen on alpha first, otherwise finding it on beta would not prove a move.
  ASSERT_TRUE(runUntil([&] { return pulse.sinksWithStreams() == std::vector<std::string>{"alpha"}; },
                       std::chrono::seconds(5), scope.context()));
  runTask(devices.chooseOutput(OutputDevice{"pulse/beta", "Beta"}), scope.context());
  EXPECT_TRUE(runUntil([&] { return pulse.sinksWithStreams() == std::vector<std::string>{"beta"}; },
                       std::chrono::seconds(5), scope.context()));
  runTask(audio.dispose(), scope.context());
}

// No devices object is passed to the player here, so the engine has to notice the lost sink by
// itself.
TEST_F(AudioDevicesPulseTest, AnEngineWhoseChosenSinkWentPlaysTheNextFileOnTheDefault) {
  plimo::testing::TempHome home;
  const auto clip = home.root() / "tone.wav";
  testing::writeTone(clip, 0.5, 440);
  waitListed("pulse/alpha", true);
  MpvAudio::Options options;
  options.playerOptions = {{"ao", "pulse"}};
  options.localRoots = {home.root()};
  MpvAudio audio(std::move(options));
  audio.setOutput("pulse/alpha");
  pulse.unloadModule(pulse.moduleOf("alpha"));
  // Waiting for the output to clear before opening keeps the file from starting while the dead
  // sink is still selected.
  ASSERT_TRUE(runUntil([&] { return !audio.output().has_value(); }, std::chrono::seconds(5), scope.context()))
      << "the dead device was kept";
  int completions = 0;
  audio.completed().connect([&] { ++completions; });
  runTask(audio.open({clip.string(), {}, false}), scope.context());
  runTask(audio.play(), scope.context());
  EXPECT_TRUE(runUntil([&] { return completions == 1; }, std::chrono::seconds(5), scope.context()));
  // Reaching the end is not proof of sound, since a null output could also play the file through.
  EXPECT_FALSE(audio.silentOutput().value()) << "it played on the sound server, not the null output";
  runTask(audio.dispose(), scope.context());
}

// ---- Rules over a scripted backend ----

class ScriptedBackend : public AudioDeviceBackend {
 public:
  // The test plays the sound server by calling the stored callback with a list. The returned
  // function empties that callback, so an empty one means nobody follows. It captures this
  // backend, which must therefore still exist when it is called.
  std::function<void()> followOutputs(std::function<void(std::vector<OutputDevice>)> onList) override {
    deliver = std::move(onList);
    ++follows;
    return [this] { deliver = nullptr; };
  }
  async::Task<std::vector<MicDevice>> listInputs() override { co_return mics; }
  std::function<void(std::vector<OutputDevice>)> deliver;
  std::vector<MicDevice> mics;
  int follows = 0;
};

TEST(AudioDevicesRulesTest, TheStoredChoiceIsReadOnlyFromAWellFormedRecord) {
  ContextScope scope;
  async::VirtualClock clock;
  // Each pair holds a stored text and whether it gives a choice. A record without a label, text
  // that is not JSON and an array holding the right two strings all leave no choice.
  const std::pair<const char*, bool> cases[] = {
      {R"({"name":"pulse/a","label":"A"})", true}, {R"({"name":"","label":"A"})", false},
      {R"({"name":"pulse/a"})", false},            {"not json", false},
      {"", false},                                 {R"(["pulse/a","A"])", false},
  };
  for (const auto& [text, chosen] : cases) {
    SCOPED_TRACE(text);
    // A new store and devices object per case keep one record from affecting the next.
    MemoryStore store;
    store.set(AudioDevices::kOutputKey, text);
    AudioDevices devices(clock, store, std::make_unique<ScriptedBackend>());
    runTask(devices.load(), scope.context());
    EXPECT_EQ(devices.chosenOutput().has_value(), chosen);
  }
}

TEST(AudioDevicesRulesTest, APlayerWaitsAtMostOneSecondForTheOutputList) {
  ContextScope scope;
  async::VirtualClock clock;
  MemoryStore store;
  auto backend = std::make_unique<ScriptedBackend>();
  // Taken before the move, because the devices object owns the backend afterwards and the test
  // still has to drive it.
  ScriptedBackend& scripted = *backend;
  AudioDevices devices(clock, store, std::move(backend));
  runTask(devices.chooseOutput(OutputDevice{"pulse/a", "A"}), scope.context());
  std::vector<std::optional<std::string>> set;
  auto detach = devices.attachOutput([&](std::optional<std::string> d) { set.push_back(d); });
  EXPECT_EQ(scripted.follows, 1) << "an attached player is followed";
  auto waiting = devices.outputsKnown();
  // Running everything that is ready shows that the wait really hangs on the list or the clock,
  // not on a loop turn.
  plimo::testing::drainPending(scope.context());
  EXPECT_FALSE(waiting.done());
  clock.advance(AudioDevices::kOutputsWait);
  runTask(std::move(waiting), scope.context());
  // The wait ended without a list, so the chosen sink is not known to exist and the default is
  // used.
  EXPECT_EQ(devices.outputForPlay(), std::nullopt);
  // A late list still counts: the attached player is handed the chosen sink during this call, with
  // no loop run needed.
  scripted.deliver({{"auto", "Default"}, {"pulse/a", "A"}});
  EXPECT_EQ(set.back(), "pulse/a");
  detach();
  EXPECT_FALSE(scripted.deliver) << "nobody watches: the list is no longer followed";
}

TEST(AudioDevicesRulesTest, ListsAndLabelsKeepOnlyWhatCanBeChosen) {
  using L = std::vector<OutputDevice>;
  // PipeWire entries push out PulseAudio ones; the next case shows PulseAudio kept when it is
  // alone. The automatic entry and ALSA devices are dropped in either case.
  EXPECT_EQ(usableOutputs(L{{"auto", ""}, {"pipewire/a", ""}, {"pulse/b", ""}}), (L{{"pipewire/a", ""}}));
  EXPECT_EQ(usableOutputs(L{{"auto", ""}, {"pulse/b", ""}}), (L{{"pulse/b", ""}}));
  EXPECT_EQ(usableOutputs(L{{"alsa/c", ""}}), L{});
  // A monitor is recognised by its name or by its label, whatever the letter case, so each of
  // these has only one telling field.
  EXPECT_FALSE(isCaptureSource("alpha.monitor", "Alpha"));
  EXPECT_FALSE(isCaptureSource("mic", "MONITOR of Alpha"));
  EXPECT_FALSE(isCaptureSource("mic", "Stereo Mix"));
  EXPECT_TRUE(isCaptureSource("alsa_input.usb", "USB Mic"));
  // Text in brackets wins. Otherwise a label of 12 characters stays whole, while one of 13 is cut
  // to its last word. A single word has nothing to cut, so 20 characters stay as they are.
  EXPECT_EQ(shortDeviceLabel("Tai nghe (Jabra 75t)"), "Jabra 75t");
  EXPECT_EQ(shortDeviceLabel("Built-in Audio Analog Stereo"), "Stereo");
  EXPECT_EQ(shortDeviceLabel("Twelve chars"), "Twelve chars");
  EXPECT_EQ(shortDeviceLabel("Thirteen char"), "char");
  EXPECT_EQ(shortDeviceLabel("TwentyCharactersLong"), "TwentyCharactersLong");
}

}  // namespace
}  // namespace plimo::voice
