// The start, the session check, sign-in, sign-up, sign-out and deletion of the application state,
// against the service double on the virtual clock.

#include <gtest/gtest.h>
#include <sigc++/connection.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/api_exception.h"
#include "app/kit/json_read.h"
#include "app/kit/sha256.h"
#include "app/localisation/localisation.h"
#include "app/localstores/chat_cache.h"
#include "app/state/account/account_prefs.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/copies/device_copies.h"
#include "app/state/health/connection_health.h"
#include "app/state/origins/origins_state.h"
#include "app/state/remembered/remembered_state.h"
#include "tests/app/state/app_state_fixture.h"

namespace plimo::testing {
namespace {

// Counts the state's notifications.
struct Listener {
  explicit Listener(AppState& state) { connection = state.signalChanged().connect([this] { ++count; }); }
  ~Listener() { connection.disconnect(); }
  int count = 0;
  sigc::connection connection;
};

Json signedInRecord(const std::string& text) { return kit::parseJson(text).value_or(Json()); }

class AppStateSessionTest : public StateTest {
 protected:
};

TEST_F(AppStateSessionTest, BootWithoutATokenAsksTheServerAndShowsTheSignIn) {
  EXPECT_TRUE(state->booting());
  runStep(state->boot());
  EXPECT_FALSE(state->booting());
  EXPECT_FALSE(state->awaitingServer());
  EXPECT_EQ(state->user(), nullptr);
  EXPECT_TRUE(state->signInShown());
  EXPECT_EQ(service.requestsTo("GET", "/api/v1/me").size(), 1u);
}

TEST_F(AppStateSessionTest, BootIsOneRunHoweverOftenItIsAsked) {
  auto first = beginStep(state->boot());
  auto second = beginStep(state->boot());
  ASSERT_TRUE(clock.runUntil([&] { return first->done && second->done; }));
  EXPECT_EQ(service.requestsTo("GET", "/api/v1/me").size(), 1u);
}

TEST_F(AppStateSessionTest, SignInEntersTheAccountAndKeepsItOnTheDevice) {
  runStep(state->boot());
  signIn();
  EXPECT_EQ(state->user()->id, anna.id);
  EXPECT_TRUE(state->user()->features.known);
  EXPECT_FALSE(state->signInShown());
  Json record = signedInRecord(stored(state->signedInKey()).value_or(""));
  EXPECT_EQ(record, (Json{{"id", anna.id}, {"username", "anna"}, {"name", "Anna"}}));
  EXPECT_FALSE(storedToken().empty());
  ASSERT_EQ(state->rememberedState().remembered().size(), 1u);
  EXPECT_EQ(state->rememberedState().remembered()[0].userId, anna.id);
  // Every time limit of the finished steps went with them: once the last answer is in, an idle state
  // keeps no timer but the connected home socket's ping and the periods of the update check and the
  // storage poll (after the one-second cache write that the entry's chat list asked for).
  EXPECT_TRUE(clock.runUntil([&] { return state->health().homeSocketUp() && clock.pendingTimers() == 3; }, Millis(1500)));
}

TEST_F(AppStateSessionTest, ARestartWithASignedInRecordEntersTheAccount) {
  runStep(state->boot());
  signIn();
  restart();
  runStep(state->boot());
  ASSERT_NE(state->user(), nullptr);
  EXPECT_EQ(state->user()->id, anna.id);
  EXPECT_TRUE(state->user()->features.known);
  EXPECT_FALSE(state->booting());
  EXPECT_FALSE(state->awaitingServer());
  ASSERT_EQ(state->rememberedState().remembered().size(), 1u);
}

TEST_F(AppStateSessionTest, ARefusedSessionAtTheCheckSignsOutAndForgetsTheToken) {
  runStep(state->boot());
  signIn();
  restart();
  service.revokeSessions(anna.id);
  runStep(state->boot());
  EXPECT_EQ(state->user(), nullptr);
  EXPECT_TRUE(state->signInShown());
  EXPECT_EQ(stored(state->signedInKey()), "");
  EXPECT_EQ(state->api().session().token, "");
  EXPECT_EQ(storedToken(), "");
}

// The server is unreachable at start while the device knows the account: the splash stays with the
// account's language, and the next successful check enters it.
TEST_F(AppStateSessionTest, ATemporaryFailureWithAKnownAccountWaitsForTheServer) {
  runStep(state->boot());
  signIn();
  store->set(state->languageKey(), "en");
  restart();
  service.addRule(Rule{.method = "GET", .path = "/api/v1/me", .times = 1, .status = 503});
  runStep(state->boot());
  EXPECT_FALSE(state->booting());
  EXPECT_TRUE(state->awaitingServer());
  EXPECT_FALSE(state->signInShown());
  EXPECT_EQ(state->user(), nullptr);
  EXPECT_EQ(state->accountPrefs().uiLanguage(), "en");
  EXPECT_EQ(currentLanguage(), "en");

  runStep(state->recheckSession());
  EXPECT_FALSE(state->awaitingServer());
  ASSERT_NE(state->user(), nullptr);
  EXPECT_EQ(state->user()->id, anna.id);
  setCurrentLanguage("vi");
}

TEST_F(AppStateSessionTest, TheSessionCheckGivesUpAfterTwentySeconds) {
  service.holdNext("GET", "/api/v1/me");
  auto boot = beginStep(state->boot());
  ASSERT_TRUE(waitHeld());
  clock.advance(Millis(19000));
  EXPECT_FALSE(boot->done);
  clock.advance(Millis(1500));
  ASSERT_TRUE(clock.runUntil([&] { return boot->done; }));
  EXPECT_FALSE(state->booting());
  EXPECT_TRUE(state->signInShown());
  service.release(0);
}

// A sign-out while a request of the old session is in flight: its late answer changes nothing.
TEST_F(AppStateSessionTest, ASignOutDuringARequestDropsItsLateAnswer) {
  struct Case {
    const char* name;
    const char* method;
    const char* path;
    bool signedInFirst;
  } cases[] = {
      {"sign-in", "POST", "/api/v1/login", false},
      {"account refresh", "GET", "/api/v1/me", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    runStep(state->boot());
    if (c.signedInFirst) signIn();
    service.holdNext(c.method, c.path);
    auto request = c.signedInFirst ? beginStep(state->refreshMe()) : beginStep(state->signIn("anna", "secret123"));
    ASSERT_TRUE(waitHeld());
    runStep(state->signOut());
    EXPECT_EQ(state->user(), nullptr);
    Listener listener(*state);
    service.release(0);
    ASSERT_TRUE(clock.runUntil([&] { return request->done; }));
    clock.advance(Millis(60000));
    EXPECT_EQ(state->user(), nullptr);
    EXPECT_EQ(listener.count, 0);
    EXPECT_EQ(stored(state->signedInKey()), "");
    EXPECT_EQ(state->api().session().token, "");
    EXPECT_EQ(storedToken(), "");
  }
}

TEST_F(AppStateSessionTest, DisposeDuringTheBootLeavesEveryLateStepWithoutEffect) {
  runStep(state->boot());
  signIn();
  restart();
  service.holdNext("GET", "/api/v1/me");
  auto boot = beginStep(state->boot());
  ASSERT_TRUE(waitHeld());
  Listener listener(*state);
  state->dispose();
  EXPECT_TRUE(state->disposed());
  service.release(0);
  clock.advance(Millis(3600 * 1000));
  scope.settle(20);
  EXPECT_EQ(listener.count, 0);
  EXPECT_TRUE(state->booting());
  EXPECT_EQ(state->user(), nullptr);
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(AppStateSessionTest, SignOutWithoutAConnectionStillEndsEmpty) {
  runStep(state->boot());
  signIn();
  service.dropNext("POST", "/api/v1/logout");
  runStep(state->signOut());
  EXPECT_EQ(state->user(), nullptr);
  EXPECT_TRUE(state->signInShown());
  EXPECT_EQ(stored(state->signedInKey()), "");
  EXPECT_EQ(state->api().session().token, "");
  EXPECT_FALSE(state->pendingSignOut().has_value());
}

TEST_F(AppStateSessionTest, ARefusedSignInLeavesTheStateSignedOutAndEmpty) {
  runStep(state->boot());
  signIn();
  auto out = runStep(state->signIn("anna", "wrong-password"));
  ASSERT_TRUE(out->errorAs<ApiException>());
  EXPECT_EQ(state->user(), nullptr);
  EXPECT_TRUE(state->signInShown());
  EXPECT_EQ(stored(state->signedInKey()), "");
}

TEST_F(AppStateSessionTest, SignUpEntersTheNewAccount) {
  runStep(state->boot());
  auto out = runStep(state->signUp("binh", "secret123", "Bình", true));
  out->get();
  ASSERT_NE(state->user(), nullptr);
  EXPECT_EQ(state->user()->username, "binh");
  EXPECT_EQ(state->user()->name, "Bình");
  EXPECT_FALSE(storedToken().empty());
}

// A request that checks the current password answers a wrong one with 401 on some servers: that is
// the password, not the session, and it never signs out or wipes anything.
TEST_F(AppStateSessionTest, APasswordCheckRefusedWith401KeepsTheSession) {
  runStep(state->boot());
  signIn();
  const std::string token = state->api().session().token;
  struct Case {
    const char* name;
    const char* method;
    const char* path;
  } cases[] = {{"change password", "POST", "/api/v1/password"}, {"delete account", "DELETE", "/api/v1/account"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.failNext(c.method, c.path, 401, {}, Json{{"error", "Sai mật khẩu."}});
    auto out = std::string(c.name) == "change password" ? runStep(state->changePassword("nope", "newsecret1"))
                                                        : runStep(state->deleteAccount("nope"));
    auto error = out->errorAs<ApiException>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->status, 401);
    clock.advance(Millis(5000));
    ASSERT_NE(state->user(), nullptr);
    EXPECT_FALSE(state->sessionEnded());
    EXPECT_EQ(state->api().session().token, token);
    EXPECT_EQ(storedToken(), token);
    EXPECT_NE(stored(state->signedInKey()).value_or(""), "");
  }
  EXPECT_TRUE(service.requestsTo("POST", "/api/v1/logout").empty());
}

TEST_F(AppStateSessionTest, ARefusedSessionLaterSignsOutAndSaysSo) {
  runStep(state->boot());
  signIn();
  service.revokeSessions(anna.id);
  runStep(state->refreshMe());
  clock.advance(Millis(5000));
  EXPECT_EQ(state->user(), nullptr);
  EXPECT_TRUE(state->sessionEnded());
  EXPECT_EQ(stored(state->signedInKey()), "");
  runStep(state->signIn("anna", "secret123"));
  EXPECT_FALSE(state->sessionEnded());
}

// The server no longer knows the session of the signed-in account: nothing of it may stay on the
// device (no token to send again, no chats to show the next start).
TEST_F(AppStateSessionTest, ARefusedSessionLaterDropsTheTokenAndWipesTheCopies) {
  runStep(state->boot());
  signIn();
  runStep(state->copies().flushChatCache());
  const std::filesystem::path cache = environment->folders().data / "cache";
  auto filesIn = [&] {
    size_t count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(cache, error)) {
      if (entry.is_regular_file()) ++count;
    }
    return count;
  };
  ASSERT_GT(filesIn(), 0u);
  ASSERT_NE(stored(state->cacheSessionKey()).value_or(""), "");

  service.revokeSessions(anna.id);
  runStep(state->refreshMe());
  ASSERT_TRUE(clock.runUntil([&] { return !state->pendingSignOut().has_value(); }, Millis(10000)));
  EXPECT_EQ(state->user(), nullptr);
  EXPECT_TRUE(state->sessionEnded());
  EXPECT_EQ(state->api().session().token, "");
  EXPECT_EQ(storedToken(), "");
  EXPECT_EQ(stored(state->cacheSessionKey()), "");
  EXPECT_EQ(filesIn(), 0u);
}

TEST_F(AppStateSessionTest, DeleteAccountForgetsItHereAndOnTheServer) {
  runStep(state->boot());
  signIn();
  runStep(state->deleteAccount("secret123"))->get();
  EXPECT_EQ(state->user(), nullptr);
  EXPECT_TRUE(state->rememberedState().remembered().empty());
  EXPECT_EQ(stored(state->signedInKey()), "");
  EXPECT_EQ(storedToken(), "");
}

// The chat cache of account A is shown at start, but the server says the token is B's: nothing of A
// may stay, and B is entered.
TEST_F(AppStateSessionTest, ACachedSessionOfAnotherAccountIsWipedBeforeEntering) {
  DevService::Account bao = service.createAccount("bao", "Bảo");
  const std::string address = state->api().origin.toString();
  FileChatCache& cache = leaveAnEarlierRun(bao.token, bao.token);
  restart();
  service.holdNext("GET", "/api/v1/me");
  auto boot = beginStep(state->boot());
  ASSERT_TRUE(waitHeld());
  ASSERT_TRUE(clock.runUntil([&] { return !state->booting(); }));
  ASSERT_NE(state->user(), nullptr);
  EXPECT_EQ(state->user()->id, anna.id);
  EXPECT_FALSE(state->user()->features.known);
  ASSERT_EQ(state->chatsState().chats().size(), 1u);

  service.release(0);
  ASSERT_TRUE(clock.runUntil([&] { return boot->done; }));
  ASSERT_NE(state->user(), nullptr);
  EXPECT_EQ(state->user()->id, bao.id);
  EXPECT_TRUE(state->chatsState().chats().empty());
  EXPECT_FALSE(finish(cache.read(anna.id, address)).has_value());
}

// The token reached neither its file nor the keyring: the home screen is told once.
TEST_F(AppStateSessionTest, ASessionThatCouldNotBeKeptIsReportedOnce) {
  runStep(state->boot());
  keyring->failWrite = true;
  std::filesystem::create_directories(home.config());
  std::ofstream(home.config() / "plimochat") << "not a folder";
  signIn();
  EXPECT_TRUE(state->takeKeychainWriteProblem());
  EXPECT_FALSE(state->takeKeychainWriteProblem());
}

TEST_F(AppStateSessionTest, AChatCacheOfAnotherTokenIsNotShown) {
  leaveAnEarlierRun(anna.token, "an older token");
  restart();
  service.holdNext("GET", "/api/v1/me");
  auto boot = beginStep(state->boot());
  ASSERT_TRUE(waitHeld());
  clock.advance(Millis(100));
  EXPECT_TRUE(state->booting());
  EXPECT_EQ(state->user(), nullptr);
  EXPECT_TRUE(state->chatsState().chats().empty());
  service.release(0);
  ASSERT_TRUE(clock.runUntil([&] { return boot->done; }));
  ASSERT_NE(state->user(), nullptr);
  EXPECT_EQ(state->user()->id, anna.id);
}

// Entering loads the server list and keeps it; the next start shows the kept list before the server
// answers, and adds to it without removing anything.
TEST_F(AppStateSessionTest, TheServerListIsKeptAndRestoredAtTheNextStart) {
  runStep(state->boot());
  signIn();
  ASSERT_TRUE(clock.runUntil([&] { return !state->origins().servers().empty(); }, Millis(5000)));
  const std::vector<std::string> listed = state->origins().servers();
  clock.advance(Millis(10));
  EXPECT_EQ(kit::parseJson(stored(state->serversKey()).value_or("")), Json(listed));
  restart();
  service.holdNext("GET", "/api/v1/me");
  auto boot = beginStep(state->boot());
  ASSERT_TRUE(waitHeld());
  EXPECT_EQ(state->origins().servers(), listed);
  service.release(0);
  ASSERT_TRUE(clock.runUntil([&] { return boot->done; }));
}

// A second sign-in overtakes the first: nothing of the first is applied.
TEST_F(AppStateSessionTest, AnOvertakenSignInAppliesNothing) {
  DevService::Account bao = service.createAccount("bao", "Bảo");
  runStep(state->boot());
  service.holdNext("POST", "/api/v1/login");
  auto first = beginStep(state->signIn("anna", "secret123"));
  ASSERT_TRUE(waitHeld());
  auto second = beginStep(state->signIn("bao", "secret123"));
  service.release(0);
  ASSERT_TRUE(clock.runUntil([&] { return first->done && second->done; }));
  second->get();
  ASSERT_NE(state->user(), nullptr);
  EXPECT_EQ(state->user()->id, bao.id);
  ASSERT_EQ(state->rememberedState().remembered().size(), 1u);
  EXPECT_EQ(state->rememberedState().remembered()[0].userId, bao.id);
  EXPECT_EQ(storedToken(), state->api().session().token);
}

}  // namespace
}  // namespace plimo::testing
