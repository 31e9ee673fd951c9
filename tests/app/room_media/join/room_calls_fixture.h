#pragma once

// The room calls controller with its real media client (opened on the first join) against the
// service double, whose join answer points at the room media test server, and a private PulseAudio
// whose default microphone hears a steady 440 Hz tone. The key agreement is a fake the test drives.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "app/api/room_frames.h"
#include "app/calls/turn_tickets.h"
#include "app/rooms/room_calls.h"
#include "tests/app/api/endpoint_fixture.h"
#include "tests/app/rooms/fake_room_client.h"
#include "tests/support/pulse_server.h"
#include "tests/support/room_media_double.h"
#include "tests/support/turn_server.h"

namespace plimo::testing {

using rooms::RoomCalls;
using rooms::testing::FakeKeys;

inline bool mapped(const std::string& name) {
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
    pulse.pactl({"set-default-sink", "alpha"});
    media = std::make_unique<RoomMediaDouble>();
    media->control("settings", nlohmann::json{{"ice_servers", nlohmann::json::array({turn.iceServer()})}}.dump());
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
  TurnServer turn;
  rooms::testing::MemoryDeviceKeys deviceKeys;
  RoomFrames frames;
  calls::TurnTickets tickets;
  NoDevices devices;
  FakeKeys* keys = nullptr;
  int libraryFailures = 0;
  std::unique_ptr<RoomMediaDouble> media;
  std::unique_ptr<RoomCalls> calls;
};

}  // namespace plimo::testing
