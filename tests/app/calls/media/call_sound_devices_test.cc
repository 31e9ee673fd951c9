// The call media engine's sound server devices under a private PulseAudio: A records and plays
// through the sound server (as the application does), B is the stack's test audio device. Two test
// microphones play a steady tone each ("low" at 1440 Hz, "tone" at B's listening frequency), so what
// B hears tells which microphone A's call records from; what A plays is read back from the sinks'
// monitors.

#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/async/virtual_clock.h"
#include "app/calls/call_audio_devices.h"
#include "app/calls/call_engine_loader.h"
#include "app/calls/device_choosing_engine.h"
#include "app/localstores/local_store.h"
#include "app/voice/audio_devices.h"
#include "tests/app/calls/media/sink_monitor.h"
#include "tests/app/calls/media/two_peers.h"
#include "tests/support/loop_until.h"
#include "tests/support/pulse_server.h"
#include "tests/support/turn_server.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;

// The other microphone's tone, which B's meter must not pick up at all. The meter measures each 10 ms
// frame on its own, and a tone that is not a whole number of 100 Hz away from B's leaks into it
// (1000 Hz as much as kHeard, by the phase it happens to start at); this one leaks nothing.
constexpr int kLowHz = kToneA + 1000;
// What B hears of A's tone microphone, and what counts as nothing (B's meter: a full-scale sine is 1).
constexpr double kHeard = 0.002;
constexpr double kSilent = 0.0002;

std::vector<std::string> idsOf(const std::vector<calls::MediaDeviceInfo>& devices, const std::string& kind) {
  std::vector<std::string> out;
  for (const auto& d : devices) {
    if (d.kind == kind) out.push_back(d.deviceId);
  }
  return out;
}

// The call's own streams now: what it records (input) or plays (output), as the server lists them.
// The test microphones' own streams are not the call's.
std::vector<nlohmann::json> callStreams(const PulseServer& pulse, bool input) {
  std::vector<nlohmann::json> out;
  for (auto& stream :
       nlohmann::json::parse(pulse.pactl({"--format=json", "list", input ? "source-outputs" : "sink-inputs"}))) {
    if (stream["properties"].value("application.name", "") == "PLIMO Chat") out.push_back(std::move(stream));
  }
  return out;
}

// The server's indices of the call's own streams now: a stream opened again gets a new one.
std::vector<int64_t> callStreamIndices(const PulseServer& pulse, bool input) {
  std::vector<int64_t> out;
  for (const auto& stream : callStreams(pulse, input)) out.push_back(stream["index"].get<int64_t>());
  return out;
}

// The devices the call's own streams use now: the sources it records from (input) or the sinks it
// plays into (output), by name.
std::vector<std::string> callStreamsOn(const PulseServer& pulse, bool input) {
  std::map<int64_t, std::string> names;
  for (const auto& device : nlohmann::json::parse(pulse.pactl({"--format=json", "list", input ? "sources" : "sinks"}))) {
    names[device["index"].get<int64_t>()] = device["name"].get<std::string>();
  }
  std::vector<std::string> out;
  const char* key = input ? "source" : "sink";
  for (const auto& stream : callStreams(pulse, input)) out.push_back(names[stream[key].get<int64_t>()]);
  return out;
}

// The call module's lines in what the test captured of the standard error.
std::vector<std::string> callLogLines(const std::string& log) {
  const std::string prefix = "plimochat: calls: ";
  std::vector<std::string> out;
  for (size_t at = log.find(prefix); at != std::string::npos; at = log.find(prefix, at + 1)) {
    out.push_back(log.substr(at + prefix.size(), log.find('\n', at) - at - prefix.size()));
  }
  return out;
}

// The streams ("recording", "playback") of the call module's lines, each cut before `said`, sorted.
std::vector<std::string> streamsLogged(const std::string& log, const std::string& said) {
  std::vector<std::string> out;
  for (const std::string& line : callLogLines(log)) out.push_back(line.substr(0, line.find(said)));
  std::sort(out.begin(), out.end());
  return out;
}

class CallSoundDevicesTest : public ::testing::Test {
 protected:
  CallSoundDevicesTest() {
    microphone("low", "Low microphone", kLowHz);
    microphone("tone", "Tone microphone", kToneA);
    pulse.pactl({"set-default-source", "low"});
    pulse.pactl({"set-default-sink", "alpha"});
    call.a.engine = calls::loadCallEngine();
  }

  // A test microphone that hears a steady sine.
  void microphone(const std::string& name, const std::string& label, int hz) {
    pulse.loadMicrophone(name, label);
    pulse.pactl({"load-module", "module-sine", "sink=" + name + "_feed", "frequency=" + std::to_string(hz)});
  }

  void connect() {
    runTask(call.negotiate());
    ASSERT_TRUE(runUntil([&] { return call.a.connected() && call.b.connected(); }, 5s));
  }

  double heardAtB() { return call.b.engine->testAudioLevels().toneLevel; }
  // B's meter averages the last second.
  bool bHears(bool tone) {
    return runUntil([&] { return tone ? heardAtB() > kHeard : heardAtB() < kSilent; }, 5s);
  }

  PulseServer pulse;
  TurnServer turn;
  TwoPeers call{turn};
};

TEST_F(CallSoundDevicesTest, TheServersSourcesWithoutMonitorsAndItsSinksAreListedDefaultsFirst) {
  pulse.pactl({"set-default-source", "tone"});
  pulse.pactl({"set-default-sink", "beta"});
  const std::vector<calls::MediaDeviceInfo> devices = runTask(call.a.engine->enumerateDevices());
  EXPECT_EQ(idsOf(devices, "audioinput"), (std::vector<std::string>{"tone", "low"}));
  EXPECT_EQ(idsOf(devices, "audiooutput"), (std::vector<std::string>{"beta", "alpha", "low_feed", "tone_feed"}));
  EXPECT_EQ(devices.front().label, "Tone microphone");
  EXPECT_EQ(devices[2].label, "Beta");
  // The stack's test audio device has no devices of the sound server.
  EXPECT_TRUE(runTask(call.b.engine->enumerateDevices()).empty());
}

TEST_F(CallSoundDevicesTest, ACallStartedWithTheSecondMicrophoneChosenCarriesItsTone) {
  call.a.micWith = Json::parse(R"({"audio": {"optional": [{"sourceId": "tone"}]}, "video": false})");
  connect();
  EXPECT_TRUE(bHears(true)) << "level " << heardAtB();
}

TEST_F(CallSoundDevicesTest, SwitchingTheMicrophoneMidCallMovesToTheOtherSource) {
  connect();
  ASSERT_TRUE(runUntil([&] { return call.b.engine->testAudioLevels().soundFrames > 100; }, 5s));
  ASSERT_TRUE(bHears(false)) << "the default microphone plays another tone: " << heardAtB();
  runTask(call.a.engine->setAudioInputDevice("tone"));
  EXPECT_TRUE(bHears(true)) << "level " << heardAtB();
}

TEST_F(CallSoundDevicesTest, WhatTheMicrophoneHeardWhileMutedNeverReachesTheOtherSide) {
  call.a.micWith = Json::parse(R"({"audio": {"optional": [{"sourceId": "tone"}]}, "video": false})");
  connect();
  ASSERT_TRUE(bHears(true)) << "level " << heardAtB();
  auto say = [&](int hz) {
    pulse.pactl({"unload-module", "module-sine"});
    pulse.pactl({"load-module", "module-sine", "sink=tone_feed", "frequency=" + std::to_string(hz)});
  };
  // Said before muting: another tone. The stack still holds the last moments before the mute (its
  // encoder sends them after the unmute), and those are not what was heard while muted.
  say(kLowHz);
  ASSERT_TRUE(bHears(false)) << "level " << heardAtB();
  runTask(call.a.peer->setMuted(true));
  // Said while muted: B's tone. Said after: the other one again, so that audio keeps flowing.
  say(kToneA);
  runFor(1500ms);
  say(kLowHz);
  runTask(call.a.peer->setMuted(false));
  const double packets = call.statsOfB(false).value("packets_in", 0.0);
  double loudest = 0;
  ASSERT_TRUE(runUntil(
      [&] {
        loudest = std::max(loudest, heardAtB());
        return call.statsOfB(false).value("packets_in", 0.0) > packets + 75;
      },
      5s));
  EXPECT_LT(loudest, kHeard);
}

TEST_F(CallSoundDevicesTest, SwitchingTheSpeakerMidCallMovesTheReceivedAudioToTheOtherSink) {
  connect();
  ASSERT_TRUE(runUntil([&] { return playedInto("alpha", kToneB) > kHeard; }, 5s));
  runTask(call.a.engine->setAudioOutputDevice("beta"));
  // The old stream goes once the frame being written into it is in (the pump holds it until then).
  EXPECT_TRUE(runUntil([&] { return callStreamsOn(pulse, false) == std::vector<std::string>{"beta"}; }, 3s));
  // What the old sink had buffered still plays out for a moment after the move.
  EXPECT_TRUE(runUntil([&] { return playedInto("beta", kToneB) > kHeard; }, 3s));
  EXPECT_TRUE(runUntil([&] { return playedInto("alpha", kToneB) < kSilent; }, 3s));
}

TEST_F(CallSoundDevicesTest, ADeviceTheServerDoesNotListFailsTheSwitchAndTheCallKeepsItsOwn) {
  calls::WebrtcCallEngine& engine = *call.a.engine;
  auto select = [&](bool input, const std::string& id) {
    return input ? engine.setAudioInputDevice(id) : engine.setAudioOutputDevice(id);
  };
  struct Case {
    bool input;
    std::string device;
  };
  const Case cases[] = {
      {true, "gone"},  {true, "alpha"}, {true, "alpha.monitor"},  // a sink or its monitor is no microphone
      {false, "gone"}, {false, "tone"},                          // nor a source a speaker
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.input ? "before the call, input " : "before the call, output ") + c.device);
    EXPECT_THROW(runTask(select(c.input, c.device)), std::runtime_error);
  }
  connect();
  runTask(select(true, "tone"));
  runTask(select(false, "beta"));
  ASSERT_TRUE(runUntil([&] { return callStreamsOn(pulse, true) == std::vector<std::string>{"tone"}; }, 5s));
  ASSERT_TRUE(runUntil([&] { return callStreamsOn(pulse, false) == std::vector<std::string>{"beta"}; }, 5s));
  for (const Case& c : cases) {
    SCOPED_TRACE((c.input ? "in the call, input " : "in the call, output ") + c.device);
    EXPECT_THROW(runTask(select(c.input, c.device)), std::runtime_error);
    EXPECT_EQ(callStreamsOn(pulse, c.input), std::vector<std::string>{c.input ? "tone" : "beta"});
  }
  EXPECT_TRUE(bHears(true)) << "level " << heardAtB();
}

TEST_F(CallSoundDevicesTest, DevicesChosenBeforeTheCallsAudioStartsAreOpenedOnlyWhenItDoes) {
  // In the controller's order: the microphone opens first, the devices are applied with each peer,
  // and the audio starts once the call is negotiated. A stream opened earlier would hand the call
  // whatever the microphone heard meanwhile.
  calls::MicStream mic = runTask(call.a.engine->openMic());
  runTask(call.a.engine->setAudioInputDevice("tone"));
  runTask(call.a.engine->setAudioOutputDevice("beta"));
  EXPECT_TRUE(callStreamsOn(pulse, true).empty());
  EXPECT_TRUE(callStreamsOn(pulse, false).empty());
  runTask(call.a.engine->closeMic(mic));
  connect();
  EXPECT_TRUE(bHears(true)) << "level " << heardAtB();
  EXPECT_TRUE(runUntil([&] { return callStreamsOn(pulse, false) == std::vector<std::string>{"beta"}; }, 5s));
}

TEST_F(CallSoundDevicesTest, TheMicrophoneAndSpeakerChosenInTheSettingsAreWhatTheCallUses) {
  async::VirtualClock clock;
  MemoryStore store;
  voice::AudioDevices devices(clock, store, voice::makeRealAudioDeviceBackend());
  calls::CallDevices callDevices(clock, &devices, *call.a.engine);
  calls::DeviceChoosingEngine choosing(*call.a.engine, callDevices);
  // The settings' lists, as the audio devices section shows them.
  std::function<void()> stopWatch = devices.watch();
  runTask(devices.refreshInputs());
  ASSERT_TRUE(runUntil([&] {
    const auto& outputs = devices.outputs();
    return std::any_of(outputs.begin(), outputs.end(), [](const auto& o) { return o.name == "pulse/beta"; });
  }, 10s));
  runTask(devices.chooseInput(voice::MicDevice{"tone", "Tone microphone"}));
  runTask(devices.chooseOutput(voice::OutputDevice{"pulse/beta", "Beta"}));

  call.a.through = &choosing;
  connect();
  EXPECT_TRUE(bHears(true)) << "level " << heardAtB();
  EXPECT_TRUE(runUntil([&] { return playedInto("beta", kToneB) > kHeard; }, 5s));
  EXPECT_EQ(callStreamsOn(pulse, false), std::vector<std::string>{"beta"});
  EXPECT_EQ(callStreamsOn(pulse, true), std::vector<std::string>{"tone"});
  runTask(call.a.peer->close());
  call.a.peer.reset();
  stopWatch();
  devices.dispose();
}

// The server's socket is moved aside while A's call starts, so that every opening fails as it does
// while the server restarts, and put back once A has sent a little of its silence (so its audio
// thread has tried to open both streams).
class CallSoundServerAwayTest : public CallSoundDevicesTest {
 protected:
  void connectWhileTheServerIsAway() {
    const std::string socket = pulse.address().substr(std::string("unix:").size());
    const std::string aside = socket + ".aside";
    ASSERT_EQ(std::rename(socket.c_str(), aside.c_str()), 0);
    connect();
    ASSERT_TRUE(runUntil([&] { return call.statsOfB(false).value("packets_in", 0.0) > 20; }, 5s));
    EXPECT_LT(heardAtB(), kSilent);
    ASSERT_EQ(std::rename(aside.c_str(), socket.c_str()), 0);
  }

  // Every client's connection to the server drops, as when the server restarts; its devices and the
  // test microphones' tones stay. A second socket carries the commands while the first is away.
  void dropEveryClient() {
    const std::string socket = pulse.address().substr(std::string("unix:").size());
    const std::string spare = "--server=unix:" + socket + ".spare";
    pulse.pactl({"load-module", "module-native-protocol-unix", "socket=" + socket + ".spare", "auth-anonymous=1"});
    // Lines "<index>\t<name>\t<arguments>\t...".
    std::istringstream modules(pulse.pactl({"list", "short", "modules"}));
    for (std::string line; std::getline(modules, line);) {
      if (line.find("\tsocket=" + socket + " ") != std::string::npos) {
        pulse.pactl({spare, "unload-module", line.substr(0, line.find('\t'))});
      }
    }
    pulse.pactl({spare, "load-module", "module-native-protocol-unix", "socket=" + socket, "auth-anonymous=1"});
  }

  // Once the server is back, A records from the tone microphone and plays B into the default sink.
  void expectSoundBothWays() {
    EXPECT_TRUE(bHears(true)) << "level " << heardAtB();
    EXPECT_TRUE(runUntil([&] { return playedInto("alpha", kToneB) > kHeard; }, 5s));
    EXPECT_EQ(callStreamsOn(pulse, true), std::vector<std::string>{"tone"});
    EXPECT_EQ(callStreamsOn(pulse, false), std::vector<std::string>{"alpha"});
  }
};

TEST_F(CallSoundServerAwayTest, ACallStartedWhileTheServerWasAwayGetsItsSoundBothWaysOnceItIsBack) {
  pulse.pactl({"set-default-source", "tone"});
  ::testing::internal::CaptureStderr();
  connectWhileTheServerIsAway();
  expectSoundBothWays();
  // However often it was tried meanwhile: one line for each stream's streak of failures.
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(streamsLogged(log, " stream not opened"), (std::vector<std::string>{"playback", "recording"})) << log;
}

// The server drops A's connection mid-call, and with it both of its streams. The tone microphone is
// silenced first, so that the tone B hears again can only come through a stream opened afterwards.
TEST_F(CallSoundServerAwayTest, StreamsTheServerDropsMidCallAreOpenedAgainAndCarrySoundBothWays) {
  pulse.pactl({"set-default-source", "tone"});
  connect();
  expectSoundBothWays();
  pulse.pactl({"unload-module", "module-sine"});
  ASSERT_TRUE(bHears(false)) << "level " << heardAtB();
  const std::vector<int64_t> recording = callStreamIndices(pulse, true);
  const std::vector<int64_t> playing = callStreamIndices(pulse, false);
  ASSERT_EQ(recording.size(), 1u);
  ASSERT_EQ(playing.size(), 1u);
  ::testing::internal::CaptureStderr();
  dropEveryClient();
  // Both streams went with the connection. The call may have opened new ones already: it tries again
  // 500 ms after a loss, and on a busy machine the drop's commands take longer than that.
  auto kept = [&](bool input, const std::vector<int64_t>& before) {
    const std::vector<int64_t> now = callStreamIndices(pulse, input);
    return std::find_first_of(now.begin(), now.end(), before.begin(), before.end()) != now.end();
  };
  EXPECT_FALSE(kept(true, recording));
  EXPECT_FALSE(kept(false, playing));
  pulse.pactl({"load-module", "module-sine", "sink=tone_feed", "frequency=" + std::to_string(kToneA)});
  expectSoundBothWays();
  // One line for each lost stream, naming no device.
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(streamsLogged(log, " stream lost"), (std::vector<std::string>{"playback", "recording"})) << log;
  for (const std::string& line : callLogLines(log)) {
    for (const char* device : {"tone", "alpha"}) EXPECT_EQ(line.find(device), std::string::npos) << line;
  }
}

// While A's call starts the server's socket takes connections and never answers, as a hung server
// does: A's audio thread goes on meanwhile, so its silent packets still reach B. Once the hung socket
// goes and the server's own is back, the openings tried again carry sound both ways.
TEST_F(CallSoundServerAwayTest, AServerThatNeverAnswersDoesNotHoldUpTheCallsAudioThread) {
  pulse.pactl({"set-default-source", "tone"});
  const std::string socket = pulse.address().substr(std::string("unix:").size());
  const std::string aside = socket + ".aside";
  ASSERT_EQ(std::rename(socket.c_str(), aside.c_str()), 0);
  const int hung = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket.size(), sizeof(address.sun_path));
  std::copy(socket.begin(), socket.end(), address.sun_path);
  ASSERT_EQ(::bind(hung, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(hung, 16), 0);
  connect();
  EXPECT_TRUE(runUntil([&] { return call.statsOfB(false).value("packets_in", 0.0) > 20; }, 5s))
      << "A's audio thread waits on the hung server";
  // Connections waiting on the hung socket are refused as it closes.
  ::close(hung);
  std::remove(socket.c_str());
  ASSERT_EQ(std::rename(aside.c_str(), socket.c_str()), 0);
  expectSoundBothWays();
}

// The server stops mid-call, as a busy or hung one does, while A's streams play and record. Muting
// and unmuting start and stop the stack's recording, which waits for its audio device: that must
// never wait on the server. The server goes on by itself after 20 s, so that a call held up by it
// comes back for the checks.
TEST_F(CallSoundServerAwayTest, MutingWhileTheServerHangsWaitsForNothingFromIt) {
  pulse.pactl({"set-default-source", "tone"});
  connect();
  expectSoundBothWays();
  pulse.pause();
  std::mutex mutex;
  std::condition_variable wake;
  bool muted = false;
  bool resumedAlone = false;
  std::thread hang([&] {
    std::unique_lock lock(mutex);
    resumedAlone = !wake.wait_for(lock, 20s, [&] { return muted; });
    pulse.resume();
  });
  // What A sent is gone from B's meter: A's streams hold nothing more from the server.
  EXPECT_TRUE(bHears(false)) << "level " << heardAtB();
  runTask(call.a.peer->setMuted(true));
  runTask(call.a.peer->setMuted(false));
  {
    std::lock_guard lock(mutex);
    muted = true;
  }
  wake.notify_one();
  hang.join();
  EXPECT_FALSE(resumedAlone) << "muting waited until the server went on";
  expectSoundBothWays();
}

TEST_F(CallSoundServerAwayTest, AChosenMicrophoneGoneMeanwhileGivesWayToTheDefaultOnceTheServerIsBack) {
  pulse.pactl({"set-default-source", "tone"});
  const int spare = pulse.loadMicrophone("spare", "Spare microphone");
  runTask(call.a.engine->setAudioInputDevice("spare"));
  pulse.unloadModule(spare);
  connectWhileTheServerIsAway();
  expectSoundBothWays();
}

// A's speaker plays into its own microphone (the microphone "room" hears the sink "room_feed"), as
// a laptop's speaker reaches its microphone. B plays bursts of a tone and listens for the same tone:
// what B hears is its own voice coming back from A. The level B hears once `settled` holds for it
// (or after 30 s) and `hold` more has passed (-1 when the call did not connect). The echo canceller
// learns the path in a few seconds of audio it gets to process; on a busy machine that takes longer.
double echoHeardAtB(bool processing, const std::function<bool(double)>& settled,
                    std::chrono::milliseconds hold = std::chrono::milliseconds(0)) {
  PulseServer pulse;
  pulse.loadMicrophone("room", "Room");
  pulse.pactl({"set-default-source", "room"});
  pulse.pactl({"set-default-sink", "room_feed"});
  TurnServer turn;
  TwoPeers call(turn);
  calls::media::RtcOptions a;
  a.audioProcessing = processing;
  call.a.engine = calls::loadCallEngine(a);
  calls::media::RtcOptions b;
  b.testAudio = true;
  b.toneHz = kToneB;
  b.listenHz = kToneB;
  b.toneBurstMs = 250;
  call.b.engine = calls::loadCallEngine(b);
  runTask(call.negotiate());
  if (!runUntil([&] { return call.a.connected() && call.b.connected(); }, 5s)) return -1;
  // B's meter averages the last second: it is read once two seconds of A's audio have come in. The
  // echo canceller learns the path within a few seconds.
  runUntil([&] { return call.statsOfB(false).value("packets_in", 0.0) > 100; }, 5s);
  runUntil([&] { return settled(call.b.engine->testAudioLevels().toneLevel); }, 30s);
  if (hold.count() > 0) runUntil([] { return false; }, hold);
  return call.b.engine->testAudioLevels().toneLevel;
}

TEST(CallEchoTest, TheFarEndHearsMuchLessOfItselfWithTheAudioProcessingOn) {
  // The meter averages the last second: the echo's full level is read a while after it first shows.
  const double without = echoHeardAtB(false, [](double level) { return level > kHeard; }, 2s);
  ASSERT_GT(without, kHeard) << "the echo path carries B's tone back";
  const double with = echoHeardAtB(true, [&](double level) { return level < without / 1000; });
  EXPECT_LT(with, without / 1000) << "without processing " << without;
}

}  // namespace
}  // namespace plimo::testing
