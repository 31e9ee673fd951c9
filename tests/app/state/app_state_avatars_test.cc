// The avatar book as the application state keeps it: a fresh person profile teaches it, and
// signing out empties it.

#include <gtest/gtest.h>

#include <string>

#include "app/api/avatar_book.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/events/live_events.h"
#include "app/state/people/people_state.h"
#include "tests/app/state/app_state_fixture.h"

namespace plimo::testing {
namespace {

class AppStateAvatarsTest : public StateTest {
 protected:
  AppStateAvatarsTest() { bob = service.createAccount("bob", "Bob"); }
  DevService::Account bob;
};

TEST_F(AppStateAvatarsTest, AFreshProfileTeachesTheBookAndSigningOutEmptiesIt) {
  signIn();
  state->chatsState().bots().set(BotInfo::fromPerson(Json{{"id", bob.id}, {"username", "bob"}, {"name", "Bob"}}));
  state->people().rememberPerson(PersonInfo::fromJson(Json{{"id", bob.id}, {"username", "bob"}, {"name", "Bob"}, {"avatar", "p-cat"}}));
  EXPECT_EQ(state->people().avatarBook().of(bob.id, "none"), "p-cat");

  runStep(state->signOut())->get();
  EXPECT_EQ(state->people().avatarBook().of(bob.id, "none"), "none");
}

// Two states, as two tests or two runs: signing out of one leaves the other's book alone.
TEST_F(AppStateAvatarsTest, EachStateKeepsItsOwnBook) {
  signIn();
  AppState other(*environment, makeServices());
  other.people().avatarBook().learn(bob.id, "p-owl");
  state->people().avatarBook().learn(bob.id, "p-cat");
  runStep(state->signOut())->get();
  EXPECT_EQ(state->people().avatarBook().of(bob.id, "none"), "none");
  EXPECT_EQ(other.people().avatarBook().of(bob.id, "none"), "p-owl");
}


// The account's own avatar operations: the avatar the server answers ("p-" and the preset) reaches the book and the account;
// a refusal changes neither.
TEST_F(AppStateAvatarsTest, TheOwnAvatarOperationsTeachTheServersAnswer) {
  signIn();
  runStep(state->people().choosePresetAvatar("cat"))->get();
  EXPECT_EQ(state->user()->avatar, "p-cat");
  EXPECT_EQ(state->people().avatarBook().of(anna.id, "none"), "p-cat");

  service.failNext("PUT", "/api/v1/me/avatar", 500);
  EXPECT_TRUE(runStep(state->people().choosePresetAvatar("owl"))->errorAs<ApiException>());
  EXPECT_EQ(state->user()->avatar, "p-cat");
  EXPECT_EQ(state->people().avatarBook().of(anna.id, "none"), "p-cat");

  runStep(state->people().removeAvatar())->get();
  EXPECT_EQ(state->user()->avatar, "");
  EXPECT_EQ(state->people().avatarBook().of(anna.id, "none"), "");
}

// Another person's "avatar" frame reaches the book, so every view of that person follows it.
TEST_F(AppStateAvatarsTest, AnAvatarFrameTeachesTheBook) {
  signIn();
  state->events().onEvent(Json{{"type", "avatar"}, {"id", bob.id}, {"avatar", "preset:owl"}}, "");
  EXPECT_EQ(state->people().avatarBook().of(bob.id, "none"), "preset:owl");
  state->events().onEvent(Json{{"type", "avatar"}, {"id", anna.id}, {"avatar", "preset:fox"}}, "");
  EXPECT_EQ(state->people().avatarBook().of(anna.id, "none"), "preset:fox");
  EXPECT_EQ(state->user()->avatar, "preset:fox");
}

}  // namespace
}  // namespace plimo::testing
