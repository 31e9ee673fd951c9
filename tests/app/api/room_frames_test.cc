// The routing of room-key frames: early frames, listeners and their registration.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/api/api.h"
#include "app/api/room_frames.h"
#include "tests/app/api/api_fixture.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;

// Feeds small JSON frames to a RoomFrames router on the virtual clock and checks who receives
// them. A frame whose session has no listener yet waits inside the router and is handed over by
// listen, or expires after two seconds. A session takes one listener at a time, and the function
// that listen returns frees it again. The n of a frame shows which frames arrived and in what
// order.
Json roomFrame(const std::string& type, const std::string& session, int n) {
  return Json{{"type", type}, {"session", session}, {"n", n}};
}

class RoomFramesTest : public LoopTest {
 protected:
  // Runs on the fixture's clock, so an early frame ages when a test advances that clock.
  RoomFrames rooms{clock};
};

TEST_F(RoomFramesTest, EarlyRoomFramesWaitTwoSecondsForTheirSession) {
  rooms.receive(roomFrame("room_key_offer", "s1", 1));
  rooms.receive(roomFrame("room_roster", "s1", 2));
  rooms.receive(roomFrame("room_key_offer", "s2", 3));
  EXPECT_EQ(rooms.earlyFrameCount(), 3u);
  clock.advance(1s);
  std::vector<int> got;
  // One second is still inside the wait, so listen itself delivers frames 1 and 2, in order of
  // arrival, before it returns.
  auto cancel = rooms.listen("s1", [&](const Json& f) { got.push_back(f["n"].get<int>()); });
  EXPECT_EQ(got, (std::vector<int>{1, 2}));
  rooms.receive(roomFrame("room_key_answer", "s1", 4));
  EXPECT_EQ(got, (std::vector<int>{1, 2, 4}));
  // Two seconds have now passed since the frame for s2 arrived, which ends its wait.
  clock.advance(1s);
  EXPECT_EQ(rooms.earlyFrameCount(), 0u);  // s2's frame expired
  std::vector<int> late;
  auto cancel2 = rooms.listen("s2", [&](const Json& f) { late.push_back(f["n"].get<int>()); });
  EXPECT_TRUE(late.empty());
  cancel();
  cancel2();
}

TEST_F(RoomFramesTest, OnlyRoomFramesWithASessionAreRouted) {
  std::vector<Json> got;
  auto cancel = rooms.listen("s1", [&](const Json& f) { got.push_back(f); });
  // Each frame fails one condition: a type that is not routed, a session that is no string, a type
  // that is no string, or an array in place of an object. None may reach the listener or be kept
  // as early.
  rooms.receive({{"type", "room_state"}, {"session", "s1"}});
  rooms.receive({{"type", "room_key_offer"}, {"session", 5}});
  rooms.receive({{"type", "message"}, {"session", "s1"}});
  rooms.receive({{"type", 3}, {"session", "s1"}});
  rooms.receive(Json::array({"room_key_offer", "s1"}));
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(rooms.earlyFrameCount(), 0u);
  cancel();
}

TEST_F(RoomFramesTest, SecondListenerForASessionIsRefused) {
  auto cancel = rooms.listen("s1", [](const Json&) {});
  try {
    rooms.listen("s1", [](const Json&) {});
    FAIL() << "a second listener was accepted";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Phiên đã có nơi nhận khoá");
  }
  cancel();
  auto again = rooms.listen("s1", [](const Json&) {});
  cancel();  // an old cancel leaves the new listener in place
  EXPECT_THROW(rooms.listen("s1", [](const Json&) {}), std::logic_error);
  again();
}

// A listener that fails on a frame keeps its registration, early frame or not, and the next
// listener of the session is not refused once it cancelled.
TEST_F(RoomFramesTest, ListenerFailingOnAFrameKeepsItsRegistrationAndItsCancel) {
  rooms.receive(roomFrame("room_key_offer", "s1", 1));
  rooms.receive(roomFrame("room_key_offer", "s1", 2));
  std::vector<int> got;
  // Records n before it throws, so got shows each delivery even though the delivery failed.
  auto failing = [&](const Json& f) {
    got.push_back(f["n"].get<int>());
    throw std::runtime_error("listener broke");
  };
  // The throw on frame 1 neither stops frame 2 nor leaves listen, or the caller would never get
  // its cancel function.
  std::function<void()> cancel = rooms.listen("s1", failing);
  EXPECT_EQ(got, (std::vector<int>{1, 2}));
  EXPECT_EQ(rooms.earlyFrameCount(), 0u);
  rooms.receive(roomFrame("room_key_answer", "s1", 3));
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
  EXPECT_THROW(rooms.listen("s1", [](const Json&) {}), std::logic_error);
  cancel();
  std::vector<int> next;
  auto again = rooms.listen("s1", [&](const Json& f) { next.push_back(f["n"].get<int>()); });
  rooms.receive(roomFrame("room_key_answer", "s1", 4));
  EXPECT_EQ(next, (std::vector<int>{4}));
  again();
}

TEST_F(RoomFramesTest, CancelFunctionOutlivingTheApiIsHarmless) {
  Api::Options options;
  options.origin = kit::parseOrigin("http://127.0.0.1:1");
  auto api = std::make_unique<Api>(clock, std::move(options));
  std::function<void()> cancel = api->rooms().listen("s1", [](const Json&) {});
  // No one listens for s2, so this frame leaves a timer pending when the Api is destroyed.
  api->rooms().receive(roomFrame("room_key_offer", "s2", 1));
  api.reset();
  cancel();
  clock.advance(5s);  // the early frame's timer went with the router
}

}  // namespace
}  // namespace plimo::testing
