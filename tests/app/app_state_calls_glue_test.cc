// The call side of the state around its device needs: the call device id when the device store
// fails, and the call audio devices the controller's engine applies.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "app/app_state.h"
#include "app/calls/call_controller.h"
#include "tests/app/app_state_fixture.h"

namespace plimo::testing {
namespace {

// The device store of a machine whose store fails for the call device id, reading and writing.
class CallIdFailingStore final : public LocalStore {
 public:
  async::Task<std::optional<std::string>> read(std::string key) override {
    if (key == AppState::kCallDeviceIdKey) throw std::runtime_error("store locked");
    co_return co_await _values.read(std::move(key));
  }
  async::Task<void> write(std::string key, std::string value) override {
    if (key == AppState::kCallDeviceIdKey) throw std::runtime_error("store locked");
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
  ASSERT_TRUE(clock.runUntil([&] { return state->callController() != nullptr; })) << "no call side was built";
  EXPECT_EQ(state->callController()->deviceId().size(), 24u);
}

}  // namespace
}  // namespace plimo::testing
