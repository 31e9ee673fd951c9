// The service double's group call rooms over real HTTP and WebSocket on 127.0.0.1: a room's start
// rings the other members, a join stops the joiner's rings and is no missed room, only the keeper
// moderates, and the media server's word that a participant left changes the count and roster,
// the last one out ending the room.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/dev_service/loop_client.h"
#include "tests/support/dev_service.h"

namespace plimo::testing {
namespace {

using nlohmann::json;

HeaderList bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

// 32 bytes, base64url: what the relay takes as a device's public key.
const std::string kKeyA = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
// Without padding 32 bytes take 43 characters, and the last one carries only four bits of data. A
// closing B would set one of the two spare bits, so the text ends in A.
const std::string kKeyB = "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBA";

// Each test gets a fresh service with two accounts that have group calls switched on, one group
// holding both, and a socket open for each before any room starts. Ann always starts the room and
// Bob always joins it. Actions go over HTTP and their effects are read from the sockets.
class ServiceRoomsTest : public ::testing::Test {
 protected:
  ServiceRoomsTest()
      : ann(service.createAccount("ann", "Ann", {{"features", {{"calls", true}, {"group_calls", true}}}})),
        bob(service.createAccount("bob", "Bob", {{"features", {{"calls", true}, {"group_calls", true}}}})) {
    json made = service.call("POST", "/api/v1/groups", {{"title", "Nhóm đi bộ"}, {"members", {bob.id}}}, bearer(ann.token))
                    .json();
    // The answer names the group by its chat id; the call route by the group's own number.
    group = -made["group"]["id"].get<int64_t>() - 1000000000000;
    annSocket = connect(ann);
    bobSocket = connect(bob);
  }

  std::unique_ptr<TestSocket> connect(const DevService::Account& account) {
    auto socket = TestSocket::connect(loop, service.socketUrl(), {}, bearer(account.token));
    // gtest's fatal assertions need a function returning void, so a failed handshake is recorded
    // here and the null socket is still returned.
    EXPECT_TRUE(socket);
    return socket;
  }
  // The next frame of `type` on `socket` that `matches`; others are passed over.
  json next(TestSocket& socket, const std::string& type, const std::function<bool(const json&)>& matches = {}) {
    // Frames passed over are gone for good, so tests must ask for frames in the order they are
    // sent. The bound ends the search after 60 frames of other kinds.
    for (int i = 0; i < 60; ++i) {
      std::optional<std::string> text = socket.next();
      if (!text) break;
      json frame = json::parse(*text, nullptr, false);
      if (frame.value("type", "") == type && (!matches || matches(frame))) return frame;
    }
    ADD_FAILURE() << "no " << type;
    // JSON null, so callers check is_object() before they read any field.
    return nullptr;
  }
  // Ann starts the room from her one device. The answer's room_id goes into later paths, its
  // session ties frames and history to this run, and its identity names Ann inside the room.
  json start() {
    json started = service
                       .call("POST", "/api/v1/groups/" + std::to_string(group) + "/call",
                             {{"public_key", kKeyA}, {"device_id", "device-ann-1"}}, bearer(ann.token))
                       .json();
    EXPECT_TRUE(started.contains("room_id")) << started.dump();
    return started;
  }
  // Bob joins with his own key and device. The answer is not checked here; tests take Bob's
  // identity in the room from it.
  json join(const std::string& room) {
    return service
        .call("POST", "/api/v1/call-rooms/" + room + "/join", {{"public_key", kKeyB}, {"device_id", "device-bob-1"}},
              bearer(bob.token))
        .json();
  }
  // Only the status comes back, since the tests ask who may moderate: 200 done, 403 not the
  // keeper, 404 no such participant.
  int manage(const DevService::Account& who, const std::string& room, const std::string& action,
             const std::string& identity) {
    return service
        .call("POST", "/api/v1/call-rooms/" + room + "/manage", {{"action", action}, {"identity", identity}},
              bearer(who.token))
        .status;
  }
  // Speaks as the media server through the control route. The media room's name is the room_id
  // from start(), and the identity is one handed out by start() or join().
  void left(const std::string& room, const std::string& identity) {
    service.control("POST", "/_control/media/events",
                    {{"event", "participant_left"}, {"room", {{"name", room}}}, {"participant", {{"identity", identity}}}});
  }
  json roomHistory(const DevService::Account& account) {
    return service.call("GET", "/api/v1/calls?limit=30", nullptr, bearer(account.token)).json();
  }
  static std::vector<std::string> identities(const json& roster) {
    std::vector<std::string> out;
    for (const json& m : roster["members"]) out.push_back(m["p"].get<std::string>());
    return out;
  }

  // Members are initialised in this order: the accounts are created through the service, and the
  // sockets opened in the constructor body need the loop.
  DevService service;
  LoopClient loop;
  DevService::Account ann, bob;
  int64_t group = 0;
  std::unique_ptr<TestSocket> annSocket, bobSocket;
};

TEST_F(ServiceRoomsTest, AStartRingsTheOtherMembersAndAJoinStopsTheRingAndIsNoMissedRoom) {
  json started = start();
  json ring = next(*bobSocket, "room_ring");
  ASSERT_TRUE(ring.is_object());
  EXPECT_EQ(ring["room_id"], started["room_id"]);
  EXPECT_EQ(ring["session"], started["session"]);
  EXPECT_EQ(ring["title"], "Nhóm đi bộ");
  EXPECT_EQ(ring["from"]["id"], ann.id);
  EXPECT_GT(ring["expires_in"].get<int64_t>(), 0);
  // An unanswered room already counts as missed while it is still ringing; the join below takes it
  // back to 0.
  EXPECT_EQ(roomHistory(bob)["room_missed"], 1);

  join(started["room_id"].get<std::string>());
  // Bob joined over HTTP, and his own open socket is still told to stop ringing.
  json stop = next(*bobSocket, "room_ring_stop");
  ASSERT_TRUE(stop.is_object());
  EXPECT_EQ(stop["session"], started["session"]);
  EXPECT_EQ(stop["reason"], "answered_elsewhere");
  json history = roomHistory(bob);
  EXPECT_EQ(history["room_missed"], 0);
  // The room stays in Bob's history after the join; only its missed mark is cleared.
  ASSERT_EQ(history["rooms"].size(), 1u);
  EXPECT_FALSE(history["rooms"][0]["missed"].get<bool>());
}

TEST_F(ServiceRoomsTest, OnlyTheKeeperModeratesAndTheRosterMarksTheKeyHolder) {
  json started = start();
  const std::string room = started["room_id"], session = started["session"];
  json joined = join(room);
  const std::string annId = started["identity"], bobId = joined["identity"];

  // Before any key, whoever started the room keeps it.
  EXPECT_EQ(manage(bob, room, "mute", annId), 403);
  EXPECT_EQ(manage(ann, room, "mute", bobId), 200);
  // Ann is the keeper at this point, so the 404 is about the unknown identity and not about her
  // rights.
  EXPECT_EQ(manage(ann, room, "mute", "p_0000000000000000"), 404);

  // Bob's device makes the first key: Bob keeps the room from then on, and the roster says so.
  bobSocket->send(json{{"type", "room_key_commit"}, {"session", session}, {"epoch", 1}}.dump());
  // Rosters sent for the start and the join may come first and mark nobody, so wait for one with a
  // keeper. The wait also makes sure the commit has been handled before the HTTP calls below,
  // which travel on other connections.
  json roster = next(*annSocket, "room_roster", [](const json& f) {
    for (const json& m : f["members"]) {
      if (m.value("keeper", false)) return true;
    }
    return false;
  });
  ASSERT_TRUE(roster.is_object());
  // Compared for every member, so the roster fails if Bob is unmarked and also if Ann is marked
  // beside him.
  for (const json& m : roster["members"]) EXPECT_EQ(m.value("keeper", false), m["p"] == bobId) << m.dump();
  EXPECT_EQ(manage(ann, room, "mute", bobId), 403);
  EXPECT_EQ(manage(bob, room, "mute", annId), 200);
}

TEST_F(ServiceRoomsTest, AParticipantTheMediaServerSaysLeftLeavesCountAndRosterAndTheLastEndsTheRoom) {
  json started = start();
  const std::string room = started["room_id"], session = started["session"];
  json joined = join(room);
  const std::string annId = started["identity"], bobId = joined["identity"];
  // Reads past the frames of the start and the join. A count of 1 left over from the start could
  // otherwise pass for the drop awaited below.
  ASSERT_TRUE(next(*annSocket, "room_state", [](const json& f) { return f["people"] == 2; }).is_object());

  left(room, bobId);
  // The roster goes first, then the count.
  json roster = next(*annSocket, "room_roster", [](const json& f) { return f["members"].size() == 1; });
  ASSERT_TRUE(roster.is_object());
  EXPECT_EQ(identities(roster), (std::vector<std::string>{annId}));
  // This also proves the order: a count sent before the roster would have been thrown away by the
  // wait above.
  json state = next(*annSocket, "room_state", [](const json& f) { return f["people"] == 1; });
  ASSERT_TRUE(state.is_object());
  EXPECT_EQ(state["status"], "live");
  // Told twice, or of someone never there: nothing more happens.
  left(room, bobId);
  left(room, "p_0000000000000000");
  // The control view lists identities under "people", where the room_state frame has a number.
  EXPECT_EQ(service.control("GET", "/_control/rooms")["rooms"][0]["people"], json::array({annId}));

  left(room, annId);
  // Bob has left the room but is still in the group, so his socket hears that it ended.
  state = next(*bobSocket, "room_state", [](const json& f) { return f["status"] == "ended"; });
  ASSERT_TRUE(state.is_object());
  EXPECT_FALSE(state.contains("session"));
  EXPECT_TRUE(service.control("GET", "/_control/rooms")["rooms"].empty());
  // A finished room is listed under its session, not its room_id.
  EXPECT_EQ(roomHistory(ann)["rooms"][0]["id"], session);
  // The room may last less than one unit of duration, so zero is accepted.
  EXPECT_GE(roomHistory(ann)["rooms"][0]["duration"].get<int64_t>(), 0);
}

TEST_F(ServiceRoomsTest, HeldKeyBoxesWaitInTheRelayAndGoOutInOrderWhenLetGo) {
  json started = start();
  const std::string session = started["session"];
  json joined = join(started["room_id"].get<std::string>());
  const std::string bobId = joined["identity"];
  service.control("POST", "/_control/room_keys/hold_boxes", {{"hold", true}});
  for (int epoch : {1, 2}) {
    annSocket->send(json{{"type", "room_key_box"}, {"session", session}, {"epoch", epoch}, {"to", bobId}, {"box", "b" + std::to_string(epoch)}}.dump());
  }
  // A commit sent after the boxes overtakes them while they are held.
  annSocket->send(json{{"type", "room_key_commit"}, {"session", session}, {"epoch", 1}}.dump());
  // If the boxes had come first, this wait would have consumed them and the two waits below would
  // find nothing.
  ASSERT_TRUE(next(*bobSocket, "room_key_commit").is_object());
  service.control("POST", "/_control/room_keys/hold_boxes", {{"hold", false}});
  json first = next(*bobSocket, "room_key_box");
  json second = next(*bobSocket, "room_key_box");
  ASSERT_TRUE(first.is_object() && second.is_object());
  EXPECT_EQ(first["box"], "b1");
  EXPECT_EQ(second["box"], "b2");
  // Ann's frames carried no "from"; the relay adds the sender's identity.
  EXPECT_EQ(second["from"], started["identity"]);
}

TEST_F(ServiceRoomsTest, MediaEventsOfOtherKindsOrShapesChangeNothing) {
  json started = start();
  const std::string room = started["room_id"];
  // Ann is in the room already, so a joined event about her must not count her twice.
  service.control("POST", "/_control/media/events",
                  {{"event", "participant_joined"}, {"room", {{"name", room}}}, {"participant", {{"identity", started["identity"]}}}});
  // Here "room" is a text instead of an object with a name. The request goes through call(), which
  // gives the status to check.
  EXPECT_EQ(service.call("POST", "/_control/media/events", {{"event", "participant_left"}, {"room", "x"}}).status, 400);
  EXPECT_EQ(service.control("GET", "/_control/rooms")["rooms"][0]["people"].size(), 1u);
}

}  // namespace
}  // namespace plimo::testing
