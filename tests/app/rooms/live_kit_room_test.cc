/*
 * Drives a LiveKitRoom against the fake client, fake keys and a virtual clock, checking what is
 * let through to the media side and when. Key events emitted by FakeKeys become key loads, a
 * sender key index and a microphone state, while track and participant events are raised by
 * calling the room's handlers directly. Part of that work finishes in tasks, so tests call settle
 * after an event before they read such results; run drives a single task to its end.
 */
#include "app/rooms/live_kit_room.h"

#include <gtest/gtest.h>

#include "app/async/virtual_clock.h"
#include "plimo_room_crypto/bytes.h"
#include "tests/app/rooms/fake_room_client.h"
#include "tests/support/context_scope.h"

namespace plimo::rooms {
namespace {

using room_crypto::KeyClientEvent;
using testing::FakeKeys;
using testing::FakeRoomClient;

class LiveKitRoomTest : public ::testing::Test {
 protected:
  LiveKitRoomTest() {
    callbacks.onError = [this](const std::string& code) { errors.push_back(code); };
    callbacks.onDisconnected = [this](const std::string& reason) { disconnects.push_back(reason); };
    room = makeLiveKitRoom(client, keys, clock, callbacks);
  }
  ~LiveKitRoomTest() override {
    // Tests that left, or whose connect failed, have closed the room already. Otherwise it is left
    // here, while the client, keys and clock it works with still exist.
    if (!room->closed()) run(room->leave());
  }

  void run(async::Task<void> task) { plimo::testing::runTask(std::move(task), scope.context()); }
  void settle() { scope.settle(1); }
  void connect() { run(room->connect({}, "tok", "wss://media.example")); }
  // Gives the text of the key that addKey makes from the same fill byte, so provider entries can
  // be compared exactly.
  std::string textOf(uint8_t fill) { return room_crypto::b64u(room_crypto::Bytes(32, fill)); }

  plimo::testing::ContextScope scope;
  async::VirtualClock clock;
  FakeRoomClient client;
  FakeKeys keys;
  LiveKitRoom::Callbacks callbacks;
  std::vector<std::string> errors;
  std::vector<std::string> disconnects;
  // Declared last and so released first, before the fakes and the scope that runs its tasks.
  std::shared_ptr<LiveKitRoom> room;
};

// The provider does not exist until connect, so earlier loads have to be kept and replayed. The
// slot is the epoch modulo the ring size of 16: epoch 17 goes to slot 1 and 18 to slot 2. The
// identity listed twice in the first event is loaded once.
TEST_F(LiveKitRoomTest, KeyEventsBeforeConnectReachTheProviderInOrder) {
  room_crypto::RoomKey first = keys.addKey(17, 1);
  room_crypto::RoomKey second = keys.addKey(18, 2);
  KeyClientEvent load{.kind = KeyClientEvent::Kind::load};
  load.key = first;
  load.identities = {"p_00000000000000bb", "p_00000000000000aa", "p_00000000000000bb"};
  keys.emit(load);
  load.key = second;
  load.identities = {"p_00000000000000cc"};
  keys.emit(load);
  EXPECT_TRUE(client.provider->keys.empty());

  connect();
  using Entry = std::tuple<std::string, int, std::string>;
  EXPECT_EQ(client.provider->keys, (std::vector<Entry>{{"p_00000000000000bb", 1, textOf(1)},
                                                       {"p_00000000000000aa", 1, textOf(1)},
                                                       {"p_00000000000000cc", 2, textOf(2)}}));
  EXPECT_TRUE(client.manualAudio);
  ASSERT_TRUE(client.providerOptions);
  EXPECT_EQ(client.providerOptions->failureTolerance, -1);
  EXPECT_EQ(client.providerOptions->ratchetWindowSize, 0);
  EXPECT_EQ(client.providerOptions->keyRingSize, 16);
  // Without a shared key each participant has key slots of its own, which is why every load names
  // an identity.
  EXPECT_FALSE(client.providerOptions->sharedKey);
  // The room itself chooses what to subscribe to; automatic subscription would bypass its check of
  // the announced encryption.
  EXPECT_FALSE(client.room->connected.autoSubscribe);
}

TEST_F(LiveKitRoomTest, ASwitchToAnEpochTheRingNoLongerHoldsChangesNothing) {
  connect();
  keys.addKey(3, 3);
  keys.switchTo(3);
  run(room->setMicEnabled(true));
  settle();
  ASSERT_TRUE(client.room->micOn());
  // Counted after the switch to epoch 3 has settled, so any growth below can only come from the
  // second switch.
  const size_t loads = client.provider->keys.size();
  const size_t indexes = client.room->keyIndexes.size();
  const size_t mics = client.room->micCalls.size();

  // Moves the epoch to 9 while the ring holds only 3, so currentKey is empty. Selecting slot 9
  // would point the sender at a slot with no key, so slot 3 has to stay in use.
  keys.switchTo(9);  // never loaded
  settle();
  EXPECT_EQ(room->appliedEpoch(), 3u);
  EXPECT_EQ(client.provider->keys.size(), loads);
  EXPECT_EQ(client.room->keyIndexes.size(), indexes);
  EXPECT_EQ(room->provider()->latestKeyIndex(keys.own), 3);
  EXPECT_EQ(client.room->micCalls.size(), mics);
}

// A request made before there is a key is dropped, not remembered, so the first commit leaves the
// microphone off. Once granted, the wish survives the switch to epoch 2, and after an explicit off
// the switch to epoch 3 does not bring it back.
TEST_F(LiveKitRoomTest, MicrophoneAskedBeforeTheFirstCommitStaysOffUntilAskedAgain) {
  connect();
  run(room->setMicEnabled(true));
  keys.addKey(1, 1);
  keys.switchTo(1);
  settle();
  EXPECT_FALSE(client.room->micOn());

  run(room->setMicEnabled(true));
  EXPECT_TRUE(client.room->micOn());
  EXPECT_EQ(client.room->keyIndexes.back(), 1);

  keys.addKey(2, 2);
  keys.switchTo(2);
  settle();
  EXPECT_TRUE(client.room->micOn());
  EXPECT_EQ(client.room->keyIndexes.back(), 2);

  run(room->setMicEnabled(false));
  EXPECT_FALSE(client.room->micOn());
  keys.addKey(3, 3);
  keys.switchTo(3);
  settle();
  EXPECT_FALSE(client.room->micOn());
}

// A track that announces nothing is treated like one announced as clear. The clear track is met
// twice, at connect and through onTrackPublished, yet the two errors are one for each track.
TEST_F(LiveKitRoomTest, UnencryptedAudioIsNeverSubscribedAndReportedOnce) {
  auto other = client.room->addRemote("p_00000000000000bb");
  auto clear = other->addAudio("TR_clear", FrameEncryption::none);
  auto unannounced = other->addAudio("TR_silent", std::nullopt);
  auto sealed = other->addAudio("TR_sealed");
  connect();
  room->onTrackPublished(clear);
  settle();
  EXPECT_EQ(clear->subscribeCalls, 0);
  EXPECT_EQ(unannounced->subscribeCalls, 0);
  EXPECT_EQ(sealed->subscribeCalls, 1);
  EXPECT_EQ(errors, (std::vector<std::string>{"unencrypted_track", "unencrypted_track"}));
  EXPECT_FALSE(room->closed());
}

TEST_F(LiveKitRoomTest, ClearAudioThatArrivesAnywayIsStoppedUnplayed) {
  auto other = client.room->addRemote("p_00000000000000bb");
  auto clear = other->addAudio("TR_clear", FrameEncryption::none);
  connect();
  // Connect has already reported this track, so the list is emptied to isolate the report made on
  // arrival.
  errors.clear();
  room->onTrackSubscribed(clear);
  // Checked before settle: disabling must happen inside the handler, because stopping is a task
  // and sound could play until it has run.
  EXPECT_TRUE(clear->trackDisabled);
  settle();
  EXPECT_TRUE(clear->trackStopped);
  EXPECT_EQ(errors, std::vector<std::string>{"unencrypted_track"});
}

TEST_F(LiveKitRoomTest, AFailingStepTurnsTheMicrophoneOffForGoodWhileTheRoomStaysUp) {
  connect();
  keys.addKey(1, 1);
  keys.switchTo(1);
  run(room->setMicEnabled(true));
  ASSERT_TRUE(client.room->micOn());

  // Refuses one load only. The provider would accept the key of epoch 3, so a microphone that
  // stays off afterwards shows that the room remembers the failure.
  client.provider->failNext = true;
  keys.addKey(2, 2);
  keys.switchTo(2);
  settle();
  EXPECT_EQ(errors, std::vector<std::string>{"room_encryption"});
  EXPECT_FALSE(client.room->micOn());
  EXPECT_TRUE(room->failed());

  keys.addKey(3, 3);
  keys.switchTo(3);
  run(room->setMicEnabled(true));
  settle();
  EXPECT_FALSE(client.room->micOn());
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_FALSE(room->closed());
  EXPECT_FALSE(client.room->disconnected);
}

TEST_F(LiveKitRoomTest, LeaveDuringConnectEndsItQuietlyAndClosesEveryStream) {
  client.providerGate.emplace();
  std::vector<std::string> closed;
  room->activeSpeakers().onClose([&] { closed.push_back("activeSpeakers"); });
  room->connectionState().onClose([&] { closed.push_back("connectionState"); });
  room->remoteMuted().onClose([&] { closed.push_back("remoteMuted"); });
  room->localMutedByServer().onClose([&] { closed.push_back("localMutedByServer"); });

  bool done = false;
  std::exception_ptr failure;
  // Captures nothing and takes the room by value, so the coroutine keeps it alive. The two
  // references must outlive the coroutine, which the wait for `done` ensures.
  auto drive = [](std::shared_ptr<LiveKitRoom> r, bool& d, std::exception_ptr& f) -> async::Task<void> {
    try {
      co_await r->connect({}, "tok", "wss://media.example");
    } catch (...) {
      f = std::current_exception();
    }
    d = true;
  };
  async::Task<void> connecting = drive(room, done, failure);
  run(room->leave());
  // Released only after leave has finished, so the provider arrives at a room already closed: it
  // must be disposed and no media room made.
  client.providerGate->resolve();
  ASSERT_TRUE(scope.spinUntil([&] { return done; }));
  EXPECT_FALSE(failure);
  EXPECT_EQ(closed, (std::vector<std::string>{"activeSpeakers", "connectionState", "remoteMuted", "localMutedByServer"}));
  EXPECT_TRUE(keys.disposed);
  EXPECT_TRUE(client.provider->disposed);
  EXPECT_EQ(client.roomsMade, 0);
  // A room serves one connection; after leave a new one has to be made.
  EXPECT_THROW(run(room->connect({}, "tok", "wss://media.example")), std::logic_error);
}

TEST_F(LiveKitRoomTest, AFailedConnectLeavesAndRethrows) {
  client.room->connectFailure = "time-out";
  // The caller gets the original error, and by then the room has already cleaned up after itself.
  EXPECT_THROW(connect(), std::runtime_error);
  EXPECT_TRUE(room->closed());
  EXPECT_TRUE(keys.disposed);
  EXPECT_TRUE(client.room->disposed);
}

TEST_F(LiveKitRoomTest, UndecryptableFramesAskForTheKeyAtMostOnceASecondPerEpoch) {
  connect();
  keys.current = 4;
  // The clock stands still, so fifty failures at epoch 4 lead to one request. A second passes
  // before the next is allowed, while epoch 5 gets its own at once because the limit is kept per
  // epoch.
  for (int i = 0; i < 50; ++i) room->onEncryptionState("p_00000000000000bb", EncryptionState::decryptionFailed);
  EXPECT_EQ(keys.invalidKeyCalls, 1);
  clock.advance(std::chrono::milliseconds(1000));
  room->onEncryptionState("p_00000000000000bb", EncryptionState::missingKey);
  EXPECT_EQ(keys.invalidKeyCalls, 2);
  keys.current = 5;
  room->onEncryptionState("p_00000000000000bb", EncryptionState::missingKey);
  EXPECT_EQ(keys.invalidKeyCalls, 3);
  room->onEncryptionState("p_00000000000000bb", EncryptionState::ok);
  EXPECT_EQ(keys.invalidKeyCalls, 3);
}

TEST_F(LiveKitRoomTest, ServerMuteOfTheWantedMicrophoneIsReportedButALocalMuteIsNot) {
  connect();
  std::vector<bool> marks;
  room->localMutedByServer().listen([&](const bool& m) { marks.push_back(m); });
  keys.addKey(1, 1);
  keys.switchTo(1);
  run(room->setMicEnabled(true));
  auto own = std::make_shared<testing::FakePublication>();
  own->identity = keys.own;
  room->onTrackMuted(own, true);
  room->onTrackUnmuted(own, true);
  run(room->setMicEnabled(false));
  room->onTrackMuted(own, true);
  // The pair comes from the mute and unmute while the microphone was wanted. The last mute follows
  // the user's own switch-off and adds nothing.
  EXPECT_EQ(marks, (std::vector<bool>{true, false}));
}

TEST_F(LiveKitRoomTest, ANewcomerGetsTheKeyBeforeItsAudioAndASilencedOneIsTakenUpDisabled) {
  connect();
  keys.addKey(1, 7);
  keys.switchTo(1);
  settle();
  // Set before the participant exists, so the wish has to be kept by identity and applied when the
  // audio turns up.
  run(room->setSilenced("p_00000000000000bb", true));
  auto other = client.room->addRemote("p_00000000000000bb");
  auto audio = other->addAudio("TR_a");
  // Drops the loads of the first switch, so the front entry is the one the newcomer caused.
  client.provider->keys.clear();
  room->onParticipantConnected(other);
  settle();
  ASSERT_FALSE(client.provider->keys.empty());
  EXPECT_EQ(std::get<0>(client.provider->keys.front()), "p_00000000000000bb");
  EXPECT_TRUE(audio->subscribed);
  // Silencing keeps the subscription and disables the track.
  EXPECT_FALSE(audio->enabled);
}

// Four entries give two servers. The entry with only a stun address and the bare number are
// dropped, as is the 5 inside the address array, and the udp relay moves ahead of the tcp one
// listed before it.
TEST(LiveKitRoomIce, LinuxOrderThenUrlsTakenAsTheClientWantsThem) {
  std::vector<Json> servers{
      Json{{"urls", "stun:stun.example:3478"}},
      Json{{"urls", Json::array({"turn:t.example:3478?transport=tcp", 5})}, {"username", "u"}, {"credential", "c"}},
      Json(7),
      Json{{"urls", "turn:t.example:3478?transport=udp"}, {"username", "u"}, {"credential", "c"}},
  };
  std::vector<MediaIceServer> out = LiveKitRoom::nativeIce(servers);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].urls, std::vector<std::string>{"turn:t.example:3478?transport=udp"});
  EXPECT_EQ(out[1].urls, std::vector<std::string>{"turn:t.example:3478?transport=tcp"});
  EXPECT_EQ(out[1].username, "u");
}

}  // namespace
}  // namespace plimo::rooms
