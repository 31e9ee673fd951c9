// The system call bridge over a method channel, which other platforms use (never made on Linux):
// the argument maps of its reports, the native end words, the one shared read of the pending
// payload, room pushes read from it, and the claimed and released rooms.

#include <gtest/gtest.h>

#include <map>

#include "app/calls/native_calls.h"
#include "tests/support/context_scope.h"

namespace plimo::calls {
namespace {

using plimo::testing::ContextScope;
using plimo::testing::runTask;

// Answers by method name, with null for a method that has no entry in answers. The gate holds back
// takePendingCall alone, so a test can act while that read is still under way.
class FakeChannel : public NativeCallChannel {
 public:
  async::Task<Json> invoke(std::string method, Json arguments) override {
    // Recorded before any wait or throw, so the list also shows calls that are held or fail.
    calls.emplace_back(method, arguments);
    if (gate && method == "takePendingCall") {
      // Copies of a Deferred share one outcome: the test resolves its own copy and this one wakes.
      async::Deferred<void> held = *gate;
      co_await held.wait();
    }
    if (missing.contains(method)) throw MissingImplementation(method);
    if (broken.contains(method)) throw std::runtime_error("platform error");
    auto found = answers.find(method);
    co_return found == answers.end() ? Json() : found->second;
  }
  std::vector<std::pair<std::string, Json>> calls;
  std::map<std::string, Json> answers;
  std::set<std::string> missing, broken;
  std::optional<async::Deferred<void>> gate;
};

const std::string kId = "0123456789abcdef0123456789abcdef";
const std::string kRoom = "fedcba9876543210fedcba9876543210";

// A well-formed room push, in which the session is "gc_" followed by the call id. Tests change
// single fields of it to see which ones decide whether it is read.
Json roomPayload() {
  return Json{{"call_id", kId}, {"room_id", kRoom}, {"session", "gc_" + kId}, {"from", 42},
              {"name", "Anna"},  {"title", "Team"}, {"expires_in", 30}};
}

TEST(NativeBridgeTest, LinuxHasNoSystemCallInterface) {
  std::unique_ptr<NativeCalls> bridge = NativeCalls::platform();
  ASSERT_NE(dynamic_cast<NoNativeCalls*>(bridge.get()), nullptr);
  EXPECT_FALSE(bridge->ownsCallAudio());
  // False is a settled answer, unlike an empty optional, so there is nothing to wait for on the
  // next line.
  EXPECT_EQ(bridge->ringsNatively(), false) << "the application rings by itself";
  EXPECT_FALSE(bridge->ringsNativelyPending());
  EXPECT_EQ(bridge->takePendingCall(), std::nullopt);
  EXPECT_FALSE(bridge->takeVoipToken().has_value());
}

// A reason without a word of its own becomes "remote". Matching is case-sensitive, which is why
// "Timeout" ends up there while "timeout" gives "unanswered".
TEST(NativeBridgeTest, EndReasonsReachTheSystemAsItsOwnWords) {
  const std::pair<const char*, const char*> cases[] = {
      {"answeredElsewhere", "answeredElsewhere"}, {"answered_elsewhere", "answeredElsewhere"},
      {"declinedElsewhere", "declinedElsewhere"}, {"timeout", "unanswered"},
      {"failed", "failed"},                       {"unreachable", "failed"},
      {"cancel", "remote"},                       {"hangup", "remote"},
      {"busy", "remote"},                         {"Timeout", "remote"},
  };
  for (const auto& [reason, word] : cases) EXPECT_EQ(nativeEndWord(reason), word) << reason;
}

TEST(NativeBridgeTest, ARoomsNativeIdIsItsSessionsHexDigits) {
  EXPECT_EQ(roomNativeId("gc_" + kId), kId);
  const std::string upper = "gc_0123456789ABCDEF0123456789abcdef";
  // In turn: no prefix, 31 digits, 33 digits, upper-case digits, and a different prefix. The error
  // must mention the session, so that its text points to the bad value.
  for (const std::string& bad : {kId, "gc_" + kId.substr(1), "gc_" + kId + "0", upper, "room_" + kId}) {
    try {
      roomNativeId(bad);
      ADD_FAILURE() << bad << " was taken";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find("session"), std::string::npos);
    }
  }
}

// A bad id, session or sender rejects the whole push, while a bad ring time only leaves ringTime
// empty. Numbers are cut to whole seconds and held between 0 and 50: 120 gives 50, -3 gives 0 and
// 12.9 gives 12.
TEST(NativeBridgeTest, ARoomPushIsReadOnlyFromWellFormedIdsAndItsRingIsKeptWithinFiftySeconds) {
  struct Case {
    const char* name;
    Json change;
    bool read;
    std::optional<std::chrono::seconds> ring;
  };
  using std::chrono::seconds;
  const Case cases[] = {
      {"as sent", Json::object(), true, seconds(30)},
      {"a long ring", {{"expires_in", 120}}, true, seconds(50)},
      {"an expired ring", {{"expires_in", -3}}, true, seconds(0)},
      {"a fraction", {{"expires_in", 12.9}}, true, seconds(12)},
      {"a ring in words", {{"expires_in", "soon"}}, true, std::nullopt},
      {"another call's session", {{"session", "gc_" + kRoom}}, false, std::nullopt},
      {"an upper-case id", {{"call_id", "0123456789ABCDEF0123456789ABCDEF"}}, false, std::nullopt},
      {"a sender in words", {{"from", "42"}}, false, std::nullopt},
      {"a short room id", {{"room_id", "abc"}}, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json payload = roomPayload();
    payload.update(c.change);
    std::optional<NativeRoomAction> push = readRoomPush(payload);
    ASSERT_EQ(push.has_value(), c.read);
    if (push) {
      EXPECT_EQ(push->ringTime, c.ring);
      EXPECT_EQ(push->from, 42);
      EXPECT_EQ(push->title, "Team");
    }
  }
  Json unnamed = roomPayload();
  // A name that is no text does not reject the push; it is read as empty.
  unnamed["name"] = 7;
  EXPECT_EQ(readRoomPush(unnamed)->name, "");
}

TEST(NativeBridgeTest, ReportsGoOutAsTheirArgumentMapsAndNoFailureReachesTheCaller) {
  ContextScope scope;
  FakeChannel channel;
  // The two sets stand for different failures: a method the platform does not implement is passed
  // over in silence, while one that throws leaves a line on stderr.
  channel.missing = {"reportAnswering"};
  channel.broken = {"reportConnected"};
  ChannelNativeCalls bridge(channel);
  BotInfo peer = BotInfo::fromPerson(Json{{"id", 42}, {"username", "anna"}, {"name", "Anna"}});
  // The expiry goes out in whole seconds, so the 999 ms are cut off and 1'700'000'000 remains. The
  // outgoing call has no expiry and its map no such key.
  bridge.reportIncoming(CallInfo{kId, instantFromMs(1'700'000'000'999), peer, false});
  bridge.reportOutgoing(CallInfo{kId, std::nullopt, peer, false});
  bridge.reportAnswering(kId);
  ::testing::internal::CaptureStderr();
  bridge.reportConnected(kId);
  // The failure may surface only once the loop has run, so the loop settles before the capture
  // ends.
  scope.settle();
  const std::string lines = ::testing::internal::GetCapturedStderr();
  bridge.reportEnded(kId, "cancel", true);
  // A report that is not local leaves the "local" key out instead of sending false, as the
  // expected map shows.
  bridge.reportEnded(kId, "timeout", false);
  bridge.setMuted(kId, true);
  scope.settle();
  const std::vector<std::pair<std::string, Json>> expected = {
      {"reportIncoming",
       Json{{"call_id", kId}, {"name", "Anna"}, {"handle", "42"}, {"video", false}, {"expires_at", 1'700'000'000}}},
      {"reportOutgoing", Json{{"call_id", kId}, {"name", "Anna"}, {"handle", "42"}}},
      {"reportAnswering", Json{{"call_id", kId}}},
      {"reportConnected", Json{{"call_id", kId}}},
      {"reportEnded", Json{{"call_id", kId}, {"reason", "remote"}, {"local", true}}},
      {"reportEnded", Json{{"call_id", kId}, {"reason", "unanswered"}}},
      {"setMuted", Json{{"call_id", kId}, {"muted", true}}},
  };
  // Compared as a list, so the order of the reports counts too, and the two that failed must be in
  // it.
  EXPECT_EQ(channel.calls, expected);
  EXPECT_EQ(lines, "plimochat: calls: native reportConnected failed\n") << "a missing handler is silent";
}

TEST(NativeBridgeTest, ThePendingPayloadIsReadOnceAndItsRoomIsClaimedAndGivenOnce) {
  ContextScope scope;
  FakeChannel channel;
  Json payload = roomPayload();
  payload["answered"] = true;
  // Text in place of a boolean, to show that it does not count as true.
  payload["ended"] = "true";
  channel.answers["takePendingCall"] = payload;
  async::Deferred<void> gate;
  channel.gate = gate;
  ChannelNativeCalls bridge(channel);
  auto first = bridge.takePendingRoom();
  // Both requests are made before the gate opens, so the second finds the first one's read
  // unfinished and must join it. Without the gate, the test could pass on a read that had already
  // ended.
  auto second = bridge.takePendingRoom();
  plimo::testing::drainPending(scope.context());
  gate.resolve();
  std::optional<PendingNativeRoom> room = runTask(std::move(first), scope.context());
  EXPECT_EQ(runTask(std::move(second), scope.context()), std::nullopt) << "given once";
  // A later read finds the work done and makes no new call, so three requests leave one entry in
  // the channel's list.
  runTask(bridge.readPending(), scope.context());
  EXPECT_EQ(channel.calls.size(), 1u) << "one read, shared";
  ASSERT_TRUE(room);
  EXPECT_EQ(room->roomId, kRoom);
  EXPECT_EQ(room->session, "gc_" + kId);
  EXPECT_TRUE(room->answered);
  EXPECT_FALSE(room->ended) << "only the JSON value true counts";
  EXPECT_EQ(room->ringTime, std::chrono::seconds(30));
  // Rooms are claimed under the call id taken from the session, not under the room id.
  EXPECT_EQ(bridge.claimedRooms(), std::set<std::string>{kId});
  EXPECT_EQ(bridge.takePendingCall(), std::nullopt) << "a room is no one-to-one call";
}

TEST(NativeBridgeTest, AMalformedRoomPayloadGivesNoRoomAndClaimsNothing) {
  ContextScope scope;
  FakeChannel channel;
  Json payload = roomPayload();
  // The session is well formed but names another id than call_id, which is enough to refuse the
  // payload.
  payload["session"] = "gc_" + kRoom;
  channel.answers["takePendingCall"] = payload;
  ChannelNativeCalls bridge(channel);
  EXPECT_EQ(runTask(bridge.takePendingRoom(), scope.context()), std::nullopt);
  EXPECT_TRUE(bridge.claimedRooms().empty());
}

TEST(NativeBridgeTest, AOneToOnePendingCallIsGivenOnceAfterTheRead) {
  ContextScope scope;
  FakeChannel channel;
  channel.answers["takePendingCall"] =
      Json{{"call_id", kId}, {"from", 42}, {"name", "Anna"}, {"answered", true}, {"expires_in", 20.5}};
  ChannelNativeCalls bridge(channel);
  // This method does not wait: it hands out what a finished read has left, so before readPending
  // it has nothing to give.
  EXPECT_EQ(bridge.takePendingCall(), std::nullopt) << "not read yet";
  runTask(bridge.readPending(), scope.context());
  std::optional<PendingNativeCall> call = bridge.takePendingCall();
  ASSERT_TRUE(call);
  EXPECT_EQ(call->callId, kId);
  EXPECT_EQ(call->from, 42);
  EXPECT_TRUE(call->answered);
  EXPECT_FALSE(call->ended);
  EXPECT_EQ(call->ringTime, std::chrono::seconds(20));
  EXPECT_EQ(bridge.takePendingCall(), std::nullopt);
  // The payload was a one-to-one call, so the room side gets nothing from the same read.
  EXPECT_EQ(runTask(bridge.takePendingRoom(), scope.context()), std::nullopt);
}

TEST(NativeBridgeTest, TheLastSixteenReleasedRoomsAreKept) {
  FakeChannel channel;
  ChannelNativeCalls bridge(channel);
  std::vector<std::string> ids;
  for (int i = 0; i < 17; ++i) {
    // Thirty zeros and two digits make 32 characters, from ...00 to ...16, so the ids sort in the
    // order they are made.
    ids.push_back(std::string(30, '0') + (i < 10 ? "0" : "") + std::to_string(i));
    bridge.claimRoom(ids.back());
  }
  // Releasing a room that was never claimed leaves no trace; otherwise it would stand in the list
  // compared below.
  bridge.releaseRoom("not-claimed");
  for (const std::string& id : ids) bridge.releaseRoom(id);
  // Seventeen releases into sixteen places push out the oldest, ids[0].
  EXPECT_EQ(bridge.releasedRooms(), std::deque<std::string>(ids.begin() + 1, ids.end()));
  EXPECT_TRUE(bridge.claimedRooms().empty());
  // Claiming a released room again takes it out of the released list, 16 to 15, and its next
  // release puts it at the back as the newest.
  bridge.claimRoom(ids[5]);
  EXPECT_EQ(bridge.releasedRooms().size(), 15u);
  EXPECT_EQ(std::count(bridge.releasedRooms().begin(), bridge.releasedRooms().end(), ids[5]), 0);
  bridge.releaseRoom(ids[5]);
  EXPECT_EQ(bridge.releasedRooms().back(), ids[5]);
}

TEST(NativeBridgeTest, WhetherTheSystemRingsIsWaitedForUntilThePlatformTells) {
  FakeChannel channel;
  ChannelNativeCalls bridge(channel);
  EXPECT_EQ(bridge.ringsNatively(), std::nullopt);
  // Taken before the answer is known, as a waiting caller would do. Setting the answer must settle
  // this very handle, and from then on no new one is given out.
  std::optional<async::Deferred<void>> pending = bridge.ringsNativelyPending();
  ASSERT_TRUE(pending);
  EXPECT_FALSE(pending->settled());
  bridge.setRingsNatively(true);
  EXPECT_TRUE(pending->settled());
  EXPECT_EQ(bridge.ringsNatively(), true);
  EXPECT_FALSE(bridge.ringsNativelyPending()) << "nothing left to wait for";
}

}  // namespace
}  // namespace plimo::calls
