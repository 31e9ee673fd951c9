// The call side of the state around the device and the system: the call device id when the device
// store fails, the missed-call marker of the system call bridge following the live "calls" frame,
// and the bridge's VoIP push tokens registered with the service.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "app/calls/call_controller.h"
#include "app/calls/native_calls.h"
#include "app/state/app_state.h"
#include "app/state/calls/calls_state.h"
#include "tests/app/calls/call_fakes.h"
#include "tests/app/state/app_state_fixture.h"

namespace plimo::testing {
namespace {

// The device store of a machine whose store fails for the call device id, reading and writing.
class CallIdFailingStore final : public LocalStore {
 public:
  async::Task<std::optional<std::string>> read(std::string key) override {
    if (key == CallsState::kCallDeviceIdKey) throw std::runtime_error("store locked");
    co_return co_await _values.read(std::move(key));
  }
  async::Task<void> write(std::string key, std::string value) override {
    if (key == CallsState::kCallDeviceIdKey) throw std::runtime_error("store locked");
    co_await _values.write(std::move(key), std::move(value));
  }
  async::Task<void> removeLegacyUploads() override { co_await _values.removeLegacyUploads(); }

 private:
  MemoryStore _values;
};

class AppStateCallStoreTest : public StateTest {
 protected:
  AppStateCallStoreTest() : StateTest(std::make_unique<CallIdFailingStore>()) {}
};

TEST_F(AppStateCallStoreTest, AStoreThatFailsForTheDeviceIdStillGivesCalls) {
  service.createAccount("chi", "Chi", {{"features", {{"calls", true}}}});
  signIn("chi");
  ASSERT_TRUE(clock.runUntil([&] { return state->calls().callController() != nullptr; })) << "no call side was built";
  EXPECT_EQ(state->calls().callController()->deviceId().size(), 24u);
}

// Counts the times the system call bridge is told to clear its missed-call marker.
class MissedMarkSpy final : public calls::testing::FakeNative {
 public:
  explicit MissedMarkSpy(std::shared_ptr<int> clears) : _clears(std::move(clears)) {}
  void clearMissedCalls() override { ++*_clears; }

 private:
  std::shared_ptr<int> _clears;
};

class AppStateNativeBridgeTest : public StateTest {
 protected:
  std::shared_ptr<int> clears = std::make_shared<int>(0);
  // The bridge the state made last; the state owns it.
  MissedMarkSpy* spy = nullptr;
  calls::NativeCalls::PlatformOverride bridge{[this] {
    auto made = std::make_unique<MissedMarkSpy>(clears);
    spy = made.get();
    return made;
  }};
};

TEST_F(AppStateNativeBridgeTest, TheLiveCallsFrameClearsTheMarkerWhenNoMissedCallIsLeft) {
  service.failNext("GET", "/api/v1/calls", 200, {}, Json{{"calls", Json::array()}, {"missed", 2}});
  service.failNext("GET", "/api/v1/calls", 200, {}, Json{{"calls", Json::array()}, {"missed", 2}});
  service.createAccount("chi", "Chi", {{"features", {{"calls", true}}}});
  signIn("chi");
  ASSERT_TRUE(clock.runUntil([&] { return state->calls().callController() != nullptr && state->calls().missedCalls() == 2; }));
  clock.runUntil([] { return false; }, Millis(0), Millis(100));
  const int before = *clears;
  EXPECT_EQ(before, 0) << "calls are still missed";
  struct Step {
    Json frame;
    int64_t missed;
    int clears;
  };
  const Step steps[] = {
      {Json{{"type", "calls"}, {"missed", 3}}, 3, 0},
      {Json{{"type", "calls"}, {"missed", 0}}, 0, 1},
      // Nothing changed: the marker is not touched again.
      {Json{{"type", "calls"}, {"missed", 0}, {"call", {{"id", "feedbeef"}}}}, 0, 1},
      {Json{{"type", "calls"}, {"missed", 1}}, 1, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.frame.dump());
    service.pushFrame(step.frame);
    ASSERT_TRUE(clock.runUntil([&] { return state->calls().missedCalls() == step.missed; }));
    clock.runUntil([] { return false; }, Millis(0), Millis(50));
    EXPECT_EQ(*clears, step.clears);
  }
}

class AppStateCallsSwitchTest : public StateTest {};

TEST_F(AppStateCallsSwitchTest, AMissedCountOfTheAccountSignedOutChangesNothingLater) {
  service.createAccount("chi", "Chi", {{"features", {{"calls", true}}}});
  service.createAccount("dao", "Dao", {{"features", {{"calls", true}}}});
  Rule held;
  held.method = "GET";
  held.path = "/api/v1/calls";
  held.times = 2;
  held.hold = true;
  held.status = 200;
  held.body = Json{{"calls", Json::array()}, {"missed", 7}};
  service.addRule(held);
  signIn("chi");
  ASSERT_TRUE(clock.runUntil([&] { return state->calls().callController() != nullptr && service.held().size() == 2; }));
  runStep(state->signOut());
  EXPECT_EQ(state->calls().callController(), nullptr);
  signIn("dao");
  ASSERT_TRUE(clock.runUntil([&] { return state->calls().callController() != nullptr; }));
  clock.runUntil([] { return false; }, Millis(0), Millis(100));
  EXPECT_EQ(state->calls().missedCalls(), 0);
  service.release();
  clock.runUntil([] { return false; }, Millis(0), Millis(200));
  EXPECT_EQ(state->calls().missedCalls(), 0) << "Chi's answer reached Dao's count";
}

TEST_F(AppStateNativeBridgeTest, APushTokenTheSystemDroppedIsForgottenByTheService) {
  service.createAccount("chi", "Chi", {{"features", {{"calls", true}}}});
  signIn("chi");
  ASSERT_TRUE(clock.runUntil([&] { return state->calls().callController() != nullptr; }));
  ASSERT_NE(spy, nullptr);
  calls::NativeCallAction dropped;
  dropped.kind = calls::NativeCallAction::Kind::voipTokenDropped;
  dropped.token = "tok/1";
  spy->actionSignal.emit(dropped);
  auto removals = [&] {
    size_t n = 0;
    for (const auto& r : service.requestLog()) n += r.method == "DELETE" && r.rawPath == "/api/v1/devices/tok%2F1";
    return n;
  };
  ASSERT_TRUE(clock.runUntil([&] { return removals() == 1; }));
}

// A VoIP push token the system call bridge reports is registered with the service as a "voip"
// device with its environment, once per token and environment; none is sent while signed out.
TEST_F(AppStateNativeBridgeTest, AVoipTokenOfTheBridgeIsRegisteredOnceAsAVoipDevice) {
  service.createAccount("chi", "Chi", {{"features", {{"calls", true}}}});
  signIn("chi");
  ASSERT_TRUE(clock.runUntil([&] { return state->calls().callController() != nullptr; }));
  ASSERT_NE(spy, nullptr);
  auto registered = [&] {
    std::vector<Json> bodies;
    for (const auto& r : service.requestLog()) {
      if (r.method == "POST" && r.rawPath == "/api/v1/devices" && r.status != 0) bodies.push_back(r.json());
    }
    return bodies;
  };
  struct Step {
    const char* token;
    const char* env;
    size_t registrations;  // in all, after the step
  };
  const Step steps[] = {
      {"tok/2", "sandbox", 1},
      {"tok/2", "sandbox", 1},  // the same again: not sent twice
      {"tok/2", "production", 2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.token) + " " + step.env);
    calls::NativeCallAction reported;
    reported.kind = calls::NativeCallAction::Kind::voipToken;
    reported.token = step.token;
    reported.environment = step.env;
    spy->actionSignal.emit(reported);
    // A repeat sent anyway shows at the next step: the last registration would carry the old env.
    ASSERT_TRUE(clock.runUntil([&] { return registered().size() == step.registrations; }));
    const Json body = registered().back();
    EXPECT_EQ(body.value("kind", ""), "voip");
    EXPECT_EQ(body.value("token", ""), step.token);
    EXPECT_EQ(body.value("env", ""), step.env);
    EXPECT_TRUE(body.contains("tz_offset"));
  }
  EXPECT_EQ(registered().size(), 2u);
}

}  // namespace
}  // namespace plimo::testing
