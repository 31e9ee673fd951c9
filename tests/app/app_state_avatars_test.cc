// The avatar book as the application state keeps it: a fresh person profile teaches it, and
// signing out empties it.

#include <gtest/gtest.h>

#include <string>

#include "app/app_state.h"
#include "app/avatar_book.h"
#include "tests/app/app_state_fixture.h"

namespace plimo::testing {
namespace {

class AppStateAvatarsTest : public StateTest {
 protected:
  AppStateAvatarsTest() { bob = service.createAccount("bob", "Bob"); }
  ~AppStateAvatarsTest() override { AvatarBook::instance().clear(); }
  DevService::Account bob;
};

TEST_F(AppStateAvatarsTest, AFreshProfileTeachesTheBookAndSigningOutEmptiesIt) {
  signIn();
  state->bots().set(BotInfo::fromPerson(Json{{"id", bob.id}, {"username", "bob"}, {"name", "Bob"}}));
  state->rememberPerson(PersonInfo::fromJson(Json{{"id", bob.id}, {"username", "bob"}, {"name", "Bob"}, {"avatar", "p-cat"}}));
  EXPECT_EQ(AvatarBook::instance().of(bob.id, "none"), "p-cat");

  runStep(state->signOut())->get();
  EXPECT_EQ(AvatarBook::instance().of(bob.id, "none"), "none");
}

}  // namespace
}  // namespace plimo::testing
