// The room calls controller with its real media client: the client module is opened on the first
// join (and not before), the service double's join answer points at the room media test server,
// and the room's key, once in force, encrypts what the microphone of a private PulseAudio sends
// (a tone).
// This executable links no protobuf of its own, so the maps show what the join brought in.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/api/room_frames.h"
#include "app/calls/turn_tickets.h"
#include "app/rooms/room_calls.h"
#include "tests/app/api/endpoint_fixture.h"
#include "tests/app/rooms/fake_room_client.h"
#include "tests/support/pulse_server.h"
#include "tests/support/room_media_double.h"

namespace plimo::testing {
namespace {

using rooms::RoomCalls;
using rooms::testing::FakeKeys;

bool mapped(const std::string& name) {
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find(name) != std::string::npos;
}

struct NoDevices final : rooms::RoomDevices {
  async::Task<void> reapply() override { co_return; }
  std::function<void()> follow() override {
    return [] {};
  }
};

class RoomCallsMediaTest : public DemoTest {
 protected:
  RoomCallsMediaTest()
      : frames(clock),
        tickets([]() -> async::Task<TurnTicket> { co_return TurnTicket{}; }, clock) {}

  void SetUp() override {
    if (RoomMediaDouble::binary().empty()) GTEST_SKIP() << "the room media test server was not built (no Go)";
    // A microphone that hears a steady tone: with DTX, silence would send a few packets a second.
    pulse.loadMicrophone("room_mic", "Room microphone");
    pulse.pactl({"load-module", "module-sine", "sink=room_mic_feed", "frequency=440"});
    pulse.pactl({"set-default-source", "room_mic"});
    media = std::make_unique<RoomMediaDouble>();
    service.setRoomMediaUrl(media->url());
    RoomCalls::Deps deps;
    deps.api = api.get();
    deps.clock = &clock;
    deps.deviceId = "device-0001";
    deps.deviceKeys = &deviceKeys;
    deps.rooms = &frames;
    deps.devices = &devices;
    deps.endCall = []() -> async::Task<void> { co_return; };
    deps.isBlocked = [](int64_t) { return false; };
    deps.onLibraryFailed = [this] { ++libraryFailures; };
    deps.otherCallBusy = [] { return false; };
    deps.stopVoiceChat = [] {};
    deps.tickets = &tickets;
    // The media client is the real one (loadRoomMediaClient); only the key agreement is a fake.
    deps.makeKeys = [this](const RoomCalls::KeyParams& params) {
      auto made = std::make_unique<FakeKeys>();
      made->own = params.identity;
      keys = made.get();
      return made;
    };
    calls = std::make_unique<RoomCalls>(std::move(deps));
  }
  void TearDown() override {
    if (calls) {
      calls->dispose();
      calls.reset();
    }
    DemoTest::TearDown();
  }

  // Joined with the key of epoch 3 in force and the microphone sending.
  void joinSending() {
    auto joined = start(completed(calls->startOrJoin(group)));
    ASSERT_TRUE(waitReal([&] { return joined->done && calls->connected(); }));
    keys->addKey(3, 0x21);
    keys->switchTo(3);
    ASSERT_TRUE(waitReal([&] { return packets() > 100; })) << media->participants().dump();
  }
  int packets() {
    nlohmann::json track = ownTrack();
    return track.is_object() ? track.value("packets", 0) : 0;
  }

  // The test server's first track of the participant; null while it has none.
  nlohmann::json ownTrack() {
    if (!calls->identity()) return nullptr;
    nlohmann::json entry = media->participant(*calls->identity());
    if (!entry.is_object() || !entry.contains("tracks") || entry["tracks"].empty()) return nullptr;
    return entry["tracks"][0];
  }

  PulseServer pulse;
  rooms::testing::MemoryDeviceKeys deviceKeys;
  RoomFrames frames;
  calls::TurnTickets tickets;
  NoDevices devices;
  FakeKeys* keys = nullptr;
  int libraryFailures = 0;
  std::unique_ptr<RoomMediaDouble> media;
  std::unique_ptr<RoomCalls> calls;
};

TEST_F(RoomCallsMediaTest, AJoinLoadsTheClientAndSendsOnlyEncryptedAudioOnceTheKeyIsInForce) {
  // Nothing of the client before the first join.
  EXPECT_FALSE(mapped("libplimo_room_client.so"));
  EXPECT_FALSE(mapped("libprotobuf"));
  EXPECT_FALSE(mapped("libplimo_call_webrtc.so"));

  auto joined = start(completed(calls->startOrJoin(group)));
  ASSERT_TRUE(waitReal([&] { return joined->done && calls->connected(); })) << "phase " << static_cast<int>(calls->phase());
  EXPECT_TRUE(mapped("libplimo_room_client.so"));
  EXPECT_EQ(libraryFailures, 0);
  ASSERT_TRUE(keys);
  nlohmann::json held = media->participant(*calls->identity());
  ASSERT_TRUE(held.is_object());
  // No key yet: the microphone is not published.
  EXPECT_TRUE(held["tracks"].empty()) << held.dump();

  keys->addKey(3, 0x21);
  keys->switchTo(3);
  ASSERT_TRUE(waitReal([&] {
    nlohmann::json track = ownTrack();
    return track.is_object() && track.value("packets", 0) > 100;
  })) << media->participants().dump();
  nlohmann::json track = ownTrack();
  EXPECT_EQ(track.value("encryption", ""), "GCM");
  EXPECT_EQ(track.value("trailered", -1), track.value("packets", 0));
  EXPECT_EQ(track.value("key_index", -1), 3);

  auto left = start(completed(calls->leave()));
  ASSERT_TRUE(waitReal([&] { return left->done; }));
  ASSERT_TRUE(waitReal([&] { return media->participant(*calls->identity()).is_null(); }));
}

TEST_F(RoomCallsMediaTest, ALostWebsocketIsAReconnectionAndTheAudioGoesOn) {
  joinSending();
  if (HasFatalFailure()) return;
  media->control("drop?identity=" + *calls->identity());
  ASSERT_TRUE(waitReal([&] { return calls->reconnects() == 1 && calls->connected(); }))
      << "phase " << static_cast<int>(calls->phase());
  const int before = packets();
  ASSERT_TRUE(waitReal([&] { return packets() > before + 100; }));
  EXPECT_TRUE(calls->micOn());
}

TEST_F(RoomCallsMediaTest, AServerMuteTurnsTheMicrophoneOff) {
  joinSending();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(calls->micOn());
  media->control("mute?muted=1&identity=" + *calls->identity());
  ASSERT_TRUE(waitReal([&] { return !calls->micOn(); }));
}

}  // namespace
}  // namespace plimo::testing
