// The room calls controller against the service double, with the fake media client, on the
// virtual clock.

#include "app/rooms/room_calls.h"

#include <gtest/gtest.h>

#include "app/api/api_exception.h"
#include "app/api/live_socket.h"
#include "app/api/room_frames.h"
#include "app/calls/turn_tickets.h"
#include "app/records/chat_id.h"
#include "plimo_room_crypto/bytes.h"
#include "plimo_room_crypto/session/device_key_store.h"
#include "tests/app/api/endpoint_fixture.h"
#include "tests/app/rooms/fake_room_client.h"

namespace plimo::testing {
namespace {

using rooms::RoomCalls;
using rooms::testing::FakeKeys;
using rooms::testing::FakeRoomClient;

const std::string kOwn = "p_00000000000000aa";
const std::string kOther = "p_00000000000000bb";
const std::string kRoom(32, 'c');
const std::string kSession = "gc_" + std::string(32, 'd');

// Encodes the JSON text as unpadded-style token segments are carried, in the URL form of base64.
std::string part(const Json& json) {
  const std::string text = json.dump();
  return room_crypto::b64u(room_crypto::Bytes(text.begin(), text.end()));
}
// Builds a three-part token with an empty signature. It is enough for code that reads the `sub`
// claim without verifying the token.
std::string tokenFor(const std::string& identity) {
  return part(Json{{"alg", "none"}}) + "." + part(Json{{"sub", identity}}) + ".";
}

struct FakeDevices final : rooms::RoomDevices {
  int reapplies = 0;
  int follows = 0;
  int stops = 0;
  std::optional<async::Deferred<void>> gate;
  async::Task<void> reapply() override {
    ++reapplies;
    // The call is counted before the wait, so a held reapply is already visible.
    if (gate) co_await gate->wait();
  }
  std::function<void()> follow() override {
    ++follows;
    // The returned function ends the following and counts it. It refers to this object, which must
    // outlive whoever holds it.
    return [this] { ++stops; };
  }
};

// Builds a RoomCalls whose dependencies are members of the fixture. The lambdas read those members
// when called, so a test steers a decision by changing a field such as otherBusy or
// mediaAvailable, even after construction.
class RoomCallsTest : public DemoTest {
 protected:
  RoomCallsTest()
      : frames(clock),
        tickets([this]() -> async::Task<TurnTicket> { co_return cachedTicket(); }, clock) {
    RoomCalls::Deps deps;
    deps.api = api.get();
    deps.clock = &clock;
    deps.deviceId = "device-0001";
    deps.deviceKeys = &deviceKeys;
    deps.rooms = &frames;
    deps.devices = &devices;
    deps.endCall = [this]() -> async::Task<void> {
      ++endCalls;
      // Ending the other call also frees the line, so the join that follows finds nothing busy.
      otherBusy = false;
      co_return;
    };
    deps.isBlocked = [this](int64_t id) { return blocked.contains(id); };
    deps.onLibraryFailed = [this] { ++libraryFailures; };
    deps.otherCallBusy = [this] { return otherBusy; };
    deps.stopVoiceChat = [this] { ++voiceStops; };
    deps.tickets = &tickets;
    deps.loadMediaClient = [this]() -> rooms::RoomMediaClient& {
      // Stands for a media library that cannot be loaded; the controller has to turn the exception
      // into an end of the call.
      if (!mediaAvailable) throw std::runtime_error("no module");
      return client;
    };
    deps.makeKeys = [this](const RoomCalls::KeyParams& params) {
      keyParams.push_back(params);
      // Ownership passes to the controller and the fixture keeps a bare pointer, valid only while
      // that call lasts. The disposed flag therefore lives in the fixture, where it can be read
      // after the keys are gone.
      auto made = std::make_unique<FakeKeys>();
      made->own = params.identity;
      keysDisposed = false;
      made->disposedFlag = &keysDisposed;
      keys = made.get();
      return made;
    };
    calls = std::make_unique<RoomCalls>(std::move(deps));
  }
  ~RoomCallsTest() override {
    // Disposed and freed before the other members go, because the controller holds pointers to
    // them.
    calls->dispose();
    calls.reset();
  }

  void run(async::Task<void> task) { ServiceTest::finish(completed(std::move(task))); }
  std::optional<ApiException> refusal(async::Task<void> task) {
    // Waits for the task and returns its ApiException. The result is empty if it succeeded or
    // failed in another way.
    auto out = start(completed(std::move(task)));
    EXPECT_TRUE(waitReal([&] { return out->done; }));
    return out->errorAs<ApiException>();
  }

  TurnTicket cachedTicket() {
    TurnTicket ticket;
    ticket.iceServers = {Json{{"urls", "turn:cached.example:3478?transport=udp"}}};
    // The expiry is counted from the virtual wall clock at the moment of the call, so a ticket has
    // exactly ticketLeftMs left when it is handed out.
    ticket.expiresAt = Instant(std::chrono::milliseconds(clock.wallMs() + ticketLeftMs));
    return ticket;
  }

  // A join answer whose token and identity agree. Tests that need a bad answer change one field of
  // it, so that field alone explains the outcome.
  Json answer(const std::string& identity, int64_t people = 0) {
    return Json{{"token", tokenFor(identity)}, {"identity", identity}, {"session", kSession}, {"room_id", kRoom},
                {"key", {{"mode", "wait"}}},   {"url", "wss://media.example"}, {"ice_servers", Json::array()},
                {"people", people}};
  }
  // The next start of the group's room answers `body` with `status`.
  void nextStart(const Json& body, unsigned status = 200) {
    // A group's chat id is negative and offset by the base, so the server's id is recovered by
    // undoing both: for group 5 the chat id is -(base + 5), and -group - base gives 5. Despite its
    // name, failNext also serves a status of 200 here, as a canned answer.
    service.failNext("POST", "/api/v1/groups/" + std::to_string(-group - kGroupChatBase) + "/call", status, {}, body);
  }
  void join() {
    run(calls->startOrJoin(group));
    // The result of the wait is not checked; a join that gets stuck shows up in the caller's own
    // check of the phase.
    waitReal([&] { return calls->phase() != RoomPhase::joining; });
  }
  // Ends in waitingKey and not in active, since FakeKeys announces no key by itself. A failed
  // ASSERT here returns from this helper only, and the test goes on.
  void joinActive(int64_t people = 0) {
    nextStart(answer(kOwn, people));
    join();
    ASSERT_EQ(calls->phase(), RoomPhase::waitingKey);
  }
  size_t startRequests() {
    return service.requestsTo("POST", "/api/v1/groups/" + std::to_string(-group - kGroupChatBase) + "/call").size();
  }
  void roster(const Json& members) {
    calls->onFrame(Json{{"type", "room_roster"}, {"session", kSession}, {"members", members}});
  }
  static Json member(const std::string& p, int64_t id, const std::string& name, const std::string& key = "") {
    Json m{{"p", p}, {"id", id}, {"name", name}};
    // An empty key is left out of the entry instead of being sent as an empty string.
    if (!key.empty()) m["public_key"] = key;
    return m;
  }

  rooms::testing::MemoryDeviceKeys deviceKeys;
  RoomFrames frames;
  calls::TurnTickets tickets;
  FakeDevices devices;
  FakeRoomClient client;
  FakeKeys* keys = nullptr;  // the last made; gone once its call ended
  bool keysDisposed = false;
  std::vector<RoomCalls::KeyParams> keyParams;
  std::set<int64_t> blocked;
  bool otherBusy = false;
  bool mediaAvailable = true;
  int endCalls = 0;
  int libraryFailures = 0;
  int voiceStops = 0;
  // Ten minutes, long enough for the ticket to be reused without a new request.
  int64_t ticketLeftMs = 600000;
  std::unique_ptr<RoomCalls> calls;
};

TEST_F(RoomCallsTest, AJoinThroughTheDoubleConnectsWithTheTokensIdentity) {
  join();
  EXPECT_EQ(calls->phase(), RoomPhase::waitingKey);
  ASSERT_TRUE(calls->identity());
  EXPECT_EQ(keyParams.at(0).identity, *calls->identity());
  // The double's own answer makes the first member create the key, whereas answer() tells the
  // member to wait for one.
  EXPECT_EQ(keyParams.at(0).mode, room_crypto::KeyMode::create);
  EXPECT_EQ(keys->starts, 1);
  EXPECT_EQ(client.room->url, "ws://127.0.0.1:7880");  // the double's loopback media address
  // This is the user's wish, already on while the phase is waitingKey. The media room's microphone
  // follows once a key is agreed.
  EXPECT_TRUE(calls->micOn());
  EXPECT_EQ(devices.follows, 1);
  EXPECT_EQ(voiceStops, 1);
  Json body = service.requestsTo("POST", "/api/v1/groups/" + std::to_string(-group - kGroupChatBase) + "/call")
                  .at(0)
                  .json();
  EXPECT_EQ(body["device_id"], "device-0001");
  EXPECT_TRUE(body["public_key"].is_string());
}

TEST_F(RoomCallsTest, TheJoinAnswerSendsTheRoomToTheMediaServerTheDoubleIsToldOf) {
  service.setRoomMediaUrl("ws://127.0.0.1:17881");
  join();
  EXPECT_EQ(client.room->url, "ws://127.0.0.1:17881");
}

TEST_F(RoomCallsTest, AnIdentityThatDiffersFromTheTokensEndsLost) {
  Json body = answer(kOwn);
  // Only the token is changed, so it names another person than the answer does. The mismatch has
  // to be noticed before a media room is made.
  body["token"] = tokenFor(kOther);
  nextStart(body);
  join();
  EXPECT_EQ(calls->phase(), RoomPhase::lost);
  EXPECT_EQ(calls->code(), "identity_mismatch");
  EXPECT_EQ(client.roomsMade, 0);
}

// Pins the boundary on the number of people reported in the join answer: with 7 the microphone
// starts on, with 8 it starts muted.
TEST_F(RoomCallsTest, SevenPeopleBeforeLeaveTheMicrophoneOnEightMute) {
  joinActive(7);
  EXPECT_TRUE(calls->micOn());
  run(calls->leave());
  calls->dismiss();
  // The client would hand out the first call's room again, with everything recorded on it.
  client.room = std::make_shared<rooms::testing::FakeRoom>();
  nextStart(answer(kOwn, 8));
  join();
  EXPECT_FALSE(calls->micOn());
}

TEST_F(RoomCallsTest, ServerRefusalsEndWithTheirReasons) {
  struct Case {
    unsigned status;
    Json body;
    RoomEndReason reason;
    std::optional<std::string> message;
  };
  // The server's text is kept for not_allowed alone, and a text of blanks counts as none. A full
  // room has its own reason and drops the text, and an unknown code becomes failed while the code
  // itself is kept. Each round joins from the ended state of the one before.
  for (const Case& c : {Case{403, {{"error", "Chỉ quản trị viên"}, {"code", "not_allowed"}}, RoomEndReason::notAllowed, "Chỉ quản trị viên"},
                        Case{403, {{"error", "  "}, {"code", "not_allowed"}}, RoomEndReason::notAllowed, std::nullopt},
                        Case{409, {{"error", "Đầy"}, {"code", "room_full"}}, RoomEndReason::full, std::nullopt},
                        Case{400, {{"error", "?"}, {"code", "brand_new"}}, RoomEndReason::failed, std::nullopt}}) {
    SCOPED_TRACE(c.body.dump());
    nextStart(c.body, c.status);
    join();
    EXPECT_EQ(calls->phase(), RoomPhase::ended);
    EXPECT_EQ(calls->reason(), c.reason);
    EXPECT_EQ(calls->code(), c.body["code"].get<std::string>());
    EXPECT_EQ(calls->message(), c.message);
  }
}

TEST_F(RoomCallsTest, AChatThatIsNotAGroupEndsNotAllowedWithoutARequest) {
  // Empties the log first, so requests made during setup do not count against the check below.
  service.clearLog();
  run(calls->startOrJoin(person));
  EXPECT_EQ(calls->phase(), RoomPhase::ended);
  EXPECT_EQ(calls->reason(), RoomEndReason::notAllowed);
  EXPECT_EQ(calls->code(), "not_allowed");
  EXPECT_FALSE(calls->message());
  EXPECT_TRUE(service.requestLog().empty());
}

TEST_F(RoomCallsTest, WithoutTheMediaClientTheJoinEndsUnavailable) {
  mediaAvailable = false;
  service.clearLog();
  join();
  EXPECT_EQ(calls->phase(), RoomPhase::lost);
  EXPECT_TRUE(calls->libraryLoadFailed());
  EXPECT_EQ(libraryFailures, 1);
  // The media client is loaded before the server is asked, so a device that cannot take part does
  // not start a room for the group.
  EXPECT_TRUE(service.requestLog().empty());
}

TEST_F(RoomCallsTest, ADeviceKeyStoreThatNeverAnswersEndsTheJoinInTime) {
  deviceKeys.hanging.emplace();
  service.clearLog();
  auto joined = start(completed(calls->startOrJoin(group)));
  EXPECT_EQ(calls->phase(), RoomPhase::joining);
  // Stops one millisecond short of the limit, so the next advance shows that the join ends exactly
  // on it.
  clock.advance(RoomCalls::kDeviceKeyLimit - async::Millis(1));
  EXPECT_EQ(calls->phase(), RoomPhase::joining);
  clock.advance(async::Millis(1));
  ASSERT_TRUE(waitReal([&] { return joined->done && calls->phase() != RoomPhase::joining; }));
  EXPECT_EQ(calls->phase(), RoomPhase::ended);
  EXPECT_EQ(calls->reason(), RoomEndReason::failed);
  EXPECT_EQ(calls->code(), "failed");
  EXPECT_TRUE(service.requestLog().empty());

  // The keyring answers at last: the next join goes through with the key it gives.
  deviceKeys.hanging->resolve();
  deviceKeys.hanging.reset();
  join();
  EXPECT_EQ(calls->phase(), RoomPhase::waitingKey);
}

// None of these addresses may be used: the first three have a scheme not accepted for another
// host, and the last has no host. Plain ws is accepted on the loopback address, as the join
// through the double shows.
TEST_F(RoomCallsTest, AClearTextMediaAddressOnAnotherHostNeverConnects) {
  for (const char* url : {"ws://media.example/rtc", "http://media.example", "ftp://media.example", "wss://"}) {
    SCOPED_TRACE(url);
    Json body = answer(kOwn);
    body["url"] = url;
    nextStart(body);
    join();
    EXPECT_EQ(calls->phase(), RoomPhase::lost);
    EXPECT_EQ(calls->code(), "connect");
    // The fake room stores the token as soon as connect is called, so an empty one proves it was
    // not. The accepted address has to come last for this check to hold.
    EXPECT_TRUE(client.room->token.empty());
  }
  Json body = answer(kOwn);
  // An https address is accepted and handed to the media client with the wss scheme.
  body["url"] = "https://media.example";
  nextStart(body);
  join();
  EXPECT_EQ(client.room->url, "wss://media.example");
}

TEST_F(RoomCallsTest, AReconnectionMustComeBackWithinThirtySeconds) {
  joinActive();
  client.room->listener->onReconnecting();
  EXPECT_EQ(calls->phase(), RoomPhase::reconnecting);
  // 29999 ms leaves the call waiting, and the one further millisecond makes 30000, when it is
  // given up.
  clock.advance(async::Millis(29999));
  EXPECT_EQ(calls->phase(), RoomPhase::reconnecting);
  clock.advance(async::Millis(1));
  waitReal([&] { return calls->phase() == RoomPhase::lost; });
  EXPECT_EQ(calls->phase(), RoomPhase::lost);
  EXPECT_EQ(calls->code(), "reconnect");
}

TEST_F(RoomCallsTest, ARestoreAtTenSecondsReturnsToTheCall) {
  joinActive();
  int restored = 0;
  calls->onRestored = [&] { ++restored; };
  client.room->listener->onReconnecting();
  clock.advance(async::Millis(10000));
  client.room->listener->onReconnected();
  ASSERT_TRUE(waitReal([&] { return restored == 1; }));
  EXPECT_EQ(calls->phase(), RoomPhase::waitingKey);
  EXPECT_TRUE(calls->connected());
  // Forty seconds after the drop, well past the thirty allowed. Staying in the call shows that the
  // restore stopped the countdown.
  clock.advance(async::Millis(30000));
  EXPECT_EQ(calls->phase(), RoomPhase::waitingKey);
}

// Runs the first relay refresh of a call whose cached ticket has `leftMs` left; the URL handed over
// and the number of requests for a new ticket.
class RoomTicketTest : public RoomCallsTest {
 protected:
  std::pair<std::string, size_t> refreshWith(int64_t leftMs) {
    // Set before the join, so whenever the controller first takes a ticket it already has this
    // lifetime.
    ticketLeftMs = leftMs;
    joinActive();
    const size_t before = service.requestsTo("POST", "/api/v1/calls/turn").size();
    clock.advance(RoomCalls::kTicketPeriod);
    // answer() sends an empty server list, so a non-empty one means the refresh has reached the
    // room. This is where setConnectOptions leaves its trace.
    EXPECT_TRUE(waitReal([&] { return !client.room->kept.iceServers.empty(); }));
    if (client.room->kept.iceServers.empty()) return {"", 0};
    return {client.room->kept.iceServers[0].urls.at(0), service.requestsTo("POST", "/api/v1/calls/turn").size() - before};
  }
};

// Together with the next test this brackets the limit: 600000 ms left is enough to reuse the
// ticket, 500000 ms is not.
TEST_F(RoomTicketTest, SixHundredSecondsLeftIsHandedOverWithoutARequest) {
  EXPECT_EQ(refreshWith(600000), std::make_pair(std::string("turn:cached.example:3478?transport=udp"), size_t(0)));
}

TEST_F(RoomTicketTest, FiveHundredSecondsLeftAsksForANewOne) {
  EXPECT_EQ(refreshWith(500000), std::make_pair(std::string("turn:127.0.0.1:3478?transport=udp"), size_t(1)));
}

TEST_F(RoomTicketTest, AFailedAskHandsOverTheCachedOne) {
  // The request is made and fails with 503. The cached ticket still has 500 seconds left, so it is
  // handed over instead of leaving the room without a relay.
  service.failNext("POST", "/api/v1/calls/turn", 503);
  EXPECT_EQ(refreshWith(500000), std::make_pair(std::string("turn:cached.example:3478?transport=udp"), size_t(1)));
}

TEST_F(RoomCallsTest, ARoomStateWithoutTheJoinedSessionEndsTheRoom) {
  joinActive();
  calls->onFrame(Json{{"type", "room_state"}, {"room_id", kRoom}, {"session", kSession}, {"group_id", -group - kGroupChatBase}});
  EXPECT_EQ(calls->phase(), RoomPhase::waitingKey);
  // The same frame without a session means the room is over. The first frame, which carries the
  // joined session, must leave the call alone.
  calls->onFrame(Json{{"type", "room_state"}, {"room_id", kRoom}, {"group_id", -group - kGroupChatBase}});
  waitReal([&] { return calls->phase() == RoomPhase::ended; });
  EXPECT_EQ(calls->phase(), RoomPhase::ended);
  EXPECT_EQ(calls->reason(), RoomEndReason::ended);
  // The entry for the chat remains after the end, but without a session.
  EXPECT_FALSE(calls->roomOfChat(group)->session);
}

Json ringFrame(double expiresIn = 30) {
  return Json{{"type", "room_ring"}, {"room_id", kRoom}, {"session", kSession}, {"title", "Nhóm"},
              {"from", {{"id", 5}, {"name", "An"}}}, {"expires_in", expiresIn}};
}

TEST_F(RoomCallsTest, ARingLastsItsThirtySeconds) {
  calls->onFrame(ringFrame());
  ASSERT_TRUE(calls->ring());
  // The ring still stands at 29999 ms and is gone at 30000, the thirty seconds given in the frame.
  clock.advance(async::Millis(29999));
  EXPECT_TRUE(calls->ring());
  clock.advance(async::Millis(1));
  EXPECT_FALSE(calls->ring());
}

TEST_F(RoomCallsTest, RingsAreIgnoredWhileBusyOrInAOneToOneCall) {
  otherBusy = true;
  calls->onFrame(ringFrame());
  EXPECT_FALSE(calls->ring());
  // Cleared so that the second ring is ignored because of the joined room alone, not the other
  // call.
  otherBusy = false;
  joinActive();
  calls->onFrame(ringFrame());
  EXPECT_FALSE(calls->ring());
}

TEST_F(RoomCallsTest, ARingStopsForItsSessionAndADeclineTellsTheServer) {
  calls->onFrame(ringFrame());
  // This stop names another session, so it must not silence the ring on show.
  calls->onFrame(Json{{"type", "room_ring_stop"}, {"session", "gc_" + std::string(32, 'e')}});
  EXPECT_TRUE(calls->ring());
  calls->onFrame(Json{{"type", "room_ring_stop"}, {"session", kSession}, {"reason", "answered_elsewhere"}});
  EXPECT_FALSE(calls->ring());
  calls->onFrame(ringFrame());
  calls->declineRing();
  // The ring disappears at once, without waiting for the server; the decline is sent in the
  // background, hence the wait below.
  EXPECT_FALSE(calls->ring());
  EXPECT_TRUE(waitReal([&] { return !service.requestsTo("POST", "/api/v1/group-calls/" + kRoom + "/decline").empty(); }));
}

TEST_F(RoomCallsTest, TheRosterKeepsTheFirstEntryOfAnIdentityAndNamesAChangedKey) {
  joinActive();
  // The third entry repeats an identity and is dropped, leaving two people. No key change is named
  // yet, because there is no earlier roster to compare with.
  roster(Json::array({member(kOwn, 1, "Me", "K1"), member(kOther, 2, "Bình", "K2"), member(kOther, 3, "Twice")}));
  ASSERT_EQ(calls->roster().size(), 2u);
  EXPECT_EQ(calls->roster()[1].name, "Bình");
  EXPECT_FALSE(calls->keyChangedName());
  // The same identity now comes with K2b in place of K2, which is what marks the key as changed.
  roster(Json::array({member(kOwn, 1, "Me", "K1"), member(kOther, 2, "Bình", "K2b")}));
  EXPECT_EQ(calls->keyChangedName(), "Bình");
  std::vector<RoomPerson> people = calls->people();
  ASSERT_EQ(people.size(), 2u);
  EXPECT_TRUE(people[0].me);
  EXPECT_TRUE(people[0].muted);  // the key is not ready yet
  EXPECT_TRUE(people[1].muted);  // nothing reported for them yet
}

TEST_F(RoomCallsTest, ABlockedMemberIsSilencedOnThisDeviceOnly) {
  joinActive();
  auto other = client.room->addRemote(kOther);
  auto audio = other->addAudio("TR_b");
  // Blocks are kept by account id while audio is tied to an identity. The roster entry links the
  // two, so silencing can happen only once it has arrived.
  blocked.insert(2);
  service.clearLog();
  roster(Json::array({member(kOwn, 1, "Me"), member(kOther, 2, "Bình")}));
  EXPECT_TRUE(calls->silencedBlocked().contains(kOther));
  EXPECT_TRUE(waitReal([&] { return !audio->enabled; }));
  blocked.clear();
  // Changing the set tells the controller nothing; this call makes it look at the blocks again.
  calls->blocksChanged();
  EXPECT_TRUE(waitReal([&] { return audio->enabled; }));
  // Neither the silencing nor its end may reach the server, since both concern this device alone.
  EXPECT_TRUE(service.requestLog().empty());
}

TEST_F(RoomCallsTest, ModerationGoesToTheRoomAndFailsLocallyAfterTheEnd) {
  // Joins through the double, not with a canned answer, so that the server knows the room the
  // moderation request names.
  join();
  // The room's state, as the server tells the group's members.
  const std::string path = "/api/v1/groups/" + std::to_string(-group - kGroupChatBase) + "/call";
  // A second member starting a call in the group lands in the same room, and the answer supplies
  // its id. The fixture has no live socket, so the state frame is fed in by hand below.
  Json other = service.call("POST", path, {{"public_key", "K"}, {"device_id", "device-0002"}},
                            {{"Authorization", "Bearer " + service.demoToken()}}).json();
  calls->onFrame(Json{{"type", "room_state"}, {"room_id", other["room_id"]}, {"session", *calls->session()},
                      {"group_id", -group - kGroupChatBase}, {"people", 2}});
  ASSERT_TRUE(calls->forcedRoomId());
  const std::string room = *calls->forcedRoomId();
  const std::string me = *calls->identity();
  run(calls->muteMember(me));
  auto sent = service.requestsTo("POST", "/api/v1/call-rooms/" + room + "/manage");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].json(), (nlohmann::json{{"action", "mute"}, {"identity", me}}));
  run(calls->leave());
  service.clearLog();
  std::optional<ApiException> refused = refusal(calls->muteMember(me));
  ASSERT_TRUE(refused);
  // This refusal is made on the device: the log stays empty, and the error has the same shape as
  // one from the server.
  EXPECT_EQ(refused->status, 409);
  EXPECT_EQ(refused->code, "no_session");
  EXPECT_TRUE(service.requestLog().empty());
}

TEST_F(RoomCallsTest, AFailedMediaLeaveStillEndsTheRoomAndALaterJoinWorks) {
  joinActive();
  client.room->disconnectFailure = "socket gone";
  // The disconnect throws, yet the leave must complete: the phase ends as left and the keys are
  // disposed.
  run(calls->leave());
  EXPECT_EQ(calls->phase(), RoomPhase::ended);
  EXPECT_EQ(calls->reason(), RoomEndReason::left);
  EXPECT_TRUE(keysDisposed);
  // The old room still carries its disconnect failure, so the next call gets a new one.
  client.room = std::make_shared<rooms::testing::FakeRoom>();
  nextStart(answer(kOwn));
  join();
  EXPECT_EQ(calls->phase(), RoomPhase::waitingKey);
}

TEST_F(RoomCallsTest, LeavingWhileTheConnectionIsMadeEndsLeftAndTheJoinStopsThere) {
  client.room->connectGate.emplace();
  nextStart(answer(kOwn));
  auto joining = start(completed(calls->startOrJoin(group)));
  // The fake records the token just before waiting at the gate, so this is the sign that the join
  // is held inside connect.
  ASSERT_TRUE(waitReal([&] { return !client.room->token.empty(); }));
  EXPECT_EQ(calls->phase(), RoomPhase::joining);
  run(calls->leave());
  EXPECT_EQ(calls->phase(), RoomPhase::ended);
  EXPECT_EQ(calls->reason(), RoomEndReason::left);
  // Let go only after the leave has finished. The join then resumes into a call that is over and
  // must neither change the phase nor apply the devices.
  client.room->connectGate->resolve();
  ASSERT_TRUE(waitReal([&] { return joining->done; }));
  EXPECT_EQ(calls->phase(), RoomPhase::ended);
  EXPECT_EQ(devices.reapplies, 0);
  EXPECT_TRUE(client.room->disposed);
  EXPECT_TRUE(keysDisposed);
}

TEST_F(RoomCallsTest, AKeyThatIsAgreedMakesTheRoomActiveAndTurnsTheMicrophoneOn) {
  // FakeKeys starts without a key, so the key, the switch and the permission are supplied in that
  // order below.
  joinActive();
  keys->addKey(1, 1);
  keys->switchTo(1);
  room_crypto::KeyClientEvent allowed{.kind = room_crypto::KeyClientEvent::Kind::micAllowed};
  allowed.allowed = true;
  keys->emit(allowed);
  // Checked without waiting, because emit calls the listeners directly. The microphone is switched
  // by a task and needs the wait.
  EXPECT_EQ(calls->phase(), RoomPhase::active);
  EXPECT_TRUE(waitReal([&] { return client.room->micOn(); }));
}

TEST_F(RoomCallsTest, ASwitchFromAOneToOneCallIsAskedFirst) {
  otherBusy = true;
  run(calls->startOrJoin(group));
  // With no confirmSwitch set there is no consent, so nothing is sent and the phase stays idle,
  // which leaves the later join possible.
  EXPECT_EQ(calls->phase(), RoomPhase::idle);
  EXPECT_EQ(startRequests(), 0u);
  calls->confirmSwitch = []() -> async::Task<std::optional<bool>> { co_return true; };
  join();
  // The other call is ended exactly once, and its endCall clears otherBusy before the room is
  // entered.
  EXPECT_EQ(endCalls, 1);
  EXPECT_EQ(calls->phase(), RoomPhase::waitingKey);
}

TEST_F(RoomCallsTest, ARoomLineJoinsOnlyTheLiveRoomOfItsOwnChat) {
  const int64_t gid = -group - kGroupChatBase;
  const std::string other(32, 'e');
  // No room is known yet. Afterwards the line joins only if the room is live, its id matches and
  // the chat is its own; each check below breaks one of these.
  EXPECT_FALSE(rooms::roomLineJoins(*calls, group, kRoom));
  calls->onFrame(Json{{"type", "room_state"}, {"room_id", kRoom}, {"session", kSession}, {"group_id", gid}});
  EXPECT_TRUE(rooms::roomLineJoins(*calls, group, kRoom));
  EXPECT_FALSE(rooms::roomLineJoins(*calls, group, other));
  EXPECT_FALSE(rooms::roomLineJoins(*calls, person, kRoom));
  calls->onFrame(Json{{"type", "room_state"}, {"room_id", kRoom}, {"group_id", gid}});
  EXPECT_FALSE(rooms::roomLineJoins(*calls, group, kRoom));
}

// The room frames as the double sends them on the live socket, fed to the controller as the
// application state feeds it.
class RoomFramesServiceTest : public RoomCallsTest {
 protected:
  RoomFramesServiceTest() {
    socket = std::make_unique<LiveSocket>(
        api->socketEndpoint(),
        [this](const Json& frame) {
          // Other frames on the socket do not concern the controller; a frame without a type gives
          // an empty string and is skipped.
          if (kit::stringOr(frame, "type").rfind("room_", 0) == 0) calls->onFrame(frame);
        },
        [](bool) {}, [](bool) {});
    socket->open();
    // Waits for the socket to be ready, so that frames sent because of a later join are not
    // missed.
    EXPECT_TRUE(waitReal([&] { return socket->ready(); }));
  }
  // The frame handler uses `calls`, which the base destructor disposes and frees, so the socket
  // has to go first.
  ~RoomFramesServiceTest() override { socket.reset(); }
  Json rooms() { return service.control("GET", "/_control/rooms"); }

  std::unique_ptr<LiveSocket> socket;
};

TEST_F(RoomFramesServiceTest, TheDoublesRoomStateFillsTheRoomAndItsEndEndsTheCall) {
  join();
  // The room id arrives in a frame on the socket, separately from the join answer, so it may come
  // after join has returned.
  ASSERT_TRUE(waitReal([&] { return calls->forcedRoomId().has_value(); }));
  EXPECT_EQ(calls->roomOfChat(group)->session, calls->session());
  EXPECT_TRUE(calls->hasLiveRooms());
  service.control("POST", "/_control/rooms/end", {{"room_id", *calls->forcedRoomId()}});
  // The end is announced by a frame too; nothing on this side leaves the call.
  ASSERT_TRUE(waitReal([&] { return calls->phase() == RoomPhase::ended; }));
  EXPECT_EQ(calls->reason(), RoomEndReason::ended);
  EXPECT_FALSE(calls->hasLiveRooms());
}

TEST_F(RoomFramesServiceTest, AMismatchingJoinAnswerOfTheDoubleEndsLost) {
  // The wrong identity comes from the double's own join handling here, not from a canned body.
  service.control("POST", "/_control/rooms/mismatch", {{"times", 1}});
  join();
  EXPECT_EQ(calls->phase(), RoomPhase::lost);
  EXPECT_EQ(calls->code(), "identity_mismatch");
}

TEST_F(RoomFramesServiceTest, ARingFromTheDoubleIsAcceptedIntoAJoinOfItsRoom) {
  // Another member starts the room; this user is rung.
  const std::string path = "/api/v1/groups/" + std::to_string(-group - kGroupChatBase) + "/call";
  Json started = service.call("POST", path, {{"public_key", "K"}, {"device_id", "device-0002"}},
                              {{"Authorization", "Bearer " + service.demoToken()}}).json();
  // The frame about the started room must arrive first, so the ring is for a room the controller
  // already knows as live.
  ASSERT_TRUE(waitReal([&] { return calls->hasLiveRooms(); }));
  service.control("POST", "/_control/rooms/ring", {{"account", me}, {"room_id", started["room_id"]}, {"from", me}, {"expires_in", 30}});
  ASSERT_TRUE(waitReal([&] { return calls->ring().has_value(); }));
  EXPECT_EQ(calls->ring()->session, started["session"].get<std::string>());
  run(calls->acceptRing());
  waitReal([&] { return calls->phase() != RoomPhase::joining; });
  EXPECT_EQ(calls->phase(), RoomPhase::waitingKey);
  EXPECT_FALSE(calls->ring());
  EXPECT_EQ(calls->chatId(), group);
  // Accepting joins the rung room by its id and does not go through the group's call address,
  // which is the one that starts a room.
  EXPECT_EQ(service.requestsTo("POST", "/api/v1/call-rooms/" + started["room_id"].get<std::string>() + "/join").size(), 1u);
}

}  // namespace
}  // namespace plimo::testing
