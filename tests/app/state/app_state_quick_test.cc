// Quick sign-in on this platform: no key store, so nothing of it shows and nothing reaches the server;
// the answer to the offer is still kept, a "later" per home server on the device.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <sigc++/connection.h>

#include "app/kit/json_read.h"
#include "app/state/quick/quick_state.h"

#include "tests/app/state/app_state_fixture.h"

namespace plimo::testing {
namespace {

using AppStateQuickTest = StateTest;

TEST_F(AppStateQuickTest, WithoutAKeyStoreQuickSignInStaysDormant) {
  runStep(state->boot());
  signIn();
  EXPECT_EQ(state->quick().quickKind(), QuickState::QuickKind::none);
  EXPECT_EQ(state->quick().quickLabel(), "");
  EXPECT_FALSE(state->quick().quickSwitchShown());
  EXPECT_FALSE(state->quick().offerQuick());
  EXPECT_FALSE(state->quick().quickOn());
  // Tried without and with a password, so the refusal does not hang on a missing one.
  EXPECT_FALSE(run(state->quick().enableQuick(std::nullopt))->get());
  EXPECT_FALSE(run(state->quick().enableQuick(std::string("secret123")))->get());
  runStep(state->quick().disableQuick());
  runStep(state->signOut());
  EXPECT_EQ(state->quick().takeAutoQuick(), std::nullopt);
  // Scans the whole log, sign-in and sign-out included; the substring match also catches longer
  // paths under the same prefix.
  for (const LoggedRequest& request : service.requestLog()) {
    EXPECT_EQ(request.rawPath.find("/api/v1/quick"), std::string::npos) << request.rawPath;
  }
}

constexpr const char* kLaterKey = "plimochat.quick.later.v1";

TEST_F(AppStateQuickTest, PuttingTheOfferOffTellsTheQuickListeners) {
  runStep(state->boot());
  signIn();
  int told = 0;
  // Subscribes to quick sign-in's own signal, not to the app state's signalChanged that the next
  // test counts.
  sigc::connection listening = state->quick().changes().signalChanged().connect([&] { ++told; });
  runStep(state->quick().answerQuickOffer(false));
  EXPECT_TRUE(state->quick().quickPutOff(anna.id));
  EXPECT_EQ(told, 1) << "the quick sign-in views listen to quick sign-in";
  listening.disconnect();
}

TEST_F(AppStateQuickTest, OpeningTheOfferAnswersItAndDecliningPutsItOffAcrossARestart) {
  runStep(state->boot());
  signIn();
  int notified = 0;
  // Connected after sign-in, so changes made by signing in are not counted.
  sigc::connection listening = state->signalChanged().connect([&] { ++notified; });
  runStep(state->quick().answerQuickOffer(true));
  EXPECT_TRUE(state->quick().quickAnswered(anna.id));
  EXPECT_FALSE(state->quick().quickPutOff(anna.id));
  // Accepting leaves the device store untouched; only the decline below writes an entry.
  EXPECT_EQ(stored(kLaterKey), std::nullopt);

  runStep(state->quick().answerQuickOffer(false));
  EXPECT_TRUE(state->quick().quickPutOff(anna.id));
  // The counter runs across both answers, so the accept and the decline together raise this signal
  // once.
  EXPECT_EQ(notified, 1);
  listening.disconnect();
  const std::string origin = state->api().origin.toString();
  ASSERT_TRUE(stored(kLaterKey));
  EXPECT_EQ(kit::parseJsonObject(*stored(kLaterKey)), (Json{{origin, {anna.id}}}));
  EXPECT_FALSE(state->quick().offerQuick());

  restart();
  runStep(state->boot());
  // Waits on the clock because the stored set may still be loading when the boot step returns.
  ASSERT_TRUE(clock.runUntil([&] { return state->quick().quickPutOff(anna.id); })) << "the put-off set was not kept";
  EXPECT_FALSE(state->quick().quickAnswered(anna.id)) << "answered holds for one run only";
}

TEST_F(AppStateQuickTest, ALaterKeepsTheOtherServersEntriesAndNeedsAnAccount) {
  const Json others{{"https://other.example", {5, 6}}};
  // Seeded before boot, so the state starts with another server's entry already on the device.
  store->set(kLaterKey, kit::dumpJson(others));
  runStep(state->boot());
  // Nobody is signed in yet, so there is no account id to file and the seeded object must come
  // back unchanged.
  runStep(state->quick().answerQuickOffer(false));
  EXPECT_EQ(kit::parseJsonObject(*stored(kLaterKey)), others) << "nothing without an account";

  signIn();
  runStep(state->quick().answerQuickOffer(false));
  Json both = others;
  // The braces make a one-element array, so the expected object holds [5, 6] under the other
  // origin and Anna's id under this one.
  both[state->api().origin.toString()] = Json{anna.id};
  EXPECT_EQ(kit::parseJsonObject(*stored(kLaterKey)), both);
}


TEST_F(AppStateQuickTest, ANewPasswordMakesTheOfferDueAgainButARefusedOneDoesNot) {
  runStep(state->boot());
  signIn();
  runStep(state->quick().answerQuickOffer(false));
  ASSERT_TRUE(state->quick().quickAnswered(anna.id));

  // Scripts a 401 for the next password post only; the second change below gets the double's own
  // answer.
  service.failNext("POST", "/api/v1/password", 401, {}, Json{{"error", "Sai mật khẩu."}});
  ASSERT_TRUE(runStep(state->changePassword("nope", "newsecret1"))->errorAs<ApiException>());
  EXPECT_TRUE(state->quick().quickAnswered(anna.id)) << "a refused change leaves the answer";

  int notified = 0;
  sigc::connection listening = state->signalChanged().connect([&] { ++notified; });
  ASSERT_FALSE(runStep(state->changePassword("secret123", "newsecret1"))->errorAs<ApiException>());
  listening.disconnect();
  // The two records part here: the answer held for this run is dropped, while the put-off entry
  // remains.
  EXPECT_FALSE(state->quick().quickAnswered(anna.id));
  EXPECT_TRUE(state->quick().quickPutOff(anna.id)) << "the put-off record stays; the new password lifts it";
  // A lower bound, since the number of signals a password change raises is not fixed here.
  EXPECT_GE(notified, 1);
}

}  // namespace
}  // namespace plimo::testing
