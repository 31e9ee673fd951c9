// The saved-messages summary, against the service double: the newest load wins, a load that overlapped
// a local change of the saved chat fetches again, one load runs at a time, and a failed load keeps the
// summary and stays silent.

#include <gtest/gtest.h>
#include <sigc++/connection.h>

#include <string>
#include <vector>

#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/health/connection_health.h"
#include "app/state/people/people_state.h"
#include "tests/app/state/app_state_fixture.h"
#include "tests/app/state/recording_store_recorder.h"

namespace plimo::testing {
namespace {

constexpr const char* kSavedPath = "/api/v1/saved";

class AppStateSavedTest : public StateTest {
 protected:
  // A note saved on the server, as another device would.
  void saveNote(const std::string& text) {
    service.call("POST", "/api/v1/chats/" + std::to_string(anna.id) + "/messages", Json{{"text", text}},
                 {{"Authorization", "Bearer " + state->api().session().token}});
  }
  size_t loads() { return service.requestsTo("GET", kSavedPath).size(); }
  size_t answeredLoads() {
    size_t answered = 0;
    for (const LoggedRequest& request : service.requestsTo("GET", kSavedPath)) answered += request.status != 0;
    return answered;
  }
  // Signs in while the home socket cannot connect, so that the entry's summary load is the only one;
  // then lets the socket connect (its first connection finds the preferences loaded and asks for no
  // summary of its own).
  void signIn() {
    service.addRule(Rule{.path = "/api/v1/ws", .times = 0, .status = 503});
    StateTest::signIn();
    ASSERT_TRUE(clock.runUntil([&] { return answeredLoads() == 1 && state->chatsState().savedInfo(); }));
    service.clearRules();
    ASSERT_TRUE(clock.runUntil([&] { return state->health().homeSocketUp(); }, Millis(60000)));
    scope.settle(5);
    ASSERT_EQ(loads(), 1u);
  }
  // A change of the saved chat on this device.
  void changeLocally() {
    state->chatsState()._summarise(ChatMessage{.id = -1, .botId = anna.id, .fromBot = false, .text = "draft", .pending = true,
                                  .date = Instant(std::chrono::seconds(1))},
                      true);
  }
};

// The saved chat's row has its newest note and the count from the sign-in on, before any change on
// this device; each return of the home socket asks for the summary again (other devices may have
// saved meanwhile).
TEST_F(AppStateSavedTest, TheSummaryLoadsAtSignInAndAgainWhenTheHomeSocketReturns) {
  service.call("POST", "/api/v1/chats/" + std::to_string(anna.id) + "/messages", Json{{"text", "from before"}},
               {{"Authorization", "Bearer " + anna.token}});
  signIn();
  ASSERT_TRUE(state->chatsState().savedInfo());
  EXPECT_EQ(state->chatsState().savedInfo()->count, 1);
  ASSERT_TRUE(state->chatsState().savedInfo()->lastMessage);
  EXPECT_EQ(state->chatsState().savedInfo()->lastMessage->text, "from before");

  for (int reconnect = 1; reconnect <= 2; ++reconnect) {
    SCOPED_TRACE(reconnect);
    const size_t before = loads();
    service.dropSockets(anna.id);
    ASSERT_TRUE(clock.runUntil([&] { return !state->health().homeSocketUp(); }, Millis(0)));
    ASSERT_TRUE(clock.runUntil([&] { return state->health().homeSocketUp() && answeredLoads() == before + 1; }, Millis(60000)));
    scope.settle(5);
    EXPECT_EQ(loads(), before + 1);
  }
}

TEST_F(AppStateSavedTest, TheServersSummaryIsTakenAndOnlyTheNewestLoadsAnswerCounts) {
  signIn();
  saveNote("first");
  runStep(state->people().loadSaved());
  ASSERT_TRUE(state->chatsState().savedInfo());
  EXPECT_EQ(state->chatsState().savedInfo()->count, 1);
  EXPECT_EQ(state->chatsState().savedInfo()->lastMessage->text, "first");

  service.holdNext("GET", kSavedPath);
  auto older = beginStep(state->people().loadSaved());
  ASSERT_TRUE(clock.runUntil([&] { return service.held().size() == 1; }));
  saveNote("second");
  runStep(state->people().loadSaved());
  EXPECT_EQ(state->chatsState().savedInfo()->count, 2);
  // The older load now answers with a later server state; it is dropped all the same.
  saveNote("third");
  service.release();
  ASSERT_TRUE(clock.runUntil([&] { return older->done; }));
  EXPECT_EQ(state->chatsState().savedInfo()->count, 2);
  EXPECT_EQ(state->chatsState().savedInfo()->lastMessage->text, "second");
}

TEST_F(AppStateSavedTest, ALocalChangeDuringALoadMakesItFetchAgain) {
  signIn();
  const size_t base = loads();
  saveNote("first");
  service.holdNext("GET", kSavedPath);
  auto load = beginStep(state->people().loadSaved());
  ASSERT_TRUE(clock.runUntil([&] { return service.held().size() == 1; }));
  changeLocally();
  service.release();
  ASSERT_TRUE(clock.runUntil([&] { return load->done; }));
  EXPECT_EQ(loads(), base + 2);
  // The fresh answer replaces the local staging.
  EXPECT_EQ(state->chatsState().savedInfo()->lastMessage->text, "first");
}

TEST_F(AppStateSavedTest, TwoSoonLoadsSendOneRequestAndTheSecondMakesItFetchAgain) {
  signIn();
  const size_t base = loads();
  saveNote("first");
  service.holdNext("GET", kSavedPath);
  state->people().loadSavedSoon();
  state->people().loadSavedSoon();
  ASSERT_TRUE(clock.runUntil([&] { return service.held().size() == 1; }));
  scope.settle(5);
  EXPECT_EQ(loads(), base + 1);
  service.release();
  ASSERT_TRUE(clock.runUntil([&] { return answeredLoads() == base + 2 && state->chatsState().savedInfo().has_value(); }));
  scope.settle(5);
  EXPECT_EQ(loads(), base + 2);
  // Ended: the next one starts a load of its own.
  state->people().loadSavedSoon();
  ASSERT_TRUE(clock.runUntil([&] { return answeredLoads() == base + 3; }));
}

TEST_F(AppStateSavedTest, AFailedLoadKeepsTheSummaryAndShowsNoError) {
  RecordingStoreRecorder& store = watchStore(*state);
  signIn();
  saveNote("first");
  runStep(state->people().loadSaved());
  std::vector<std::string> shown;
  sigc::connection errors = state->errors().connect([&](const std::string& text) { shown.push_back(text); });
  service.failNext("GET", kSavedPath, 500, {}, Json{{"error", "Lỗi máy chủ."}});
  saveNote("second");
  runStep(state->people().loadSaved())->get();
  EXPECT_EQ(state->chatsState().savedInfo()->count, 1);
  EXPECT_TRUE(shown.empty());
  // Without a device message store nothing is recorded for it.
  EXPECT_TRUE(store.rows.empty());
  // Signed out: nothing is asked and the summary is gone.
  runStep(state->signOut());
  EXPECT_EQ(state->chatsState().savedInfo(), std::nullopt);
  const size_t before = loads();
  runStep(state->people().loadSaved());
  EXPECT_EQ(loads(), before);
  errors.disconnect();
}

}  // namespace
}  // namespace plimo::testing
