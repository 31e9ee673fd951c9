// Push registration on a desktop without a push channel: idle, and its prompts only close.

#include <gtest/gtest.h>
#include <sigc++/connection.h>

#include "tests/app/state/app_state_fixture.h"

namespace plimo::testing {
namespace {

// Boots the app state against the service double, signs in and drives the push calls directly. One
// test grants everything and looks for device posts in the request log; the other declines both
// prompts and counts change signals.
class AppStatePushTest : public StateTest {};

TEST_F(AppStatePushTest, NoDeviceIsRegisteredAndNoPromptIsOffered) {
  runStep(state->boot());
  signIn();
  state->startPush();
  state->checkPushPermission();
  state->allowPush(true);
  state->openPushSettings();
  state->allowNotify(true);
  // Lets work started by the calls run first, or an empty log would prove nothing.
  scope.settle(5);
  EXPECT_TRUE(service.requestsTo("POST", "/api/v1/devices").empty());
  EXPECT_FALSE(state->askPush());
  EXPECT_FALSE(state->askNotify());
}

TEST_F(AppStatePushTest, AnsweringAPromptClosesItAndTellsTheScreens) {
  runStep(state->boot());
  signIn();
  int heard = 0;
  sigc::connection listening = state->signalChanged().connect([&] { ++heard; });
  state->allowPush(false);
  // Read with no step run in between, so the signal has to come from within the call.
  EXPECT_EQ(heard, 1);
  state->allowNotify(false);
  EXPECT_EQ(heard, 2);
  listening.disconnect();
}

}  // namespace
}  // namespace plimo::testing
