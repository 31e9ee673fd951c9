// The room transport through a private PulseAudio, as the application plays and records: A records
// from a chosen test microphone that hears a steady 440 Hz tone (the default one hears 1000 Hz), B
// plays into a chosen sink (the default is another), and what B plays is read from the sinks'
// monitors. Microphone processing is off: it would pull the tone down.

#include <gtest/gtest.h>

#include <string>

#include "tests/app/calls/media/sink_monitor.h"
#include "tests/app/calls/room_media/room_pair.h"
#include "tests/support/loop_until.h"
#include "tests/support/pulse_server.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kTone = 440;
constexpr int kLowHz = 1000;
constexpr double kHeard = 0.002;
constexpr double kSilent = 0.0002;
const std::string kKeyText = "Zt4-hW8q_Lm2Xc6Vb0Nj3Kp7Rs9Df1Gy5Ha8Ue2Io";
const std::string kOtherKeyText = "Zt4-hW8q_Lm2Xc6Vb0Nj3Kp7Rs9Df1Gy5Ha8Ue2Ip";

class RoomSoundTest : public ::testing::Test {
 protected:
  RoomSoundTest() {
    microphone("low", "Low microphone", kLowHz);
    microphone("tone", "Tone microphone", kTone);
    pulse.pactl({"set-default-source", "low"});
    pulse.pactl({"set-default-sink", "alpha"});
  }

  void microphone(const std::string& name, const std::string& label, int hz) {
    pulse.loadMicrophone(name, label);
    pulse.pactl({"load-module", "module-sine", "sink=" + name + "_feed", "frequency=" + std::to_string(hz)});
  }

  void make() {
    room_media::RoomTransportOptions options = room.options();
    options.echoCancellation = false;
    options.noiseSuppression = false;
    options.autoGainControl = false;
    room.make(room.a, true, options);
    room.make(room.b, true, options);
    runTask(doneOf([&](room_media::Done done) { room.a.transport->setAudioDevice(true, "tone", std::move(done)); }));
    runTask(doneOf([&](room_media::Done done) { room.b.transport->setAudioDevice(false, "beta", std::move(done)); }));
  }

  // First: the sound server outlives the transports that use it.
  PulseServer pulse;
  RoomPair room;
};

TEST_F(RoomSoundTest, BPlaysAsChosenMicrophoneOnItsChosenSinkUnderTheSameKey) {
  make();
  room.setKey(room.a, "alice", 0, kKeyText);
  room.setKey(room.b, "alice", 0, kKeyText);
  room.connect();
  ASSERT_TRUE(runUntil([&] { return playedInto("beta", kTone) > kHeard; }, 5s)) << playedInto("beta", kTone);
  EXPECT_LT(playedInto("beta", kLowHz), kSilent);
  EXPECT_LT(playedInto("alpha", kTone), kSilent);
  EXPECT_EQ(room.b.counts().failed, 0);
  // The devices the transports list are the server's.
  std::vector<room_media::AudioDevice> devices;
  runTask(doneOf([&](room_media::Done done) {
    room.b.transport->audioDevices([&, done](std::vector<room_media::AudioDevice> list, std::string error) {
      devices = std::move(list);
      done(error);
    });
  }));
  EXPECT_TRUE(std::any_of(devices.begin(), devices.end(), [](const auto& d) { return d.id == "beta"; }));
}

TEST_F(RoomSoundTest, WithAWrongKeyNothingReachesTheSink) {
  make();
  room.setKey(room.a, "alice", 0, kKeyText);
  room.setKey(room.b, "alice", 0, kOtherKeyText);
  room.connect();
  ASSERT_TRUE(runUntil([&] { return room.b.counts().failed > 100; }, 5s));
  EXPECT_LT(playedInto("beta", kTone), kSilent);
  EXPECT_EQ(room.b.counts().decrypted, 0);
}

}  // namespace
}  // namespace plimo::testing
