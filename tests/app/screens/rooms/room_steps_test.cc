// Room operations started from a view or a notification: a failure stays on the main loop, logged
// with its kind and handed to the view; the group chat's call button starts the chat's room.

#include <gtest/gtest.h>

#include "app/api/api_exception.h"
#include "app/screens/rooms/room_steps.h"
#include "app/state/calls/calls_state.h"
#include "tests/app/screens/rooms/room_views_fixture.h"

namespace plimo::testing {
namespace {

using rooms_view::roomErrorKind;
using rooms_view::runRoomStep;

class RoomStepsTest : public RoomViewsTest {};

TEST(RoomErrorKindTest, NamesTheKindNeverTheText) {
  struct Case {
    std::exception_ptr error;
    std::string kind;
  };
  for (const Case& c : {
           Case{std::make_exception_ptr(ApiException(409, "Chỉ chủ phòng", std::nullopt, false, false, "not_owner")),
                "api 409 not_owner"},
           Case{std::make_exception_ptr(ApiException::noConnection()), "api 0"},
           // A server code is reduced to its word characters before it reaches the log.
           Case{std::make_exception_ptr(ApiException(400, "x", std::nullopt, false, false, "bad\ncode; rm")),
                "api 400 badcoderm"},
           Case{std::make_exception_ptr(std::runtime_error("secret text")), "error"},
           Case{std::make_exception_ptr(42), "unknown"},
       }) {
    EXPECT_EQ(roomErrorKind(c.error), c.kind);
  }
}

TEST_F(RoomStepsTest, FailuresOfStepsStartedFromAViewStayOnTheLoopAndReachTheView) {
  start();
  // A moderation step without a live room fails: the view hears the kind.
  std::optional<std::string> seen;
  runRoomStep(calls->muteMember("p_00000000000000bb"), "mute member",
              [&](std::exception_ptr error) { seen = roomErrorKind(error); });
  ASSERT_TRUE(waitFor([&] { return seen.has_value(); }));
  EXPECT_EQ(*seen, "api 409 no_session");
  // The switch question fails during a join: the join ends quietly and the controller stays usable.
  otherBusy = true;
  calls->confirmSwitch = []() -> async::Task<std::optional<bool>> {
    throw std::runtime_error("dialog gone");
    co_return std::nullopt;
  };
  seen.reset();
  bool ended = false;
  runRoomStep([](rooms::RoomCalls& c, int64_t chat, bool& done) -> async::Task<void> {
    co_await c.startOrJoin(chat);
    done = true;
  }(*calls, chatOf(kGroup), ended), "start or join", [&](std::exception_ptr error) { seen = roomErrorKind(error); });
  ASSERT_TRUE(waitFor([&] { return ended || seen.has_value(); }));
  EXPECT_EQ(calls->phase(), RoomPhase::idle);
  otherBusy = false;
  joinOwn(1);
}

TEST_F(RoomStepsTest, TheGroupCallButtonStartsTheChatsRoom) {
  start();
  rooms_view::startGroupCall(*state, chatOf(kGroup));
  // The state's room joins, for this chat (the media client is loaded on the way).
  ASSERT_TRUE(waitFor([&] { return state->calls().roomCalls()->phase() != RoomPhase::idle; }));
  EXPECT_EQ(state->calls().roomCalls()->chatId(), chatOf(kGroup));
  EXPECT_FALSE(state->calls().roomCalls()->libraryLoadFailed());
}

}  // namespace
}  // namespace plimo::testing
