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
  DevService::Account bob;
};

TEST_F(AppStateAvatarsTest, AFreshProfileTeachesTheBookAndSigningOutEmptiesIt) {
  signIn();
  state->bots().set(BotInfo::fromPerson(Json{{"id", bob.id}, {"username", "bob"}, {"name", "Bob"}}));
  state->rememberPerson(PersonInfo::fromJson(Json{{"id", bob.id}, {"username", "bob"}, {"name", "Bob"}, {"avatar", "p-cat"}}));
  EXPECT_EQ(state->avatarBook().of(bob.id, "none"), "p-cat");

  runStep(state->signOut())->get();
  EXPECT_EQ(state->avatarBook().of(bob.id, "none"), "none");
}

// Two states, as two tests or two runs: signing out of one leaves the other's book alone.
TEST_F(AppStateAvatarsTest, EachStateKeepsItsOwnBook) {
  signIn();
  AppState other(*environment, makeServices());
  other.avatarBook().learn(bob.id, "p-owl");
  state->avatarBook().learn(bob.id, "p-cat");
  runStep(state->signOut())->get();
  EXPECT_EQ(state->avatarBook().of(bob.id, "none"), "none");
  EXPECT_EQ(other.avatarBook().of(bob.id, "none"), "p-owl");
}

}  // namespace
}  // namespace plimo::testing
