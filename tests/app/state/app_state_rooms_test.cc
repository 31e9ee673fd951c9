// The room half of the call glue: room calls only for an account with "group_calls", the home
// socket's room frames reaching them, and rings refused during a one-to-one call.

#include <gtest/gtest.h>

#include <string>

#include "app/calls/call_controller.h"
#include "app/records/chat_id.h"
#include "app/rooms/room_calls.h"
#include "app/state/app_state.h"
#include "app/state/calls/calls_state.h"
#include "app/state/groups/groups_state.h"
#include "app/state/health/connection_health.h"
#include "app/state/refresh/chat_list_refresh.h"
#include "tests/app/state/app_state_fixture.h"

namespace plimo::testing {
namespace {

const std::string kRoom(32, 'a');
const std::string kSession = "gc_" + std::string(32, 'b');

class AppStateRoomsTest : public StateTest {
 protected:
  void signInWith(const std::string& username, const Json& features) {
    service.createAccount(username, "Chi", {{"features", features}});
    signIn(username);
    ASSERT_TRUE(clock.runUntil([&] { return state->calls().callController() != nullptr && state->health().homeSocketUp(); }));
  }
  Json ring() {
    return Json{{"type", "room_ring"}, {"room_id", kRoom}, {"session", kSession}, {"title", "Nhóm"},
                {"from", {{"id", 9}, {"name", "An"}}}, {"expires_in", 30}};
  }
};

TEST_F(AppStateRoomsTest, CallsWithoutGroupCallsMakeNoRooms) {
  signInWith("chi", {{"calls", true}});
  EXPECT_EQ(state->calls().roomCalls(), nullptr);
  EXPECT_EQ(state->calls().missedRoomCalls(), 0);
}

TEST_F(AppStateRoomsTest, HomeRoomFramesReachTheRoomsAndSignOutDropsThem) {
  signInWith("chi", {{"calls", true}, {"group_calls", true}});
  ASSERT_NE(state->calls().roomCalls(), nullptr);
  service.pushFrame(Json{{"type", "room_state"}, {"room_id", kRoom}, {"session", kSession}, {"group_id", 77}, {"people", 2}});
  ASSERT_TRUE(clock.runUntil([&] { return state->calls().roomCalls()->roomOfChat(-77 - kGroupChatBase).has_value(); }));
  EXPECT_TRUE(state->calls().roomCalls()->hasLiveRooms());
  service.pushFrame(ring());
  ASSERT_TRUE(clock.runUntil([&] { return state->calls().roomCalls()->ring().has_value(); }));
  runStep(state->signOut());
  EXPECT_EQ(state->calls().roomCalls(), nullptr);
}

TEST_F(AppStateRoomsTest, ARingDuringAOneToOneCallIsIgnored) {
  signInWith("chi", {{"calls", true}, {"group_calls", true}});
  calls::CallController& controller = *state->calls().callController();
  service.pushFrame(Json{{"type", "call_invite"},
                         {"call_id", "feedbeef"},
                         {"from", {{"id", 5}, {"username", "anna"}, {"name", "Anna"}}},
                         {"expires_in", 30}});
  ASSERT_TRUE(clock.runUntil([&] { return controller.phase() == calls::CallPhase::incoming; }));
  service.pushFrame(ring());
  // The frame after the ring shows that the ring was taken (and dropped) first.
  service.pushFrame(Json{{"type", "room_state"}, {"room_id", kRoom}, {"session", kSession}, {"group_id", 78}});
  ASSERT_TRUE(clock.runUntil([&] { return state->calls().roomCalls()->roomOfChat(-78 - kGroupChatBase).has_value(); }));
  EXPECT_FALSE(state->calls().roomCalls()->ring());
}

// A room that ended while the home socket was briefly away: the frame that told so was lost, and the
// reconnection reloads the chat list, whose group row carries no live room any more.
TEST_F(AppStateRoomsTest, ARoomThatEndedDuringAShortOutageIsNotLiveAfterTheReconnection) {
  signInWith("chi", {{"calls", true}, {"group_calls", true}});
  const BotInfo group = run(state->groups().createGroup("Nhóm", std::nullopt, {anna.id}))->get();
  ASSERT_TRUE(clock.runUntil([&] { return !state->refresher().refreshing(); }));
  service.pushFrame(Json{{"type", "room_state"}, {"room_id", kRoom}, {"session", kSession},
                         {"group_id", -group.id - kGroupChatBase}, {"people", 2}});
  ASSERT_TRUE(clock.runUntil([&] { return state->calls().roomCalls()->hasLiveRooms(); }));

  homeOutage(std::nullopt, [] {});
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(clock.runUntil([&] { return !state->calls().roomCalls()->hasLiveRooms(); }))
      << "the group row still shows the room that ended";
}

}  // namespace
}  // namespace plimo::testing
