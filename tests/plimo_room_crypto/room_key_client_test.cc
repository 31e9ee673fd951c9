// The key client protocol with scripted frames on a virtual clock.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/async/virtual_clock.h"
#include "plimo_room_crypto/key_box.h"
#include "plimo_room_crypto/primitives.h"
#include "plimo_room_crypto/room_key_client.h"

namespace plimo::room_crypto::testing {
namespace {

using namespace std::chrono_literals;
using Kind = KeyClientEvent::Kind;

// Feeds scripted JSON frames to a key client and checks the events it emits in return: keys to
// load or drop, epoch switches, microphone permission and frames to send. A test calls make, then
// usually start, then passes frames to the client, while a listener records each event in order.
// Time moves only when the test advances the virtual clock, which drives the client's waits,
// delayed commits and key expiry. The client under test is kMe; kBob and kCarol are the other
// members in its roster.
const std::string kSession = "gc_00000000000000000000000000000001";
const std::string kMe = "p_000000000000000a";
const std::string kBob = "p_000000000000000b";
const std::string kCarol = "p_000000000000000c";

// The client's callbacks capture the fixture and use its clock and event list. Members are
// destroyed in reverse order, so client stays declared last and goes first, while the others still
// exist.
class KeyClientTest : public ::testing::Test {
 protected:
  async::VirtualClock clock;
  std::shared_ptr<const DeviceKeyPair> me = DeviceKeyPair::generate();
  std::shared_ptr<const DeviceKeyPair> bob = DeviceKeyPair::generate();
  std::shared_ptr<const DeviceKeyPair> carol = DeviceKeyPair::generate();
  std::vector<KeyClientEvent> events;
  std::unique_ptr<RoomKeyClient> client;

  // Builds the client without starting it, so a test can act before start. Both now and schedule
  // use the same virtual clock, which keeps timestamps and timers in step.
  void make(KeyMode mode) {
    RoomKeyClient::Options o;
    o.device = me;
    o.identity = kMe;
    o.mode = mode;
    o.now = [this] { return clock.monotonicMs(); };
    o.random = [](size_t n) { return primitives::secureRandom(n); };
    // The client's own identity is not in the roster; the client adds it to the loaded identities
    // itself.
    o.roster = {{kBob, bob->publicKey()}, {kCarol, carol->publicKey()}};
    o.schedule = [this](std::chrono::milliseconds d, std::function<void()> fire) { clock.schedule(d, std::move(fire)); };
    o.session = kSession;
    client = std::make_unique<RoomKeyClient>(std::move(o));
    client->listen([this](const KeyClientEvent& e) { events.push_back(e); });
  }

  std::vector<Kind> kinds() const {
    std::vector<Kind> out;
    for (const auto& e : events) out.push_back(e.kind);
    return out;
  }
  int count(Kind kind) const {
    int n = 0;
    for (const auto& e : events) n += e.kind == kind ? 1 : 0;
    return n;
  }
  // Picks the frames out of the send events, in order; an empty type selects them all.
  std::vector<Json> sent(const std::string& type = "") const {
    std::vector<Json> out;
    for (const auto& e : events) {
      if (e.kind == Kind::send && (type.empty() || e.frame["type"] == type)) out.push_back(e.frame);
    }
    return out;
  }
  // The epoch is a Json value, so it need not be a valid number. Fields are merged last and
  // replace a default of the same name.
  Json frame(const std::string& type, Json epoch, Json fields = Json::object()) {
    Json f{{"type", type}, {"session", kSession}, {"epoch", std::move(epoch)}};
    for (auto& [k, v] : fields.items()) f[k] = v;
    return f;
  }
  // Seals a key from the given pair to the client under test. The nonce and the extra key pair are
  // new on every call, so two calls with the same key give different boxes; a test of a repeated
  // box must send the same frame twice.
  Json boxFrom(const DeviceKeyPair& from, const std::string& fromIdentity, uint32_t epoch, const Bytes& key) {
    const Bytes box = sealRoomKeyBox(from, kMe, me->publicKey(), kSession, epoch, primitives::secureRandom(12),
                                     *DeviceKeyPair::generate(), BoxPayload(BoxPayloadKind::roomKey, key));
    return frame("room_key_box", epoch, {{"from", fromIdentity}, {"box", b64u(box)}});
  }
  // Plays the service's answer to a commit: holder names the member whose key it concerns, and
  // accepted set to false refuses it.
  Json commit(uint32_t epoch, const std::string& holder, bool accepted = true) {
    return frame("room_key_commit", epoch, {{"accepted", accepted}, {"holder", holder}});
  }
};

TEST_F(KeyClientTest, CreatorLoadsEpochOneAndSwitchesOnlyOnItsOwnAcceptedCommit) {
  make(KeyMode::create);
  client->start();
  // The second start must add nothing, or the event list below would be longer.
  client->start();
  ASSERT_EQ(kinds(), (std::vector<Kind>{Kind::load, Kind::send}));
  EXPECT_EQ(events[0].key->epoch(), 1u);
  EXPECT_EQ(events[0].identities, (std::vector<std::string>{kMe, kBob, kCarol}));
  // Comparing the whole serialised frame also catches an extra field.
  EXPECT_EQ(events[1].frame.dump(), Json({{"type", "room_key_commit"}, {"session", kSession}, {"epoch", 1}}).dump());
  EXPECT_EQ(client->phase(), KeyPhase::creating);
  events.clear();
  // Loading the key was not enough to use it: the phase stays creating until this answer arrives.
  client->onFrame(commit(1, kMe));
  // The order counts: the switch comes before the microphone is allowed, and the indexes below
  // rely on it.
  ASSERT_EQ(kinds(), (std::vector<Kind>{Kind::switched, Kind::micAllowed, Kind::verify, Kind::send}));
  EXPECT_EQ(events[0].epoch, 1u);
  EXPECT_TRUE(events[1].allowed);
  EXPECT_EQ(events[3].frame["type"], "room_key_have");
  EXPECT_EQ(client->phase(), KeyPhase::ready);
}

TEST_F(KeyClientTest, WaitingClientAsksForARetryExactlyOnceAfterTenSeconds) {
  make(KeyMode::wait);
  client->start();
  clock.advance(9999ms);
  EXPECT_EQ(count(Kind::retryNeeded), 0);
  clock.advance(1ms);
  EXPECT_EQ(count(Kind::retryNeeded), 1);
  // The wait does not rearm itself, so another minute brings no second request.
  clock.advance(60s);
  EXPECT_EQ(count(Kind::retryNeeded), 1);
}

TEST_F(KeyClientTest, ABoxTakenBeforeTheWaitEndsCancelsTheRetry) {
  make(KeyMode::wait);
  client->start();
  clock.advance(5s);
  client->onFrame(boxFrom(*bob, kBob, 1, Bytes(32, 9)));
  EXPECT_EQ(sent("room_key_have").size(), 1u);
  // The clock is now at 15 s, well past the 10 s at which the retry would have been due.
  clock.advance(10s);
  EXPECT_EQ(count(Kind::retryNeeded), 0);
}

TEST_F(KeyClientTest, CreateBoxesOnlyValidMembersAndCommitsAfterOneAndAHalfSeconds) {
  make(KeyMode::wait);
  client->start();
  // Of six entries only one gets a box, and the others are skipped without stopping the rest: the
  // client itself, an identity outside the roster, Carol with a key that is not hers, a repeated
  // Bob and a value that is no object. Five entries are skipped but three errors are reported, so
  // not every skip counts as an error.
  const Json members = Json::array({
      {{"identity", kMe}, {"public_key", me->publicB64u()}},
      {{"identity", kBob}, {"public_key", bob->publicB64u()}},
      {{"identity", "p_00000000000000ff"}, {"public_key", bob->publicB64u()}},
      {{"identity", kCarol}, {"public_key", bob->publicB64u()}},
      {{"identity", kBob}, {"public_key", bob->publicB64u()}},
      7,
  });
  client->onFrame(frame("room_key_create", 1, {{"members", members}}));
  const auto boxes = sent("room_key_box");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0]["to"], kBob);
  EXPECT_EQ(count(Kind::error), 3);
  // Bob can open it.
  BoxPayload opened = openRoomKeyBox(unB64u(boxes[0]["box"].get<std::string>()), 1, me->publicKey(), *bob, kBob, kSession);
  // The candidate can already be read by epoch before any commit.
  EXPECT_EQ(opened.key, client->keyForEpoch(1)->bytes());
  // The delay counts from the create frame: nothing is committed at 1499 ms, and one commit goes
  // out at 1500 ms.
  clock.advance(1499ms);
  EXPECT_TRUE(sent("room_key_commit").empty());
  clock.advance(1ms);
  EXPECT_EQ(sent("room_key_commit").size(), 1u);
}

TEST_F(KeyClientTest, OutOfRangeOrNonIntegerEpochsMakeTheFrameUnusable) {
  make(KeyMode::wait);
  client->start();
  // Each value must be refused before conversion. Truncating 1.5 would give the valid epoch 1,
  // 4294967296 is one past the 32-bit range, and the last value does not even fit a signed 64-bit
  // integer.
  const Json epochs[] = {0, -1, "1", 4294967296, 1.5, 1e300, nullptr, Json::array({1}), 18446744073709551615ull};
  for (const Json& epoch : epochs) {
    Json f = commit(1, kBob);
    f["epoch"] = epoch;
    client->onFrame(f);
  }
  EXPECT_EQ(count(Kind::error), static_cast<int>(std::size(epochs)));
  // A frame for another session, or one that is not an object, is ignored silently: the error
  // count below stays the same.
  Json other = commit(1, kBob);
  other["session"] = "gc_other";
  client->onFrame(other);
  client->onFrame(Json::array({1}));
  EXPECT_EQ(count(Kind::error), static_cast<int>(std::size(epochs)));
  EXPECT_EQ(client->epoch(), 0u);
}

TEST_F(KeyClientTest, ARepeatedBoxIsNotAnsweredTwice) {
  make(KeyMode::wait);
  client->start();
  const Json box = boxFrom(*bob, kBob, 1, Bytes(32, 9));
  client->onFrame(box);
  client->onFrame(box);
  EXPECT_EQ(sent("room_key_have").size(), 1u);
}

TEST_F(KeyClientTest, CommitBeforeTheBoxAsksForTheKeyAndTheLateBoxSwitches) {
  make(KeyMode::wait);
  client->start();
  // The commit names a key the client lacks, so it asks for it and reports 0 as the epoch it has.
  client->onFrame(commit(1, kBob));
  const auto requests = sent("room_key_request");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["have"], 0);
  EXPECT_EQ(client->phase(), KeyPhase::waiting);
  // The commit is remembered, so the late box is enough to switch without a second commit.
  client->onFrame(boxFrom(*bob, kBob, 1, Bytes(32, 9)));
  EXPECT_EQ(client->epoch(), 1u);
  EXPECT_EQ(client->phase(), KeyPhase::ready);
  EXPECT_EQ(count(Kind::switched), 1);
}

TEST_F(KeyClientTest, RefusedOwnCandidateIsDroppedAndTheClientWaits) {
  make(KeyMode::create);
  client->start();
  client->onFrame(commit(1, kMe));
  // With no members there is nobody to box for, but a candidate for epoch 2 is still made and the
  // phase goes back to creating.
  client->onFrame(frame("room_key_create", 2, {{"members", Json::array()}}));
  EXPECT_EQ(client->phase(), KeyPhase::creating);
  events.clear();
  // The refusal drops the candidate and withdraws the microphone, even though epoch 1 was
  // committed earlier.
  client->onFrame(commit(2, kMe, false));
  EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::drop, Kind::micAllowed}));
  EXPECT_FALSE(events[1].allowed);
  EXPECT_EQ(client->phase(), KeyPhase::waiting);
  EXPECT_FALSE(client->keyForEpoch(2));
  // The refusal starts the ten-second wait for a retry, as a start in wait mode does.
  clock.advance(10s);
  EXPECT_EQ(count(Kind::retryNeeded), 1);
}

TEST_F(KeyClientTest, RequestsAreAnsweredOnlyForTheCurrentEpochWhileReady) {
  make(KeyMode::create);
  client->start();
  const Json ask = frame("room_key_request", 1, {{"to", kBob}, {"public_key", bob->publicB64u()}});
  client->onFrame(ask);  // still creating
  EXPECT_TRUE(sent("room_key_box").empty());
  client->onFrame(commit(1, kMe));
  // Epoch 2 is not the current one, so the request gets no box although the client is ready.
  client->onFrame(frame("room_key_request", 2, {{"to", kBob}, {"public_key", bob->publicB64u()}}));
  EXPECT_TRUE(sent("room_key_box").empty());
  client->onFrame(ask);
  EXPECT_EQ(sent("room_key_box").size(), 1u);
  events.clear();
  // A request that names the client itself is reported as an error and not answered.
  client->onFrame(frame("room_key_request", 1, {{"to", kMe}, {"public_key", me->publicB64u()}}));
  EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::error}));
}

TEST_F(KeyClientTest, SupersededEpochsAreDroppedFiveSecondsAfterTheSwitch) {
  make(KeyMode::create);
  client->start();
  client->onFrame(commit(1, kMe));
  // Bob's key for epoch 2 is only a candidate here; epoch 1 stays current until the commit.
  client->onFrame(boxFrom(*bob, kBob, 2, Bytes(32, 2)));
  client->onFrame(commit(2, kBob));
  EXPECT_EQ(client->epoch(), 2u);
  events.clear();
  clock.advance(4999ms);
  EXPECT_EQ(count(Kind::drop), 0);
  EXPECT_TRUE(client->keyForEpoch(1));
  // Time alone brings the drop: no frame or call is needed, since the client scheduled it at the
  // switch.
  clock.advance(1ms);
  EXPECT_EQ(count(Kind::drop), 1);
  EXPECT_FALSE(client->keyForEpoch(1));
}

TEST_F(KeyClientTest, RosterChangesReportNewIndexesOnlyWhenTheKeySetChangesUnderAKey) {
  make(KeyMode::create);
  client->onRoster({{kBob, bob->publicKey()}});  // before any key: nothing
  EXPECT_EQ(count(Kind::verify), 0);
  client->start();
  client->onFrame(commit(1, kMe));
  events.clear();
  // The indexes depend on the set of keys and not on the names, so a renamed member causes no new
  // report.
  client->onRoster({{"p_1111111111111111", bob->publicKey()}});  // same keys under other names
  EXPECT_EQ(count(Kind::verify), 0);
  client->onRoster({{kBob, bob->publicKey()}, {kCarol, carol->publicKey()}});
  EXPECT_EQ(count(Kind::verify), 1);
}

TEST_F(KeyClientTest, ReconnectionReportsTheKeyOrAsksForOne) {
  make(KeyMode::wait);
  client->start();
  // Without a key the client asks for one after a reconnection; once it has a key, it reports that
  // epoch instead.
  client->onSocketReconnected();
  EXPECT_EQ(sent("room_key_request").size(), 1u);
  client->onFrame(boxFrom(*bob, kBob, 1, Bytes(32, 9)));
  client->onFrame(commit(1, kBob));
  events.clear();
  client->onSocketReconnected();
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0]["type"], "room_key_have");
  EXPECT_EQ(sent()[0]["epoch"], 1);
}

// A stream of undecryptable media frames must not flood the socket with key requests.
TEST_F(KeyClientTest, DecryptionFailuresAskAtMostOncePerEpochPerSecond) {
  make(KeyMode::wait);
  client->start();
  // Fifty failures at the same instant give one request. The next may leave a full second after
  // it, so a failure at 999 ms is held back and one at 1000 ms passes.
  for (int i = 0; i < 50; ++i) client->onDecryptFailed();
  EXPECT_EQ(sent("room_key_request").size(), 1u);
  clock.advance(999ms);
  client->onDecryptFailed();
  EXPECT_EQ(sent("room_key_request").size(), 1u);
  clock.advance(1ms);
  client->onDecryptFailed();
  EXPECT_EQ(sent("room_key_request").size(), 2u);
  // A new epoch is a new question; a user's retry is never held back.
  client->onFrame(boxFrom(*bob, kBob, 1, Bytes(32, 9)));
  client->onFrame(commit(1, kBob));
  client->onDecryptFailed();
  EXPECT_EQ(sent("room_key_request").size(), 3u);
  client->retry();
  EXPECT_EQ(sent("room_key_request").size(), 4u);
}

TEST_F(KeyClientTest, AfterDisposeNothingIsEmittedAndKeysAreGone) {
  make(KeyMode::create);
  client->start();
  client->onFrame(commit(1, kMe));
  client->dispose();
  // A second dispose must be harmless.
  client->dispose();
  events.clear();
  client->onFrame(commit(2, kMe));
  client->onSocketReconnected();
  client->retry();
  client->onDecryptFailed();
  client->onRoster({});
  // A minute is longer than the 1.5 s, 5 s and 10 s delays, so a timer that still acted would show
  // up as an event.
  clock.advance(60s);
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(client->currentKey());
  EXPECT_EQ(client->epoch(), 0u);
}

TEST_F(KeyClientTest, DisposeLetsGoOfTheDevicePair) {
  make(KeyMode::create);
  client->start();
  // The weak pointer watches the pair without owning it. Once me is reset, the client is what
  // keeps it alive, and dispose must release it while the client object still exists.
  std::weak_ptr<const DeviceKeyPair> device = me;
  me.reset();
  EXPECT_FALSE(device.expired());
  client->dispose();
  EXPECT_TRUE(device.expired());
}

// A listener that disposes the client from inside an event stops the frame's handling there.
TEST_F(KeyClientTest, DisposingFromInsideAnEventStopsTheJob) {
  make(KeyMode::wait);
  client->start();
  // The fixture's listener stays registered beside this one and keeps recording, which the counts
  // below need.
  client->listen([this](const KeyClientEvent& e) {
    if (e.kind == Kind::send && e.frame["type"] == "room_key_box") client->dispose();
  });
  // Two members are needed: the dispose comes at the first box, so a second box would show that
  // the loop had gone on.
  const Json members = Json::array({{{"identity", kBob}, {"public_key", bob->publicB64u()}},
                                    {{"identity", kCarol}, {"public_key", carol->publicB64u()}}});
  client->onFrame(frame("room_key_create", 1, {{"members", members}}));
  EXPECT_EQ(sent("room_key_box").size(), 1u);
  // This passes the 1.5 s at which the commit would have been sent.
  clock.advance(5s);
  EXPECT_TRUE(sent("room_key_commit").empty());
}

}  // namespace
}  // namespace plimo::room_crypto::testing
