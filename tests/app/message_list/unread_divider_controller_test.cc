/*
 * Drives the divider controller with a virtual clock and checks that it fades 1.5 seconds after
 * the unread count reaches zero. The fixture counts change signals, so a test can tell a silent
 * update from one that notifies.
 */
#include "app/message_list/unread_divider_controller.h"

#include <gtest/gtest.h>

#include "app/async/virtual_clock.h"

namespace plimo::message_list {
namespace {

using namespace std::chrono_literals;

struct DividerFixture : ::testing::Test {
  async::VirtualClock clock;
  UnreadDividerController divider{clock};
  int notified = 0;
  void SetUp() override {
    divider.signalChanged().connect([this] { ++notified; });
  }
};

TEST_F(DividerFixture, FadesOneAndAHalfSecondsAfterEverythingWasRead) {
  divider.update(3);
  divider.update(0);
  clock.advance(1499ms);
  EXPECT_FALSE(divider.faded());
  EXPECT_EQ(notified, 0);
  clock.advance(2ms);
  EXPECT_TRUE(divider.faded());
  EXPECT_EQ(notified, 1);
}

TEST_F(DividerFixture, NewUnreadMessagesBringItBackAndTheWaitStartsAgainFromTheNextZero) {
  divider.update(0);
  clock.advance(1000ms);
  // The first wait is 1000 ms old here. Unless this count stopped it, it would end halfway through
  // the next advance.
  divider.update(2);
  clock.advance(1000ms);
  divider.update(0);
  clock.advance(1000ms);
  EXPECT_FALSE(divider.faded()) << "the wait restarts from the second zero";
  clock.advance(501ms);
  EXPECT_TRUE(divider.faded());
  notified = 0;
  divider.update(5);
  EXPECT_FALSE(divider.faded());
  EXPECT_EQ(notified, 1) << "unfading is told at once";
}

TEST_F(DividerFixture, ARepeatedCountOfTheSameKindNeitherRestartsNorNotifies) {
  divider.update(0);
  clock.advance(1000ms);
  divider.update(0);
  // A count of -1 is the same kind as 0, so the first wait goes on and ends within 1000 + 501 ms.
  divider.update(-1);
  clock.advance(501ms);
  EXPECT_TRUE(divider.faded());
  notified = 0;
  divider.update(4);
  divider.update(7);
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

}  // namespace
}  // namespace plimo::message_list
