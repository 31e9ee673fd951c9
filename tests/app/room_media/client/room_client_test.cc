// The room media client (signalling, model and the call media module's transport together) against
// the room media test server and a private coturn relay on 127.0.0.1. Each client has the stack's
// test audio device recording its own tone and measuring one frequency in what it plays, so a
// three-party room shows who hears whom. Keys are the same text under every identity, as a room's
// key agreement hands them out.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/async/task.h"
#include "app/room_media/native_media_room.h"
#include "tests/app/room_media/client/room_peer.h"
#include "tests/app/calls/media/sink_monitor.h"
#include "tests/support/loop_until.h"
#include "tests/support/pulse_server.h"
#include "tests/support/room_media_double.h"
#include "tests/support/turn_server.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;
using rooms::EncryptionState;

const std::string kNextKeyText = "Zx1c2V3b4N5m6A7s8D9f0GhJkLqWeRtYuIoPaSdFgH";
const std::string kRoom = "room-one";
constexpr double kHeard = 0.002;
constexpr double kSilent = 0.0005;
// A tone heard in a three-party room measures about 0.06; what the other two tones leave at a
// client's own frequency about 0.001.
constexpr double kHeardInThree = 0.02;
constexpr double kOwnAtMost = 0.006;

class RoomClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (RoomMediaDouble::binary().empty()) GTEST_SKIP() << "the room media test server was not built (no Go)";
    server = std::make_unique<RoomMediaDouble>();
    server->control("settings", nlohmann::json{{"ice_servers", nlohmann::json::array({turn.iceServer()})}}.dump());
  }
  void TearDown() override {
    for (auto& peer : peers) {
      if (peer->room) peer->room->dispose();
    }
  }

  Peer& add(const std::string& identity, int toneHz, int listenHz) {
    auto peer = std::make_unique<Peer>();
    peer->identity = identity;
    peer->toneHz = toneHz;
    peer->listenHz = listenHz;
    peers.push_back(std::move(peer));
    return *peers.back();
  }

  void join(Peer& peer, int index = 1, const std::string& keyText = kKeyText) {
    joinRoom(peer, server->url(), kRoom, index, keyText);
  }

  // Alice (440 Hz) and bob (660 Hz) in the room, each hearing the other.
  void hearingPair() {
    Peer& alice = add("alice", 440, 660);
    Peer& bob = add("bob", 660, 440);
    join(alice);
    join(bob);
    EXPECT_TRUE(runUntil([&] { return bob.heard() > kHeard && alice.heard() > kHeard; }, 20s))
        << "levels " << alice.heard() << " " << bob.heard();
  }

  // The server's track of `identity` (its first).
  nlohmann::json trackOf(const std::string& identity) {
    nlohmann::json entry = server->participant(identity);
    if (!entry.is_object() || !entry.contains("tracks") || entry["tracks"].empty()) return nullptr;
    return entry["tracks"].begin()->is_object() ? *entry["tracks"].begin() : nullptr;
  }

  TurnServer turn;
  std::unique_ptr<RoomMediaDouble> server;
  std::vector<std::unique_ptr<Peer>> peers;
};

// Who listens to whom: with `shift` 0 each client measures its own tone, else the tone of the client
// `shift` places after it. Together the cases cover every pair.
struct Listening {
  int shift;
  bool heard;
};

class ThreeClientsTest : public RoomClientTest, public ::testing::WithParamInterface<Listening> {};

TEST_P(ThreeClientsTest, EachHearsTheOtherTwoAndNeverItself) {
  const std::vector<std::string> names{"alice", "bob", "carol"};
  const std::vector<int> tones{440, 660, 880};
  const int shift = GetParam().shift;
  std::vector<Peer*> room;
  for (int i = 0; i < 3; ++i) room.push_back(&add(names[i], tones[i], tones[(i + shift) % 3]));
  for (Peer* peer : room) join(*peer);
  // Every client receives and decrypts both others.
  ASSERT_TRUE(runUntil([&] {
    return std::all_of(room.begin(), room.end(), [](Peer* p) { return p->subscribed.size() == 2 && p->counts().decrypted > 300; });
  }, 20s));
  if (GetParam().heard) {
    for (Peer* peer : room) {
      ASSERT_TRUE(runUntil([&] { return peer->heard() > kHeardInThree; }, 10s))
          << peer->identity << " level " << peer->heard();
    }
  } else {
    for (Peer* peer : room) EXPECT_LT(peer->heard(), kOwnAtMost) << peer->identity << " heard itself";
  }
  for (Peer* peer : room) {
    for (auto& publication : peer->subscribed) EXPECT_NE(publication->participantIdentity(), peer->identity);
    EXPECT_EQ(peer->counts().failed, 0) << peer->identity;
    EXPECT_EQ(peer->counts().refusedClear, 0) << peer->identity;
  }
  // What the server forwarded: announced as GCM, and every payload with the frame trailer.
  for (const std::string& name : names) {
    nlohmann::json track = trackOf(name);
    ASSERT_TRUE(track.is_object()) << name;
    EXPECT_EQ(track.value("encryption", ""), "GCM") << track.dump();
    EXPECT_TRUE(track.value("disable_red", false)) << track.dump();
    EXPECT_GT(track.value("packets", 0), 0) << track.dump();
    EXPECT_EQ(track.value("trailered", -1), track.value("packets", 0)) << track.dump();
  }
}

INSTANTIATE_TEST_SUITE_P(Pairs, ThreeClientsTest,
                         ::testing::Values(Listening{0, false}, Listening{1, true}, Listening{2, true}));

// The same room on a private sound server: each client records its own tone from a microphone of
// its own and plays into a sink of its own, read from the sink's monitor.
TEST_F(RoomClientTest, OnTheSoundServerEachSinkCarriesTheOtherTwoTonesAndNeverItsOwn) {
  PulseServer pulse({{"sink_alice", "Alice"}, {"sink_bob", "Bob"}, {"sink_carol", "Carol"}});
  const std::vector<std::string> names{"alice", "bob", "carol"};
  const std::vector<int> tones{440, 660, 880};
  std::vector<Peer*> room;
  for (int i = 0; i < 3; ++i) {
    pulse.loadMicrophone("mic_" + names[i], names[i]);
    pulse.pactl({"load-module", "module-sine", "sink=mic_" + names[i] + "_feed", "frequency=" + std::to_string(tones[i])});
    Peer& peer = add(names[i], tones[i], tones[i]);
    peer.microphone = "mic_" + names[i];
    peer.speaker = "sink_" + names[i];
    room.push_back(&peer);
  }
  for (Peer* peer : room) join(*peer);
  ASSERT_TRUE(runUntil([&] {
    return std::all_of(room.begin(), room.end(), [](Peer* p) { return p->subscribed.size() == 2 && p->counts().decrypted > 300; });
  }, 20s));
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      const std::string sink = "sink_" + names[i];
      if (i == j) {
        EXPECT_LT(playedInto(sink, tones[j]), kSilent) << names[i] << " hears itself";
      } else {
        ASSERT_TRUE(runUntil([&] { return playedInto(sink, tones[j]) > kHeard; }, 10s))
            << names[i] << " does not hear " << names[j] << ": " << playedInto(sink, tones[j]);
      }
    }
  }
  for (Peer* peer : room) peer->room->dispose();
}

TEST_F(RoomClientTest, SpeakersAreNamedByIdentityAndAServerMuteEndsOne) {
  hearingPair();
  if (HasFailure()) return;
  Peer& alice = *peers[0];
  Peer& bob = *peers[1];
  // The tones are loud: the server hears both speak in the audio level of their packets.
  ASSERT_TRUE(runUntil([&] {
    return std::find(alice.speakers.begin(), alice.speakers.end(), "bob") != alice.speakers.end() &&
           std::find(bob.speakers.begin(), bob.speakers.end(), "alice") != bob.speakers.end();
  }, 10s));
  server->control("mute?identity=bob&muted=1");
  ASSERT_TRUE(runUntil([&] {
    return std::find(alice.speakers.begin(), alice.speakers.end(), "bob") == alice.speakers.end();
  }, 10s));
}

TEST_F(RoomClientTest, ALateJoinerHearsTheOthers) {
  hearingPair();
  if (HasFailure()) return;
  Peer& alice = *peers[0];
  Peer& bob = *peers[1];
  Peer& carol = add("carol", 880, 440);
  join(carol);
  ASSERT_TRUE(runUntil([&] { return carol.heard() > kHeard; }, 20s)) << "level " << carol.heard();
  EXPECT_EQ(carol.counts().failed, 0);
  ASSERT_TRUE(runUntil([&] { return alice.subscribed.size() == 2 && bob.subscribed.size() == 2; }, 20s));
}

TEST_F(RoomClientTest, AKeySwitchMovesTheOutgoingIndexAndDecryptionGoesOn) {
  hearingPair();
  if (HasFailure()) return;
  Peer& alice = *peers[0];
  Peer& bob = *peers[1];
  // Epoch 18: index 18 & 15. Everyone gets the key first, then both switch.
  const int index = 18 & 15;
  for (Peer* peer : {&alice, &bob}) {
    for (const char* who : {"alice", "bob"}) runTask(peer->keys->setKey(who, index, kNextKeyText));
  }
  for (Peer* peer : {&alice, &bob}) runTask(peer->room->setKeyIndex(index));
  ASSERT_TRUE(runUntil([&] {
    nlohmann::json track = trackOf("alice");
    return track.is_object() && track.value("key_index", -1) == index;
  }, 10s)) << trackOf("alice").dump();
  const int64_t before = bob.counts().decrypted;
  ASSERT_TRUE(runUntil([&] { return bob.counts().decrypted > before + 200; }, 10s));
  EXPECT_EQ(bob.counts().failed, 0);
  EXPECT_EQ(alice.counts().failed, 0);
  EXPECT_GT(bob.heard(), kHeard);
}

TEST_F(RoomClientTest, NothingLeavesBeforeTheKeyIsThere) {
  Peer& alice = add("alice", 440, 660);
  Peer& bob = add("bob", 660, 440);
  alice.withKeys = true;
  join(bob);
  // Alice's own key is not set at the index she sends with.
  join(alice, 1, kKeyText);
  runTask(alice.room->setKeyIndex(5));
  ASSERT_TRUE(runUntil([&] { return alice.counts().heldBack > 100; }, 20s));
  const int64_t sentBefore = alice.counts().encrypted;
  ASSERT_TRUE(runUntil([&] { return alice.counts().heldBack > 200; }, 20s));
  EXPECT_EQ(alice.counts().encrypted, sentBefore);
  EXPECT_LT(bob.heard(), kSilent);
  runTask(alice.keys->setKey("alice", 5, kKeyText));
  runTask(bob.keys->setKey("alice", 5, kKeyText));
  ASSERT_TRUE(runUntil([&] { return bob.heard() > kHeard; }, 20s));
}

TEST_F(RoomClientTest, AWrongKeyIsReportedAndNotPlayed) {
  Peer& alice = add("alice", 440, 660);
  Peer& bob = add("bob", 660, 440);
  join(alice, 1, kKeyText);
  join(bob, 1, kNextKeyText);
  ASSERT_TRUE(runUntil([&] { return bob.counts().failed > 100; }, 20s));
  EXPECT_EQ(bob.states["alice"], EncryptionState::decryptionFailed);
  EXPECT_LT(bob.heard(), kSilent);
}

// Frames the server puts into an encrypted track: the clients' own clear marker, or the trailer the
// server announced in its join answer. Neither is ever played.
struct Injected {
  const char* query;
  EncryptionState state;
  int64_t room_media::FrameCounts::*counter;
};

class InjectedFramesTest : public RoomClientTest, public ::testing::WithParamInterface<Injected> {};

TEST_P(InjectedFramesTest, AreNeverPlayedAndTheRoomStaysUp) {
  hearingPair();
  if (HasFailure()) return;
  Peer& bob = *peers[1];
  server->control(std::string("inject?identity=alice&count=3000&") + GetParam().query);
  ASSERT_TRUE(runUntil([&] { return bob.counts().*GetParam().counter > 100; }, 20s));
  EXPECT_EQ(bob.states["alice"], GetParam().state);
  ASSERT_TRUE(runUntil([&] { return bob.heard() < kSilent; }, 10s)) << "level " << bob.heard();
  EXPECT_TRUE(bob.disconnected.empty());
  EXPECT_TRUE(bob.room->hasLocalParticipant());
}

INSTANTIATE_TEST_SUITE_P(
    Frames, InjectedFramesTest,
    ::testing::Values(
        // An Opus frame followed by "LK-ROCKS".
        Injected{"hex=f8fffe4c4b2d524f434b53", EncryptionState::other, &room_media::FrameCounts::refusedClear},
        Injected{"sif=1", EncryptionState::decryptionFailed, &room_media::FrameCounts::failed}));

TEST_F(RoomClientTest, AClearTrackIsAnnouncedAsSuch) {
  Peer& alice = add("alice", 440, 660);
  alice.withKeys = false;
  Peer& bob = add("bob", 660, 440);
  bob.subscribeAll = false;
  join(bob);
  join(alice);
  ASSERT_TRUE(runUntil([&] {
    for (auto& participant : bob.room->remoteParticipants()) {
      for (auto& publication : participant->publications()) {
        if (publication->encryption() == rooms::FrameEncryption::none) return true;
      }
    }
    return false;
  }, 20s));
  nlohmann::json track = trackOf("alice");
  EXPECT_EQ(track.value("encryption", ""), "NONE") << track.dump();
}

TEST_F(RoomClientTest, ServerMuteReachesTheLocalPublicationAndSilencesIt) {
  hearingPair();
  if (HasFailure()) return;
  Peer& alice = *peers[0];
  Peer& bob = *peers[1];
  server->control("mute?identity=alice&muted=1");
  ASSERT_TRUE(runUntil([&] { return !alice.mutedLocal.empty(); }, 10s));
  EXPECT_EQ(alice.mutedLocal.front()->source(), rooms::TrackSource::microphone);
  ASSERT_TRUE(runUntil([&] { return bob.heard() < kSilent; }, 10s)) << "level " << bob.heard();
}

TEST_F(RoomClientTest, SilencingOneParticipantIsForThisDeviceOnly) {
  Peer& alice = add("alice", 440, 660);
  Peer& bob = add("bob", 660, 440);
  Peer& carol = add("carol", 880, 440);
  join(alice);
  join(bob);
  join(carol);
  ASSERT_TRUE(runUntil([&] { return bob.heard() > kHeard && carol.heard() > kHeard; }, 20s));
  std::shared_ptr<rooms::MediaPublication> aliceAtBob;
  for (auto& publication : bob.subscribed) {
    if (publication->participantIdentity() == "alice") aliceAtBob = publication;
  }
  ASSERT_TRUE(aliceAtBob);
  runTask(aliceAtBob->setEnabled(false));
  ASSERT_TRUE(runUntil([&] { return bob.heard() < kSilent; }, 10s)) << "level " << bob.heard();
  EXPECT_GT(carol.heard(), kHeard);
  runTask(aliceAtBob->setEnabled(true));
  ASSERT_TRUE(runUntil([&] { return bob.heard() > kHeard; }, 10s));
}

TEST_F(RoomClientTest, ADroppedWebsocketResumesAndAudioGoesOn) {
  hearingPair();
  if (HasFailure()) return;
  Peer& alice = *peers[0];
  Peer& bob = *peers[1];
  // Relay servers the room hands over while connected (a refreshed ticket) are the ones a resume uses,
  // before the media server's own.
  rooms::ConnectOptions options = alice.room->connectOptions();
  const rooms::MediaIceServer fresh{{"turn:127.0.0.1:9?transport=udp"}, "fresh", "ticket"};
  options.iceServers = {fresh};
  alice.room->setConnectOptions(options);
  server->control("drop?identity=alice");
  ASSERT_TRUE(runUntil([&] { return alice.has("reconnected"); }, 20s));
  EXPECT_TRUE(alice.has("reconnecting"));
  const rooms::MediaIceServer relay{{turn.url()}, turn.user(), turn.password()};
  EXPECT_EQ(alice.room->appliedIceServers(), (std::vector<rooms::MediaIceServer>{fresh, relay}));
  const int64_t before = bob.counts().decrypted;
  ASSERT_TRUE(runUntil([&] { return bob.counts().decrypted > before + 200; }, 20s));
  EXPECT_GT(bob.heard(), kHeard);
}

TEST_F(RoomClientTest, AnOfferLostWithTheWebsocketIsMadeAgainAfterTheResume) {
  // Pongs that stop for two seconds end the websocket; the client resumes.
  server->control("settings", R"({"ping_interval":1,"ping_timeout":2})");
  Peer& bob = add("bob", 660, 440);
  join(bob);
  Peer& alice = add("alice", 440, 660);
  alice.micOnJoin = false;
  join(alice);
  // Nothing reaches alice any more: the answer to the offer her microphone makes is lost.
  server->control("stall?identity=alice");
  runTask(alice.room->setMicrophoneEnabled(true));
  ASSERT_TRUE(runUntil([&] { return alice.has("reconnected"); }, 20s));
  ASSERT_TRUE(runUntil([&] { return bob.heard() > kHeard; }, 20s)) << "level " << bob.heard();
}

struct Ending {
  const char* route;
  const char* reason;
};

class RoomEndingTest : public RoomClientTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(RoomEndingTest, TheServerEndingTheSessionGivesItsReason) {
  Peer& alice = add("alice", 440, 660);
  join(alice);
  if (std::string(GetParam().route) == "duplicate") {
    Peer& again = add("alice", 440, 660);
    join(again);
  } else {
    server->control(std::string(GetParam().route) + "?identity=alice");
  }
  ASSERT_TRUE(runUntil([&] { return !alice.disconnected.empty(); }, 10s));
  EXPECT_EQ(alice.disconnected, GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(Reasons, RoomEndingTest,
                         ::testing::Values(Ending{"remove", "participantRemoved"}, Ending{"duplicate", "duplicateIdentity"},
                                           Ending{"delete_room", "roomDeleted"}));

TEST_F(RoomClientTest, LeaveClosesBothConnectionsAndTheWebsocket) {
  hearingPair();
  if (HasFailure()) return;
  Peer& alice = *peers[0];
  Peer& bob = *peers[1];
  runTask(alice.room->disconnect());
  ASSERT_TRUE(runUntil([&] { return server->participant("alice").is_null(); }, 10s));
  ASSERT_TRUE(runUntil([&] { return bob.has("left alice"); }, 10s));
  EXPECT_EQ(alice.room->signal(), nullptr);
}

}  // namespace
}  // namespace plimo::testing
