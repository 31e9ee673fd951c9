// Two call controllers with fake media, talking through the service double's live sockets.

#include <gtest/gtest.h>

#include "app/api/api.h"
#include "app/api/live_socket.h"
#include "tests/app/api/api_fixture.h"
#include "tests/app/calls/call_fakes.h"
#include "tests/app/calls/service_device.h"

namespace plimo::testing {
namespace {

using calls::CallPhase;
using calls::testing::CallSide;

class CallServiceRelayTest : public CallRelayFixture {};

TEST_F(CallServiceRelayTest, ACallIsPlacedRungAnsweredAndHungUpThroughTheService) {
  an->c().start(profileOf(binhAccount));
  ASSERT_TRUE(waitReal([&] { return an->c().phase() == CallPhase::ringingOut && binh->c().phase() == CallPhase::incoming; }));
  EXPECT_EQ(binh->c().peer()->id, anAccount.id);
  binh->c().answer();
  ASSERT_TRUE(waitReal([&] { return an->c().phase() == CallPhase::active && binh->c().phase() == CallPhase::active; }));
  ASSERT_TRUE(an->c().emoji());
  EXPECT_EQ(an->c().emoji(), binh->c().emoji());
  binh->c().hangup();
  ASSERT_TRUE(waitReal([&] { return an->c().phase() == CallPhase::ended; }));
  EXPECT_EQ(an->c().endReason(), calls::CallEndReason::hangup);
}

TEST_F(CallServiceRelayTest, TwoCallsCrossingLeaveOneCallBetweenThem) {
  // Both invites leave before either side hears the other's.
  an->c().start(profileOf(binhAccount));
  binh->c().start(profileOf(anAccount));
  clock.drain();
  std::string anCall = an->c().callId().value_or(""), binhCall = binh->c().callId().value_or("");
  ASSERT_FALSE(anCall.empty());
  ASSERT_FALSE(binhCall.empty());
  // Which call goes on depends on whether the two invites really met on the way (then the one with
  // the greater id); either way exactly one call is left, the same on both sides.
  auto settled = [&](SignedInDevice& caller, SignedInDevice& callee) {
    return caller.c().phase() == CallPhase::ringingOut && callee.c().phase() == CallPhase::incoming &&
           caller.c().callId() == callee.c().callId();
  };
  ASSERT_TRUE(waitReal([&] { return settled(*an, *binh) || settled(*binh, *an); }));
  SignedInDevice& caller = settled(*an, *binh) ? *an : *binh;
  SignedInDevice& callee = settled(*an, *binh) ? *binh : *an;
  const std::string kept = *caller.c().callId();
  EXPECT_TRUE(kept == anCall || kept == binhCall);
  callee.c().answer();
  ASSERT_TRUE(waitReal([&] {
    return caller.c().phase() == CallPhase::active && callee.c().phase() == CallPhase::active;
  }));
  // Nothing of the dropped call comes back to end the kept one.
  waitReal([] { return false; }, 200);
  EXPECT_EQ(caller.c().phase(), CallPhase::active);
  EXPECT_EQ(callee.c().phase(), CallPhase::active);
}

}  // namespace
}  // namespace plimo::testing
