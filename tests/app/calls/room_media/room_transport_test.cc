// The room transport of the call media module on the real WebRTC stack: A's publisher joined
// straight to B's subscriber (A's offer, B's answer, candidates handed across) through a private
// TURN server, each side with the stack's test audio device (A records a 440 Hz tone, B measures
// 440 Hz in what it plays), and each side with its own frame keys.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/async/deferred.h"
#include "app/room_media/room_transport.h"
#include "tests/support/loop_until.h"
#include "tests/support/turn_server.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;
using room_media::IceCandidate;
using room_media::PeerRole;
using room_media::RemoteAudio;
using rooms::EncryptionState;

constexpr int kTone = 440;
const std::string kKeyText = "q7Jm0Zr-c2_wXy8LpN4vB6tKd1sHfG3aE9uR5oIiTQ";
const std::string kOtherKeyText = "q7Jm0Zr-c2_wXy8LpN4vB6tKd1sHfG3aE9uR5oIiTR";

bool moduleMapped() {
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find("libplimo_call_webrtc.so") != std::string::npos;
}

async::Task<std::string> sdpOf(std::function<void(room_media::SdpDone)> start) {
  async::Deferred<std::string> result;
  start([result](std::string sdp, std::string error) mutable {
    if (error.empty()) {
      result.resolve(std::move(sdp));
    } else {
      result.reject(std::make_exception_ptr(std::runtime_error(error)));
    }
  });
  co_return co_await result.wait();
}

struct Side final : room_media::RoomTransportListener {
  std::shared_ptr<room_media::FrameKeyStore> keys;
  std::unique_ptr<room_media::RoomTransport> transport;
  Side* other = nullptr;
  bool ready = false;  // has its remote description: candidates go straight in
  std::vector<std::pair<PeerRole, IceCandidate>> held;
  std::map<PeerRole, std::string> ice;
  std::vector<RemoteAudio> remotes;
  std::vector<std::pair<std::string, EncryptionState>> states;
  std::string bindAs;  // the identity a received track is bound to

  void onCandidate(PeerRole role, IceCandidate candidate) override {
    // A publisher's candidates are for the other side's subscriber, and the other way round.
    PeerRole to = role == PeerRole::publisher ? PeerRole::subscriber : PeerRole::publisher;
    if (!other->ready) {
      other->held.emplace_back(to, std::move(candidate));
      return;
    }
    other->transport->addCandidate(to, std::move(candidate), [](std::string) {});
  }
  void onIceState(PeerRole role, std::string state) override { ice[role] = state; }
  void onRemoteAudio(RemoteAudio track) override {
    remotes.push_back(track);
    if (!bindAs.empty()) transport->bindRemote(track.trackId, bindAs);
  }
  void onRemoteAudioEnded(RemoteAudio) override {}
  void onEncryptionState(std::string identity, EncryptionState state) override { states.emplace_back(identity, state); }

  void becomeReady() {
    ready = true;
    for (auto& [role, candidate] : held) transport->addCandidate(role, candidate, [](std::string) {});
    held.clear();
  }
  bool connected(PeerRole role) { return ice[role] == "connected" || ice[role] == "completed"; }
  std::optional<EncryptionState> lastState() const {
    if (states.empty()) return std::nullopt;
    return states.back().second;
  }
  room_media::FrameCounts counts() const { return transport->frameCounts(); }
  double heard() const { return transport->testAudioLevels().toneLevel; }
};

class RoomTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a.other = &b;
    b.other = &a;
  }

  void TearDown() override {
    for (Side* side : {&a, &b}) {
      if (side->transport) side->transport->close();
    }
  }

  void make(Side& side, bool withKeys) {
    room_media::RoomTransportOptions options;
    options.iceServers = {{{turn.url()}, turn.user(), turn.password()}};
    options.relayOnly = true;
    options.loopbackOnly = true;
    options.testAudio = true;
    options.toneHz = kTone;
    options.listenHz = kTone;
    if (withKeys) side.keys = room_media::loadFrameKeyStore({});
    side.transport = room_media::loadRoomTransport(options, side.keys);
    side.transport->setListener(&side);
  }

  void setKey(Side& side, const std::string& identity, int index, const std::string& text) {
    room_media::ModuleFrameKeyProvider provider(side.keys);
    runTask(provider.setKey(identity, index, text));
  }

  // A is "alice" and publishes; B subscribes and binds what it receives to alice.
  void connect() {
    a.transport->setLocalIdentity("alice");
    b.bindAs = "alice";
    ASSERT_EQ(a.transport->publishMicrophone(), "");
    ASSERT_FALSE(a.transport->microphoneTrackId().empty());
    runTask([&]() -> async::Task<void> {
      std::string offer = co_await sdpOf([&](room_media::SdpDone done) { a.transport->publisherOffer(false, std::move(done)); });
      std::string answer = co_await sdpOf([&](room_media::SdpDone done) { b.transport->subscriberOffer(offer, std::move(done)); });
      b.becomeReady();
      co_await sdpOf([&](room_media::SdpDone done) {
        a.transport->publisherAnswer(answer, [done](std::string error) { done({}, error); });
      });
      a.becomeReady();
    }());
    ASSERT_TRUE(runUntil([&] { return a.connected(PeerRole::publisher) && b.connected(PeerRole::subscriber); }, 10s))
        << "A: " << a.ice[PeerRole::publisher] << ", B: " << b.ice[PeerRole::subscriber] << "\n" << turn.log();
    ASSERT_TRUE(runUntil([&] { return !b.remotes.empty(); }, 5s));
  }

  TurnServer turn;
  Side a;
  Side b;
};

TEST(RoomModuleTest, TheModuleIsMappedOnlyAtTheFirstRoomUse) {
  EXPECT_FALSE(moduleMapped());
  std::shared_ptr<room_media::FrameKeyStore> keys = room_media::loadFrameKeyStore({});
  EXPECT_TRUE(keys);
  EXPECT_TRUE(moduleMapped());
}

TEST(RoomModuleTest, AKeyIndexOutsideTheRingIsRefused) {
  room_media::ModuleFrameKeyProvider provider(room_media::loadFrameKeyStore({}));
  EXPECT_THROW(runTask(provider.setKey("alice", 16, kKeyText)), std::runtime_error);
  EXPECT_THROW(runTask(provider.setKey("alice", -1, kKeyText)), std::runtime_error);
  runTask(provider.setKey("alice", 15, kKeyText));
  provider.dispose();
  EXPECT_THROW(runTask(provider.setKey("alice", 0, kKeyText)), std::runtime_error);
}

TEST_F(RoomTransportTest, BHearsAsToneUnderTheSameKey) {
  make(a, true);
  make(b, true);
  setKey(a, "alice", 0, kKeyText);
  setKey(b, "alice", 0, kKeyText);
  connect();
  ASSERT_TRUE(runUntil([&] { return b.heard() > 0.002; }, 5s)) << "level " << b.heard();
  EXPECT_GT(a.counts().encrypted, 0);
  EXPECT_GT(b.counts().decrypted, 0);
  EXPECT_EQ(b.counts().failed, 0);
  EXPECT_EQ(b.counts().refusedClear, 0);
  ASSERT_FALSE(b.states.empty());
  EXPECT_EQ(b.states.front(), std::make_pair(std::string("alice"), EncryptionState::ok));
  EXPECT_EQ(b.remotes.front().trackId.empty(), false);
}

TEST_F(RoomTransportTest, WithAWrongKeyBReportsDecryptionFailedAndPlaysNothing) {
  make(a, true);
  make(b, true);
  setKey(a, "alice", 0, kKeyText);
  setKey(b, "alice", 0, kOtherKeyText);
  connect();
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
  setKey(b, "alice", 0, kKeyText);
  connect();
  ASSERT_TRUE(runUntil([&] { return a.counts().heldBack > 100; }, 5s));
  EXPECT_EQ(a.counts().encrypted, 0);
  const room_media::FrameCounts atB = b.counts();
  EXPECT_EQ(atB.decrypted + atB.failed + atB.missingKey + atB.refusedClear, 0);
  EXPECT_LT(b.heard(), 0.0001);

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
  EXPECT_EQ(b.lastState(), EncryptionState::missingKey);
  EXPECT_LT(b.heard(), 0.0001);
  // The key arriving late is enough: the next frames play.
  setKey(b, "alice", 0, kKeyText);
  ASSERT_TRUE(runUntil([&] { return b.lastState() == EncryptionState::ok && b.heard() > 0.002; }, 5s));
}

TEST_F(RoomTransportTest, AClearSenderIsNeverPlayedInAnEncryptedRoom) {
  make(a, false);  // sends plain Opus
  make(b, true);
  setKey(b, "alice", 0, kKeyText);
  connect();
  ASSERT_TRUE(runUntil([&] { return b.counts().failed > 100; }, 5s));
  EXPECT_EQ(b.counts().decrypted, 0);
  EXPECT_EQ(b.lastState(), EncryptionState::decryptionFailed);
  EXPECT_LT(b.heard(), 0.0001);
}

TEST_F(RoomTransportTest, AKeyIndexSwitchSettlesWithoutAFailure) {
  make(a, true);
  make(b, true);
  for (Side* side : {&a, &b}) {
    setKey(*side, "alice", 0, kKeyText);
    setKey(*side, "alice", 1, kOtherKeyText);
  }
  connect();
  ASSERT_TRUE(runUntil([&] { return b.heard() > 0.002; }, 5s));
  a.transport->setKeyIndex(1);
  const int64_t before = b.counts().decrypted;
  runFor(1s);
  ASSERT_TRUE(runUntil([&] { return b.counts().decrypted > before + 50; }, 5s));
  EXPECT_GT(b.heard(), 0.002);
  EXPECT_EQ(b.counts().failed, 0);
  EXPECT_EQ(b.counts().missingKey, 0);
}

TEST_F(RoomTransportTest, AParticipantSilencedOnThisDeviceIsNotPlayedHere) {
  make(a, true);
  make(b, true);
  setKey(a, "alice", 0, kKeyText);
  setKey(b, "alice", 0, kKeyText);
  connect();
  ASSERT_TRUE(runUntil([&] { return b.heard() > 0.002; }, 5s));
  b.transport->setParticipantEnabled("alice", false);
  ASSERT_TRUE(runUntil([&] { return b.heard() < 0.0001; }, 5s)) << "level " << b.heard();
  b.transport->setParticipantEnabled("alice", true);
  ASSERT_TRUE(runUntil([&] { return b.heard() > 0.002; }, 5s));
}

TEST_F(RoomTransportTest, ASubscriberOfferedAgainKeepsPlayingWithItsCryptor) {
  make(a, true);
  make(b, true);
  setKey(a, "alice", 0, kKeyText);
  setKey(b, "alice", 0, kKeyText);
  connect();
  ASSERT_TRUE(runUntil([&] { return b.heard() > 0.002; }, 5s));
  // The service offers the subscriber anew whenever the room's tracks change.
  runTask([&]() -> async::Task<void> {
    std::string offer = co_await sdpOf([&](room_media::SdpDone done) { a.transport->publisherOffer(false, std::move(done)); });
    std::string answer = co_await sdpOf([&](room_media::SdpDone done) { b.transport->subscriberOffer(offer, std::move(done)); });
    co_await sdpOf([&](room_media::SdpDone done) {
      a.transport->publisherAnswer(answer, [done](std::string error) { done({}, error); });
    });
  }());
  const int64_t before = b.counts().decrypted;
  ASSERT_TRUE(runUntil([&] { return b.counts().decrypted > before + 100; }, 5s));
  EXPECT_GT(b.heard(), 0.002);
  EXPECT_EQ(b.counts().failed, 0);
  EXPECT_EQ(b.remotes.size(), 1u);
}

}  // namespace
}  // namespace plimo::testing
