// Quick sign-in on this platform: no key store, so nothing of it shows and nothing reaches the server.

#include <gtest/gtest.h>

#include <string>

#include "tests/app/app_state_fixture.h"

namespace plimo::testing {
namespace {

using AppStateQuickTest = StateTest;

TEST_F(AppStateQuickTest, WithoutAKeyStoreQuickSignInStaysDormant) {
  runStep(state->boot());
  signIn();
  EXPECT_EQ(state->quickKind(), AppState::QuickKind::none);
  EXPECT_EQ(state->quickLabel(), "");
  EXPECT_FALSE(state->quickSwitchShown());
  EXPECT_FALSE(state->offerQuick());
  EXPECT_FALSE(state->quickOn());
  EXPECT_FALSE(run(state->enableQuick(std::nullopt))->get());
  EXPECT_FALSE(run(state->enableQuick(std::string("secret123")))->get());
  runStep(state->disableQuick());
  runStep(state->signOut());
  EXPECT_EQ(state->takeAutoQuick(), std::nullopt);
  for (const LoggedRequest& request : service.requestLog()) {
    EXPECT_EQ(request.rawPath.find("/api/v1/quick"), std::string::npos) << request.rawPath;
  }
}

}  // namespace
}  // namespace plimo::testing
