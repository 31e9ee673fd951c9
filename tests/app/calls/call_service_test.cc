// Two call controllers with fake media, talking through the service double's live sockets.

#include <gtest/gtest.h>

#include "app/api.h"
#include "app/live_socket.h"
#include "tests/app/api/api_fixture.h"
#include "tests/app/calls/call_fakes.h"

namespace plimo::testing {
namespace {

using calls::CallPhase;
using calls::testing::CallSide;

// One signed-in device: its client, its live socket and its call controller.
struct Device {
  Device(std::unique_ptr<Api> client, async::VirtualClock& clock, const std::string& deviceId,
         const std::string& fingerprint)
      : api(std::move(client)),
        side(clock, deviceId, fingerprint, [this](const Json& frame) { socket->send(frame); }) {
    SocketEndpoint endpoint = api->socketEndpoint();
    Api* own = api.get();
    endpoint.connect = [own](const std::string& url, const std::vector<std::string>& protocols,
                                const HeaderList& headers) { return connectSocket(own->client(), url, protocols, headers); };
    socket = std::make_unique<LiveSocket>(
        std::move(endpoint), [this](const Json& frame) { side.controller->onFrame(frame); },
        [this](bool ready) { side.controller->socketState(ready); }, [](bool) {});
    socket->open();
  }
  calls::CallController& c() { return *side.controller; }

  std::unique_ptr<Api> api;
  CallSide side;
  std::unique_ptr<LiveSocket> socket;
};

class CallServiceRelayTest : public ServiceTest {
 protected:
  void SetUp() override {
    service.helloFrames(false);
    anAccount = service.createAccount("an", "An");
    binhAccount = service.createAccount("binh", "Bình");
    an = std::make_unique<Device>(homeApi(anAccount.token), clock, "ANDEVICE1", "A1:A1");
    binh = std::make_unique<Device>(homeApi(binhAccount.token), clock, "BINHDEVICE1", "B1:B1");
    ASSERT_TRUE(waitReal([&] { return an->socket->ready() && binh->socket->ready(); }));
  }
  void TearDown() override {
    an.reset();
    binh.reset();
  }
  static BotInfo profileOf(const DevService::Account& account) {
    return BotInfo::fromPerson(Json{{"id", account.id}, {"username", account.username}, {"name", account.username}});
  }

  DevService::Account anAccount, binhAccount;
  std::unique_ptr<Device> an, binh;
};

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
  auto settled = [&](Device& caller, Device& callee) {
    return caller.c().phase() == CallPhase::ringingOut && callee.c().phase() == CallPhase::incoming &&
           caller.c().callId() == callee.c().callId();
  };
  ASSERT_TRUE(waitReal([&] { return settled(*an, *binh) || settled(*binh, *an); }));
  Device& caller = settled(*an, *binh) ? *an : *binh;
  Device& callee = settled(*an, *binh) ? *binh : *an;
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
