// The room transport of the call media module on the real WebRTC stack (room_pair.h), each side with
// the stack's test audio device and its own frame keys.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/room_media/room_transport.h"
#include "tests/app/calls/room_media/room_pair.h"
#include "tests/support/loop_until.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;
using room_media::IceCandidate;
using room_media::PeerRole;
using room_media::RemoteAudio;
using rooms::EncryptionState;

// Recorded by one side and listened for by the other: make passes this single value as both toneHz
// and listenHz, so the measured frequency is the one being sent.
constexpr int kTone = 440;
const std::string kKeyText = "q7Jm0Zr-c2_wXy8LpN4vB6tKd1sHfG3aE9uR5oIiTQ";
// Differs from kKeyText in its last character only, so a wrong-key test turns on the key's content
// and not on its length.
const std::string kOtherKeyText = "q7Jm0Zr-c2_wXy8LpN4vB6tKd1sHfG3aE9uR5oIiTR";

// Looks for the library's file name in this process's own Linux memory map, which lists a shared
// object from the moment it is loaded.
bool moduleMapped() {
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find("libplimo_call_webrtc.so") != std::string::npos;
}

// The test audio device on both sides: A records a 440 Hz tone, B measures 440 Hz in what it plays.
class RoomTransportTest : public ::testing::Test {
 protected:
  // Starts from the pair's own options and replaces only the audio part, so network settings stay
  // as RoomPair gives them. With withKeys false the side sends plain Opus.
  void make(RoomSide& side, bool withKeys) {
    room_media::RoomTransportOptions options = room.options();
    options.testAudio = true;
    options.toneHz = kTone;
    options.listenHz = kTone;
    room.make(side, withKeys, options);
  }
  // The identity names the participant whose frames the key covers, not the side that stores it: B
  // keeps A's key under alice too.
  void setKey(RoomSide& side, const std::string& identity, int index, const std::string& text) {
    room.setKey(side, identity, index, text);
  }
  void connect() { room.connect(); }
  // Both sides with alice's key at index 0, connected, and B hearing A's tone.
  void connectHearing() {
    make(a, true);
    make(b, true);
    // Both keys are in place before connecting, so neither side starts out short of a key; the
    // tests of late keys cover the other orders.
    setKey(a, "alice", 0, kKeyText);
    setKey(b, "alice", 0, kKeyText);
    connect();
    // A fatal assertion leaves only the function it stands in, so the helper has to look for one
    // here, and each caller looks again after connectHearing returns.
    if (HasFatalFailure()) return;
    // Above 0.002 counts as hearing the tone and below 0.0001 as silence. The factor of 20 between
    // them keeps a level in transition from passing for either.
    ASSERT_TRUE(runUntil([&] { return b.heard() > 0.002; }, 5s)) << "level " << b.heard();
  }

  RoomPair room;
  // These references point into room, so room has to be declared, and with that constructed,
  // before them.
  RoomSide& a = room.a;
  RoomSide& b = room.b;
};

TEST(RoomModuleTest, TheModuleIsMappedOnlyAtTheFirstRoomUse) {
  // Needs a process in which nothing has used a room yet, which is why this test stands ahead of
  // those that load the module.
  EXPECT_FALSE(moduleMapped());
  std::shared_ptr<room_media::FrameKeyStore> keys = room_media::loadFrameKeyStore({});
  EXPECT_TRUE(keys);
  EXPECT_TRUE(moduleMapped());
}

TEST(RoomModuleTest, AKeyIndexOutsideTheRingIsRefused) {
  room_media::ModuleFrameKeyProvider provider(room_media::loadFrameKeyStore({}));
  // Indexes run from 0 to 15: 16 and -1 are the nearest values outside, and 15 below is the last
  // one accepted.
  EXPECT_THROW(runTask(provider.setKey("alice", 16, kKeyText)), std::runtime_error);
  EXPECT_THROW(runTask(provider.setKey("alice", -1, kKeyText)), std::runtime_error);
  runTask(provider.setKey("alice", 15, kKeyText));
  provider.dispose();
  // Index 0 is within the ring, so this throw comes from the disposal alone.
  EXPECT_THROW(runTask(provider.setKey("alice", 0, kKeyText)), std::runtime_error);
}

TEST_F(RoomTransportTest, BHearsAsToneUnderTheSameKey) {
  connectHearing();
  if (HasFatalFailure()) return;
  // The tone alone would not show that it travelled encrypted. The counts do: A encrypted frames,
  // B decrypted some, and none failed or arrived in the clear.
  EXPECT_GT(a.counts().encrypted, 0);
  EXPECT_GT(b.counts().decrypted, 0);
  EXPECT_EQ(b.counts().failed, 0);
  EXPECT_EQ(b.counts().refusedClear, 0);
  ASSERT_FALSE(b.states.empty());
  // The first state reported is already ok, so no missing key or failed frame was announced before
  // it.
  EXPECT_EQ(b.states.front(), std::make_pair(std::string("alice"), EncryptionState::ok));
  // The received track carries the publisher's track and stream ids, which the signalling maps.
  EXPECT_EQ(b.remotes.front().trackId, a.transport->microphoneTrackId());
  EXPECT_EQ(b.remotes.front().streamId, a.transport->microphoneTrackId());
}

TEST_F(RoomTransportTest, EachConnectionReportsItsRtpStatistics) {
  connectHearing();
  if (HasFatalFailure()) return;
  // Makes the callback-style stats call synchronous. The list is stored before done ends the wait,
  // and the locals captured by reference stay alive because runTask returns only afterwards.
  auto reportsOf = [](room_media::RoomTransport& transport, PeerRole role) {
    std::vector<Json> reports;
    runTask(doneOf([&](room_media::Done done) {
      transport.stats(role, [&reports, done](std::vector<Json> list, std::string error) {
        reports = std::move(list);
        done(error);
      });
    }));
    return reports;
  };
  // Sums one field over the reports of one type. Reports without the field are passed over, so a
  // missing report type gives 0 and fails the checks below.
  auto count = [](const std::vector<Json>& reports, const char* type, const char* field) {
    double total = 0;
    for (const Json& r : reports) {
      if (r.value("type", "") == type && r.contains(field)) total += r[field].get<double>();
    }
    return total;
  };
  // Audio leaves A on its publisher connection and reaches B on its subscriber connection, so each
  // side is asked for a different role.
  EXPECT_GT(count(reportsOf(*a.transport, PeerRole::publisher), "outbound-rtp", "packetsSent"), 0);
  EXPECT_GT(count(reportsOf(*b.transport, PeerRole::subscriber), "inbound-rtp", "packetsReceived"), 0);
}

TEST_F(RoomTransportTest, AnUnpublishedMicrophoneSendsNothingMore) {
  connectHearing();
  if (HasFatalFailure()) return;
  a.transport->unpublishMicrophone();
  EXPECT_EQ(a.transport->microphoneTrackId(), "");
  ASSERT_TRUE(runUntil([&] { return b.heard() < 0.0001; }, 5s)) << "level " << b.heard();
  // Sampled once B has gone quiet, so frames still under way at the unpublishing are not counted
  // against it; the number must then stand still for 300 ms.
  const int64_t sent = a.counts().encrypted;
  runFor(300ms);
  EXPECT_EQ(a.counts().encrypted, sent);
}

TEST_F(RoomTransportTest, ThePublisherOffersOpusAloneWithDtxAndSendsOnly) {
  make(a, true);
  make(b, true);
  connect();
  const std::string& offer = room.offer;
  EXPECT_NE(offer.find(" opus/48000/2"), std::string::npos) << offer;
  // DTX lets Opus send far fewer packets during silence.
  EXPECT_NE(offer.find("usedtx=1"), std::string::npos) << offer;
  // RED would hand the cryptor a bundle of frames a server may take apart.
  EXPECT_EQ(offer.find("red/48000"), std::string::npos) << offer;
  EXPECT_NE(offer.find("a=sendonly"), std::string::npos) << offer;
  // The service tells the speakers from the audio level each packet carries.
  EXPECT_NE(offer.find("urn:ietf:params:rtp-hdrext:ssrc-audio-level"), std::string::npos) << offer;
  // The media stream id in the offer is the id microphoneTrackId returns, which ties the
  // description to the published track.
  EXPECT_NE(offer.find("a=msid:" + a.transport->microphoneTrackId()), std::string::npos) << offer;
  EXPECT_NE(room.answer.find("a=recvonly"), std::string::npos) << room.answer;
}

TEST_F(RoomTransportTest, WithAWrongKeyBReportsDecryptionFailedAndPlaysNothing) {
  make(a, true);
  make(b, true);
  setKey(a, "alice", 0, kKeyText);
  setKey(b, "alice", 0, kOtherKeyText);
  connect();
  // Waiting for more than 100 failures first gives the single state report below its meaning: one
  // report for all those frames.
  ASSERT_TRUE(runUntil([&] { return b.counts().failed > 100; }, 5s));
  EXPECT_EQ(b.lastState(), EncryptionState::decryptionFailed);
  // Reported on the change, not per frame.
  EXPECT_EQ(b.states.size(), 1u);
  EXPECT_EQ(b.counts().decrypted, 0);
  EXPECT_LT(b.heard(), 0.0001);
}

TEST_F(RoomTransportTest, BeforeAnyKeyANothingLeavesAndOnceSetBHears) {
  make(a, true);
  make(b, true);
  // Only B holds the key. A was made with encryption on but has nothing to encrypt with, so its
  // frames are held back and not sent in the clear.
  setKey(b, "alice", 0, kKeyText);
  connect();
  ASSERT_TRUE(runUntil([&] { return a.counts().heldBack > 100; }, 5s));
  EXPECT_EQ(a.counts().encrypted, 0);
  const room_media::FrameCounts atB = b.counts();
  // The four counts cover the ways B can class a frame, so a sum of 0 means that not even a clear
  // one arrived.
  EXPECT_EQ(atB.decrypted + atB.failed + atB.missingKey + atB.refusedClear, 0);
  EXPECT_LT(b.heard(), 0.0001);

  // Set on the running connection: sending begins without a new offer.
  setKey(a, "alice", 0, kKeyText);
  ASSERT_TRUE(runUntil([&] { return b.heard() > 0.002; }, 5s)) << "level " << b.heard();
  EXPECT_EQ(b.counts().failed, 0);
}

TEST_F(RoomTransportTest, AReceiverWithoutTheSendersKeyReportsMissingKeyAndPlaysNothing) {
  make(a, true);
  make(b, true);
  setKey(a, "alice", 0, kKeyText);
  connect();
  ASSERT_TRUE(runUntil([&] { return b.counts().missingKey > 50; }, 5s));
  // An absent key is told apart from a wrong one, which gives decryptionFailed.
  EXPECT_EQ(b.lastState(), EncryptionState::missingKey);
  EXPECT_LT(b.heard(), 0.0001);
  // The key arriving late is enough: the next frames play.
  setKey(b, "alice", 0, kKeyText);
  // Both conditions are needed: the state shows that frames decrypt, the level that they are also
  // played.
  ASSERT_TRUE(runUntil([&] { return b.lastState() == EncryptionState::ok && b.heard() > 0.002; }, 5s));
}

TEST_F(RoomTransportTest, AClearSenderIsNeverPlayedInAnEncryptedRoom) {
  make(a, false);  // sends plain Opus
  make(b, true);
  setKey(b, "alice", 0, kKeyText);
  connect();
  // Clear frames show up as failed, the count and state that a wrong key also gives.
  ASSERT_TRUE(runUntil([&] { return b.counts().failed > 100; }, 5s));
  EXPECT_EQ(b.counts().decrypted, 0);
  EXPECT_EQ(b.lastState(), EncryptionState::decryptionFailed);
  EXPECT_LT(b.heard(), 0.0001);
}

TEST_F(RoomTransportTest, AKeyIndexSwitchSettlesWithoutAFailure) {
  make(a, true);
  make(b, true);
  // Both sides hold both keys before the switch, so B can decrypt frames from either side of it.
  for (RoomSide* side : {&a, &b}) {
    setKey(*side, "alice", 0, kKeyText);
    setKey(*side, "alice", 1, kOtherKeyText);
  }
  connect();
  ASSERT_TRUE(runUntil([&] { return b.heard() > 0.002; }, 5s));
  a.transport->setKeyIndex(1);
  // Read right after the switch; 50 more decrypted frames must follow, while the failure counts
  // below span the whole connection, the switch included.
  const int64_t before = b.counts().decrypted;
  runFor(1s);
  ASSERT_TRUE(runUntil([&] { return b.counts().decrypted > before + 50; }, 5s));
  EXPECT_GT(b.heard(), 0.002);
  EXPECT_EQ(b.counts().failed, 0);
  EXPECT_EQ(b.counts().missingKey, 0);
}

TEST_F(RoomTransportTest, AParticipantSilencedOnThisDeviceIsNotPlayedHere) {
  connectHearing();
  if (HasFatalFailure()) return;
  // Acts on B's playback only, and enabling alice again brings the tone back without a new key or
  // connection.
  b.transport->setParticipantEnabled("alice", false);
  ASSERT_TRUE(runUntil([&] { return b.heard() < 0.0001; }, 5s)) << "level " << b.heard();
  b.transport->setParticipantEnabled("alice", true);
  ASSERT_TRUE(runUntil([&] { return b.heard() > 0.002; }, 5s));
}

TEST_F(RoomTransportTest, ASubscriberOfferedAgainKeepsPlayingWithItsCryptor) {
  connectHearing();
  if (HasFatalFailure()) return;
  // The service offers the subscriber anew whenever the room's tracks change.
  room.renegotiate();
  // Taken after the renegotiation, so the 100 further frames have all come through the renewed
  // subscriber.
  const int64_t before = b.counts().decrypted;
  ASSERT_TRUE(runUntil([&] { return b.counts().decrypted > before + 100; }, 5s));
  EXPECT_GT(b.heard(), 0.002);
  EXPECT_EQ(b.counts().failed, 0);
  // Still one entry: the repeated offer did not announce alice's track a second time.
  EXPECT_EQ(b.remotes.size(), 1u);
}

TEST_F(RoomTransportTest, AnIceRestartOnNewServersKeepsTheAudioGoing) {
  connectHearing();
  if (HasFatalFailure()) return;
  const room_media::RoomTransportOptions given = room.options();
  // The return value is an error text, empty on success. Both sides take the servers before the
  // renegotiation that restarts ICE.
  EXPECT_EQ(a.transport->setIceServers(given.iceServers, true), "");
  EXPECT_EQ(b.transport->setIceServers(given.iceServers, true), "");
  room.renegotiate(true);
  const int64_t before = b.counts().decrypted;
  ASSERT_TRUE(runUntil([&] { return b.counts().decrypted > before + 100; }, 5s));
  EXPECT_TRUE(a.connected(PeerRole::publisher));
  EXPECT_EQ(b.counts().failed, 0);
}

TEST_F(RoomTransportTest, AMutedMicrophoneSendsEncryptedSilence) {
  connectHearing();
  if (HasFatalFailure()) return;
  a.transport->setMicrophoneMuted(true);
  ASSERT_TRUE(runUntil([&] { return b.heard() < 0.0001; }, 5s)) << "level " << b.heard();
  // Frames that fail to decrypt would be silent as well, so the counts are what show that this
  // silence comes from the mute.
  EXPECT_EQ(b.counts().failed, 0);
  EXPECT_EQ(b.counts().refusedClear, 0);
  a.transport->setMicrophoneMuted(false);
  ASSERT_TRUE(runUntil([&] { return b.heard() > 0.002; }, 5s));
}

TEST_F(RoomTransportTest, AfterCloseNoListenerIsCalledAndCallsFailQuietly) {
  make(a, true);
  make(b, true);
  setKey(a, "alice", 0, kKeyText);
  setKey(b, "alice", 0, kKeyText);
  connect();
  a.transport->close();
  // Closing twice is allowed.
  a.transport->close();
  // Counted after the close; the 300 ms of loop time below gives callbacks already queued their
  // chance to run and change it.
  const size_t states = a.states.size();
  EXPECT_EQ(a.transport->publishMicrophone(), "the transport is closed");
  bool answered = false;
  // The callback is dropped, not called with an error, so a caller must not wait for it once the
  // transport is closed.
  a.transport->publisherOffer(false, [&](std::string, std::string) { answered = true; });
  runFor(300ms);
  EXPECT_FALSE(answered);
  EXPECT_EQ(a.states.size(), states);
}

}  // namespace
}  // namespace plimo::testing
