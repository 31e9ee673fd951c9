// The account switch of the application state: every server client follows the signed-in account;
// against the service double on the virtual clock.

#include <gtest/gtest.h>

#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "tests/app/state/app_state_fixture.h"

namespace plimo::testing {
namespace {

class AppStateAlertsTest : public StateTest {};

// The clients send the own id with every message and refuse group files without the feature: a
// switch that left them on the previous account would send as someone else.
TEST_F(AppStateAlertsTest, EveryClientFollowsTheAccountThatSignsIn) {
  DevService::Account bob = service.createAccount("bob", "Bob", Json{{"features", {{"group_files", true}}}});
  runStep(state->boot());
  struct Step {
    const char* name;
    std::string username;  // "" signs out
    int64_t ownId;
    bool groupFiles;
  };
  const Step steps[] = {
      {"anna signs in", "anna", anna.id, false},
      {"bob signs in over her", "bob", bob.id, true},
      {"bob signs out", "", 0, false},
      {"anna again", "anna", anna.id, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.username.empty()) {
      runStep(state->signOut(), Millis(10000));
    } else {
      signIn(step.username);
    }
    EXPECT_EQ(state->api().session().ownId, step.ownId);
    EXPECT_EQ(state->api().session().groupFiles, step.groupFiles);
    EXPECT_TRUE(state->chatsState().readReceiptsOn());
  }
}

}  // namespace
}  // namespace plimo::testing
