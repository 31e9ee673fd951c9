// The room calls with the real client module and another client of the room (our client in this
// process, with the stack's test audio device): each hears the other under the room's key, and under
// another key nothing is played and the key agreement is asked for the key again, once.

#include "plimo_room_crypto/bytes.h"
#include "tests/app/calls/media/sink_monitor.h"
#include "tests/app/room_media/client/room_peer.h"
#include "tests/app/room_media/join/room_calls_fixture.h"

namespace plimo::testing {
namespace {

struct OtherClient {
  const char* keyText;
  bool heard;
};

class RoomCallsWithAnotherClientTest : public RoomCallsMediaTest, public ::testing::WithParamInterface<OtherClient> {};

TEST_P(RoomCallsWithAnotherClientTest, HearsItUnderTheRoomsKeyOnly) {
  joinSending();
  if (HasFatalFailure()) return;
  const std::string roomName = media->participant(*calls->identity()).value("room", "");
  Peer other;
  other.identity = "p_00000000000000ee";
  other.toneHz = 660;
  other.listenHz = 440;
  other.keyHolders = {other.identity, *calls->identity()};
  // The room's key of epoch 3 is the one the fake key agreement made: 32 bytes of 0x21.
  const std::string roomKey = room_crypto::b64u(room_crypto::Bytes(32, 0x21));
  joinRoom(other, media->url(), roomName, 3, GetParam().keyText ? GetParam().keyText : roomKey, scope.context());
  if (GetParam().heard) {
    ASSERT_TRUE(waitReal([&] { return playedInto("alpha", 660) > 0.002; })) << playedInto("alpha", 660);
    // And the other client hears the room call's microphone.
    ASSERT_TRUE(waitReal([&] { return other.heard() > 0.002; })) << other.heard();
    EXPECT_EQ(keys->invalidKeyCalls, 0);
  } else {
    ASSERT_TRUE(waitReal([&] { return keys->invalidKeyCalls > 0; }));
    EXPECT_LT(playedInto("alpha", 660), 0.0005);
    EXPECT_EQ(keys->invalidKeyCalls, 1);
  }
  other.room->dispose();
}

INSTANTIATE_TEST_SUITE_P(Keys, RoomCallsWithAnotherClientTest,
                         ::testing::Values(OtherClient{nullptr, true}, OtherClient{"an-other-key-text_0123456789abcdefghij", false}));

}  // namespace
}  // namespace plimo::testing
