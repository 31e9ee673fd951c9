// The room calls with the real client module: nothing of it (nor libprotobuf) is mapped before the
// first join, only encrypted audio leaves once the key is in force, a lost websocket is a
// reconnection with the audio going on, and a server mute turns the microphone off. This executable
// links no protobuf of its own, so the maps show what the join brought in.

#include "tests/app/room_media/join/room_calls_fixture.h"

namespace plimo::testing {
namespace {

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

TEST_F(RoomCallsMediaTest, AMediaServerThatRefusesTheConnectionEndsTheJoinLost) {
  // Nothing listens on port 1 of this machine: the connection is refused at once.
  service.setRoomMediaUrl("ws://127.0.0.1:1");
  auto joined = start(completed(calls->startOrJoin(group)));
  ASSERT_TRUE(waitReal([&] { return joined->done && calls->phase() != RoomPhase::joining; }));
  EXPECT_EQ(calls->phase(), RoomPhase::lost);
  EXPECT_EQ(calls->code(), "connect");
  EXPECT_FALSE(calls->connected());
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
