// The state's notification: memoised values live until the next notification, a held notification
// reaches no listener, and the interface language follows the account before its preferences load.

#include <gtest/gtest.h>
#include <sigc++/connection.h>

#include <string>

#include "app/localisation/localisation.h"
#include "app/state/app_state.h"
#include "tests/app/state/app_state_fixture.h"

namespace plimo::testing {
namespace {

// Checks what notifyListeners does besides calling listeners: it clears the memoised values and
// settles the interface language. A counter that rises with each real computation shows whether a
// value was kept.
class AppStateNotifyTest : public StateTest {
 protected:
  // The languages are set through free functions and outlive a test, so they are put back here,
  // which also happens after a failed assertion.
  ~AppStateNotifyTest() override {
    setDeviceLanguage("vi");
    setCurrentLanguage("vi");
  }
  int computeCount(const AppState::MemoKey& key) {
    return state->memo<int>(key, [&] { return ++computed; });
  }
  int computed = 0;
};

TEST_F(AppStateNotifyTest, AMemoisedValueIsComputedOnceUntilTheNextNotification) {
  EXPECT_EQ(computeCount({"unread", int64_t(3)}), 1);
  EXPECT_EQ(computeCount({"unread", int64_t(3)}), 1);
  EXPECT_EQ(computeCount({"unread", int64_t(4)}), 2);
  // Each new key is computed on its own, so the counter has reached 3 before the notification
  // empties them all.
  EXPECT_EQ(computeCount({"tab", std::string("unread")}), 3);
  state->notifyListeners();
  EXPECT_EQ(computeCount({"unread", int64_t(3)}), 4);
}

TEST_F(AppStateNotifyTest, AHeldNotificationClearsTheMemosButReachesNoListener) {
  int heard = 0;
  sigc::connection listening = state->signalChanged().connect([&] { ++heard; });
  EXPECT_EQ(computeCount({"saved"}), 1);
  state->holdNotify(true);
  state->notifyListeners();
  EXPECT_EQ(heard, 0);
  EXPECT_EQ(computeCount({"saved"}), 2);
  state->holdNotify(false);
  state->notifyListeners();
  // The held notification is not made up for after the release; only the second one is heard.
  EXPECT_EQ(heard, 1);
  listening.disconnect();
}

TEST_F(AppStateNotifyTest, ADisposedStateTellsNoListener) {
  int heard = 0;
  sigc::connection listening = state->signalChanged().connect([&] { ++heard; });
  state->dispose();
  state->notifyListeners();
  EXPECT_EQ(heard, 0);
  listening.disconnect();
}

TEST_F(AppStateNotifyTest, WithoutPreferencesOrARememberedLanguageTheDeviceLanguageHolds) {
  setDeviceLanguage("en");
  setCurrentLanguage("vi");
  state->notifyListeners();
  EXPECT_EQ(currentLanguage(), "en");
}

}  // namespace
}  // namespace plimo::testing
