#pragma once

// One signed-in device for call tests against the service double: its client, its live socket and
// a call controller with fake media behind it.

#include <memory>
#include <string>
#include <vector>

#include "app/api/api.h"
#include "app/api/live_socket.h"
#include "tests/app/api/api_fixture.h"
#include "tests/app/calls/call_fakes.h"

namespace plimo::testing {

// One signed-in device: its client, its live socket and its call controller.
struct SignedInDevice {
  SignedInDevice(std::unique_ptr<Api> client, async::VirtualClock& clock, const std::string& deviceId,
         const std::string& fingerprint)
      : api(std::move(client)),
        side(clock, deviceId, fingerprint, [this](const Json& frame) { socket->send(frame); }) {
    SocketEndpoint endpoint = api->socketEndpoint();
    socket = std::make_unique<LiveSocket>(
        std::move(endpoint), [this](const Json& frame) { side.controller->onFrame(frame); },
        [this](bool ready) { side.controller->socketState(ready); }, [](bool) {});
    socket->open();
  }
  calls::CallController& c() { return *side.controller; }

  std::unique_ptr<Api> api;
  calls::testing::CallSide side;
  std::unique_ptr<LiveSocket> socket;
};

// An and Bình signed in, one device each.
class CallRelayFixture : public ServiceTest {
 protected:
  void SetUp() override {
    service.helloFrames(false);
    anAccount = service.createAccount("an", "An");
    binhAccount = service.createAccount("binh", "Bình");
    an = std::make_unique<SignedInDevice>(homeApi(anAccount.token), clock, "ANDEVICE1", "A1:A1");
    binh = std::make_unique<SignedInDevice>(homeApi(binhAccount.token), clock, "BINHDEVICE1", "B1:B1");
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
  std::unique_ptr<SignedInDevice> an, binh;
};

}  // namespace plimo::testing
