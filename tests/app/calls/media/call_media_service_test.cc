// Two call controllers on the real media engine: frames through the service double's live sockets,
// media through a private coturn relay. The controllers' timers run on the virtual clock, which is
// moved on with real time here, since the media stack keeps real time.

#include <gtest/gtest.h>

#include <chrono>

#include "app/api/api.h"
#include "app/api/calls_api.h"
#include "app/api/live_socket.h"
#include "app/calls/call_engine_loader.h"
#include "tests/app/api/api_fixture.h"
#include "tests/app/calls/call_fakes.h"
#include "tests/app/calls/media/two_peers.h"
#include "tests/support/turn_server.h"

namespace plimo::testing {
namespace {

using calls::CallPhase;

// One signed-in device with a controller on the WebRTC engine.
struct MediaDevice {
  MediaDevice(std::unique_ptr<Api> client, async::VirtualClock& clock, const std::string& deviceId, int tone,
              int listen, const TurnServer& turn)
      : api(std::move(client)),
        tickets(
            [&clock, &turn]() -> async::Task<TurnTicket> {
              TurnTicket ticket;
              ticket.iceServers = {turn.iceServer()};
              ticket.expiresAt = *instantFromMs(clock.wallMs() + 600000);
              co_return ticket;
            },
            clock) {
    calls::media::RtcOptions options;
    options.testAudio = true;
    options.toneHz = tone;
    options.listenHz = listen;
    engine = calls::loadCallEngine(options);
    calls::CallController::Deps deps;
    deps.checkLine = [] {};
    deps.deviceId = deviceId;
    deps.engine = engine.get();
    deps.native = &native;
    deps.roomBusy = [] { return false; };
    Api* own = api.get();
    deps.reportCall = [own](std::string id, std::optional<Json> quality, std::optional<int64_t> rating) {
      return CallsApi::reportCall(*own, std::move(id), std::move(quality), rating);
    };
    deps.send = [this](const Json& frame) {
      if (socket) socket->send(frame);
    };
    deps.tickets = &tickets;
    // Never the rating card: the report goes out when the call ends.
    deps.random = [](int64_t low, int64_t) { return low + 1; };
    controller = std::make_unique<calls::CallController>(clock, std::move(deps));
    SocketEndpoint endpoint = api->socketEndpoint();
    socket = std::make_unique<LiveSocket>(
        std::move(endpoint), [this](const Json& frame) { controller->onFrame(frame); },
        [this](bool ready) { controller->socketState(ready); }, [](bool) {});
    socket->open();
  }
  ~MediaDevice() {
    // The live call's end goes out on the socket before the socket goes.
    if (controller) controller->dispose();
    controller.reset();
    socket.reset();
  }
  calls::CallController& c() { return *controller; }

  std::unique_ptr<Api> api;
  calls::testing::FakeNative native;
  calls::TurnTickets tickets;
  std::unique_ptr<calls::WebrtcCallEngine> engine;
  std::unique_ptr<calls::CallController> controller;
  std::unique_ptr<LiveSocket> socket;
};

class CallMediaServiceTest : public ServiceTest {
 protected:
  void SetUp() override {
    service.helloFrames(false);
    anAccount = service.createAccount("an", "An");
    binhAccount = service.createAccount("binh", "Bình");
    an = std::make_unique<MediaDevice>(homeApi(anAccount.token), clock, "ANDEVICE1", kToneA, kToneB, turn);
    binh = std::make_unique<MediaDevice>(homeApi(binhAccount.token), clock, "BINHDEVICE1", kToneB, kToneA, turn);
    ASSERT_TRUE(waitReal([&] { return an->socket->ready() && binh->socket->ready(); }));
  }
  void TearDown() override {
    an.reset();
    binh.reset();
  }

  // Runs the loop in real time until `done` holds, moving the virtual clock along with it.
  bool along(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    for (std::chrono::milliseconds waited{0}; waited < limit; waited += kStep) {
      if (done()) return true;
      waitReal([] { return false; }, static_cast<int>(kStep.count()));
      clock.advance(kStep);
    }
    return done();
  }

  bool both(CallPhase phase) { return an->c().phase() == phase && binh->c().phase() == phase; }

  // Places the call from An to Bình and waits until both are active.
  void connect() {
    an->c().start(profileOf(binhAccount));
    ASSERT_TRUE(along([&] { return binh->c().phase() == CallPhase::incoming; }, std::chrono::seconds(5)));
    binh->c().answer();
    ASSERT_TRUE(along([&] { return both(CallPhase::active); }, std::chrono::seconds(5)));
  }

  // Whether the service double received the report of the call.
  bool reported(const std::string& callId) {
    for (const LoggedRequest& request : service.requestLog()) {
      if (request.method == "POST" && request.rawPath.find(callId + "/report") != std::string::npos) return true;
    }
    return false;
  }

  static BotInfo profileOf(const DevService::Account& account) {
    return BotInfo::fromPerson(Json{{"id", account.id}, {"username", account.username}, {"name", account.username}});
  }

  static constexpr std::chrono::milliseconds kStep{50};
  TurnServer turn;
  DevService::Account anAccount, binhAccount;
  std::unique_ptr<MediaDevice> an, binh;
};

TEST_F(CallMediaServiceTest, ACallConnectsWithTheSameEmojiAndIsReportedWhenItEnds) {
  connect();
  ASSERT_TRUE(an->c().emoji());
  EXPECT_EQ(an->c().emoji(), binh->c().emoji());
  const std::string callId = *an->c().callId();
  // A report carries the quality of the samples taken, one a second.
  along([] { return false; }, std::chrono::seconds(3));

  an->c().hangup();
  ASSERT_TRUE(along([&] { return both(CallPhase::ended); }, std::chrono::seconds(5)));
  EXPECT_TRUE(along([&] { return reported(callId); }, std::chrono::seconds(5)));
}

TEST_F(CallMediaServiceTest, TheAudioFlowsAndALostRelayMovesBothToReconnectingAndBack) {
  connect();
  along([] { return false; }, std::chrono::seconds(2));
  const int64_t before = binh->engine->testAudioLevels().soundFrames;
  along([] { return false; }, std::chrono::seconds(2));
  // 10 ms frames: most of the 2 s carried sound.
  EXPECT_GT(binh->engine->testAudioLevels().soundFrames, before + 150);
  EXPECT_GT(binh->engine->testAudioLevels().toneLevel, 0.002);

  // Every phase each side passes through, however briefly.
  bool anReconnected = false, binhReconnected = false;
  sigc::connection anWatch = an->c().signalChanged().connect(
      [&] { anReconnected = anReconnected || an->c().phase() == CallPhase::reconnecting; });
  sigc::connection binhWatch = binh->c().signalChanged().connect(
      [&] { binhReconnected = binhReconnected || binh->c().phase() == CallPhase::reconnecting; });
  turn.stop();
  along([] { return false; }, std::chrono::seconds(5));
  anWatch.disconnect();
  binhWatch.disconnect();
  EXPECT_TRUE(anReconnected);
  EXPECT_TRUE(binhReconnected);
  turn.start();
  EXPECT_TRUE(along([&] { return both(CallPhase::active); }, std::chrono::seconds(15)))
      << "An " << static_cast<int>(an->c().phase()) << ", Bình " << static_cast<int>(binh->c().phase());
  const int64_t back = binh->engine->testAudioLevels().soundFrames;
  EXPECT_TRUE(along([&] { return binh->engine->testAudioLevels().soundFrames > back + 50; }, std::chrono::seconds(3)));
}

}  // namespace
}  // namespace plimo::testing
