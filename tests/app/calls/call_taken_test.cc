// A callee with two devices signed in, against the service double: the device that answers gets the
// call, the other one stops ringing and shows where the call was taken.

#include <gtest/gtest.h>

#include "tests/app/calls/service_device.h"

namespace plimo::testing {
namespace {

using calls::CallPhase;

// Bình's second device signs in beside the first.
class CallTakenTest : public CallRelayFixture {
 protected:
  void SetUp() override {
    CallRelayFixture::SetUp();
    laptop = std::make_unique<SignedInDevice>(homeApi(binhAccount.token), clock, "BINHLAPTOP1", "B2:B2");
    ASSERT_TRUE(waitReal([&] { return laptop->socket->ready(); }));
  }
  void TearDown() override {
    laptop.reset();
    CallRelayFixture::TearDown();
  }

  std::unique_ptr<SignedInDevice> laptop;
};

TEST_F(CallTakenTest, TheOtherDeviceEndsWithTheAnsweringDevicesLabel) {
  an->c().start(profileOf(binhAccount));
  ASSERT_TRUE(waitReal([&] {
    return an->c().phase() == CallPhase::ringingOut && binh->c().phase() == CallPhase::incoming &&
           laptop->c().phase() == CallPhase::incoming;
  }));
  // Both devices ring and get their own offer before anyone picks up.
  ASSERT_TRUE(waitReal([&] { return an->side.engine.peers.size() == 2; }));
  binh->c().answer();
  ASSERT_TRUE(waitReal([&] { return laptop->c().phase() == CallPhase::ended; }));
  EXPECT_EQ(laptop->c().endReason(), calls::CallEndReason::hangup);
  EXPECT_EQ(laptop->c().elsewhereLabel(), "Linux");
  EXPECT_EQ(laptop->side.native.log.back(), "ended " + *laptop->c().callId() + " answeredElsewhere");
  ASSERT_TRUE(waitReal([&] { return an->c().phase() == CallPhase::active && binh->c().phase() == CallPhase::active; }));
  // The answering device heard nothing that ends its call; the caller dropped the other device's leg.
  waitReal([] { return false; }, 200);
  EXPECT_EQ(binh->c().phase(), CallPhase::active);
  EXPECT_EQ(binh->c().elsewhereLabel(), std::nullopt);
  EXPECT_EQ(an->c().phase(), CallPhase::active);
  int closedLegs = 0;
  for (const auto* peer : an->side.engine.peers) closedLegs += peer->closed;
  EXPECT_EQ(closedLegs, 1);
}

}  // namespace
}  // namespace plimo::testing
