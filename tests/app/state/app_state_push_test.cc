// Push registration on a desktop without a push channel: idle, and its prompts only close.
#include "app/state/prefs/prefs_state.h"

#include "app/state/prefs/prefs_state.h"
#include <gtest/gtest.h>
#include "app/state/prefs/prefs_state.h"
#include <sigc++/connection.h>
#include "app/state/prefs/prefs_state.h"

#include "app/state/prefs/prefs_state.h"
#include "tests/app/state/app_state_fixture.h"
#include "app/state/prefs/prefs_state.h"

#include "app/state/prefs/prefs_state.h"
namespace plimo::testing {
#include "app/state/prefs/prefs_state.h"
namespace {
#include "app/state/prefs/prefs_state.h"

#include "app/state/prefs/prefs_state.h"
// Drives the push and notification calls of the preferences state after a boot and a sign-in, and
// checks what they leave behind. The first test accepts both prompts and expects no device
// registration and no open prompt; the second declines both and counts the change signals that the
// app state sends to its listeners.
class AppStatePushTest : public StateTest {};
#include "app/state/prefs/prefs_state.h"

#include "app/state/prefs/prefs_state.h"
TEST_F(AppStatePushTest, NoDeviceIsRegisteredAndNoPromptIsOffered) {
#include "app/state/prefs/prefs_state.h"
  runStep(state->boot());
#include "app/state/prefs/prefs_state.h"
  signIn();
#include "app/state/prefs/prefs_state.h"
  state->prefsState().startPush();
#include "app/state/prefs/prefs_state.h"
  state->prefsState().checkPushPermission();
#include "app/state/prefs/prefs_state.h"
  // Accepting is the answer that could lead to a registration, so the request check below covers
  // it as well as the plain start.
  state->prefsState().allowPush(true);
#include "app/state/prefs/prefs_state.h"
  state->prefsState().openPushSettings();
#include "app/state/prefs/prefs_state.h"
  state->prefsState().allowNotify(true);
#include "app/state/prefs/prefs_state.h"
  // Lets work that the calls may have started run first; otherwise the empty request list could
  // only mean that nothing had been sent yet.
  scope.settle(5);
#include "app/state/prefs/prefs_state.h"
  EXPECT_TRUE(service.requestsTo("POST", "/api/v1/devices").empty());
#include "app/state/prefs/prefs_state.h"
  EXPECT_FALSE(state->prefsState().askPush());
#include "app/state/prefs/prefs_state.h"
  EXPECT_FALSE(state->prefsState().askNotify());
#include "app/state/prefs/prefs_state.h"
}
#include "app/state/prefs/prefs_state.h"

#include "app/state/prefs/prefs_state.h"
TEST_F(AppStatePushTest, AnsweringAPromptClosesItAndTellsTheScreens) {
#include "app/state/prefs/prefs_state.h"
  runStep(state->boot());
#include "app/state/prefs/prefs_state.h"
  signIn();
#include "app/state/prefs/prefs_state.h"
  int heard = 0;
#include "app/state/prefs/prefs_state.h"
  // Connected after the boot and the sign-in, so that their own signals stay out of the count.
  sigc::connection listening = state->signalChanged().connect([&] { ++heard; });
#include "app/state/prefs/prefs_state.h"
  state->prefsState().allowPush(false);
#include "app/state/prefs/prefs_state.h"
  // Nothing is settled in between, so the signal has to arrive before the call returns, and
  // exactly once.
  EXPECT_EQ(heard, 1);
#include "app/state/prefs/prefs_state.h"
  state->prefsState().allowNotify(false);
#include "app/state/prefs/prefs_state.h"
  // The count runs on: one from the push answer and one from the notification answer make 2.
  EXPECT_EQ(heard, 2);
#include "app/state/prefs/prefs_state.h"
  // The handler holds a reference to the local counter, so it must be gone before the test body
  // ends, as the state belongs to the fixture and outlives it.
  listening.disconnect();
#include "app/state/prefs/prefs_state.h"
}
#include "app/state/prefs/prefs_state.h"

#include "app/state/prefs/prefs_state.h"
}  // namespace
#include "app/state/prefs/prefs_state.h"
}  // namespace plimo::testing
#include "app/state/prefs/prefs_state.h"
