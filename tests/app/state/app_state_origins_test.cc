// Further server origins of the application state: which origins it accepts, the server list it
// keeps, the live socket of a watched origin with its opening grace, the home of each chat that the
// servers' answers move, and what a sign-out leaves of all that; against two service doubles (the
// home server and a further origin sharing its ticket secret) on the virtual clock.

#include <gtest/gtest.h>

#include <sigc++/connection.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/api/account_api.h"
#include "app/api/api_exception.h"
#include "app/api/chats_api.h"
#include "app/records/history_window.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/copies/device_copies.h"
#include "app/state/app_state_internal.h"
#include "app/state/groups/groups_state.h"
#include "app/state/health/connection_health.h"
#include "app/state/history/history_state.h"
#include "app/state/origins/origins_state.h"
#include "app/state/refresh/chat_list_refresh.h"
#include "tests/app/state/app_state_fixture.h"
#include "tests/app/state/app_state_two_origin_fixture.h"
#include "tests/app/state/recording_store_recorder.h"

namespace plimo::testing {
namespace {

using AppStateOriginsTest = StateTest;

// Tickets travel to a further origin: plain http is only good on this machine.
TEST(AppStateOrigins, OnlyHttpsOrLoopbackHttpIsAccepted) {
  struct Case {
    std::string text;
    std::optional<std::string> accepted;
  };
  const std::vector<Case> cases{
      {"https://node.example", "https://node.example"},
      {"https://node.example:443/path", "https://node.example"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://localhost:9000", "http://localhost:9000"},
      {"http://[::1]:9000", "http://[::1]:9000"},
      {"http://node.example", std::nullopt},
      {"http://10.0.0.5:8080", std::nullopt},
      {"http://127.0.0.1.node.example", std::nullopt},
      {"http://127.0.0.300:80", std::nullopt},
      {"ftp://node.example", std::nullopt},
      {"node.example", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(OriginsState::acceptedOrigin(c.text), c.accepted) << c.text;
}

TEST_F(AppStateOriginsTest, TheServerListKeepsOnlyAcceptedOrigins) {
  runStep(state->boot());
  service.addRule(Rule{.method = "GET",
                       .path = "/api/v1/servers",
                       .times = 0,
                       .body = Json{{"servers",
                                     {{{"url", "https://node.example"}},
                                      {{"url", "http://node.example"}},
                                      {{"url", "http://127.0.0.1:9"}}}}}});
  signIn();
  ASSERT_TRUE(clock.runUntil([&] { return !state->origins().servers().empty(); }, Millis(5000)));
  EXPECT_EQ(state->origins().servers(), (std::vector<std::string>{"https://node.example", "http://127.0.0.1:9"}));
}

TEST_F(AppStateOriginsTest, ARefusedOriginIsNeverWatched) {
  runStep(state->boot());
  signIn();
  const std::optional<SyncMark> listed = state->refresher().listMarks().at("");
  state->origins().watch("http://node.example");
  EXPECT_TRUE(state->origins().watching().empty());
  EXPECT_EQ(state->origins().syncFor("").mark(), listed);
}

TEST_F(AppStateOriginsTest, WithoutAnAccountAWatchOpensNothing) {
  runStep(state->boot());
  state->origins().watch("https://node.example");
  EXPECT_EQ(state->origins().watching().size(), 1u);
  EXPECT_FALSE(state->health().reconnecting());
  clock.advance(Millis(5000));
  EXPECT_FALSE(state->health().reconnecting());
}

// A further origin counts as down from its start, but shows only once its 3 s grace is over.
TEST_F(AppStateOriginsTest, AFurtherOriginThatCannotConnectShowsTheIndicatorAfterItsGrace) {
  runStep(state->boot());
  signIn();
  ASSERT_TRUE(clock.runUntil([&] { return state->health().homeSocketUp(); }));
  state->origins().watch("http://127.0.0.1:1");
  clock.runUntil([] { return false; }, Millis(0), Millis(200));
  clock.advance(Millis(2900));
  EXPECT_FALSE(state->health().reconnecting());
  clock.advance(Millis(100));
  EXPECT_TRUE(state->health().reconnecting());
  // A sign-out forgets the origin and its trouble.
  runStep(state->signOut(), Millis(10000));
  EXPECT_TRUE(state->origins().watching().empty());
}

class AppStateTwoOriginTest : public TwoOriginStateTest {
 protected:
  // The answer of a server that does not hold the chat, naming the one that does. Twice: the HTTP
  // client sends a request that met a 421 once more on a fresh connection before it gives up.
  static Rule movedTo(const std::string& home, const std::string& path = "/api/v1/me") {
    return Rule{.method = "GET",
                .path = path,
                .times = 2,
                .status = 421,
                .body = Json{{"error", "moved"}, {"code", "wrong_home"}, {"home", home}}};
  }
  // Asks "who am I" through the chat's routing: every origin can answer it.
  std::shared_ptr<Outcome<std::pair<std::optional<Account>, std::string>>> ask(int64_t chat) {
    return begin(state->routedAt<std::optional<Account>>(chat, [](Api& api) { return AccountApi::me(api); }));
  }
  size_t asked(DevService& double_) { return double_.requestsTo("GET", "/api/v1/me").size(); }

  static constexpr int64_t kChat = 4242;
};

TEST_F(AppStateTwoOriginTest, AChatMovesToTheServerA421NamesAndBackWhenItLeftThere) {
  signedInWithNode();
  ASSERT_EQ(state->origins().homeOf(kChat), "");
  const size_t homeBefore = asked(service);

  service.addRule(movedTo(node.origin()));
  auto moved = ask(kChat);
  ASSERT_TRUE(clock.runUntil([&] { return moved->done; }));
  EXPECT_EQ(moved->get().second, node.origin());
  EXPECT_EQ(state->origins().homeOf(kChat), node.origin());
  EXPECT_EQ(state->apiFor(kChat).origin.toString(), node.origin());
  EXPECT_EQ(state->apiFor(kChat).session().ownId, anna.id);
  EXPECT_EQ(asked(service), homeBefore + 2);
  EXPECT_EQ(asked(node), 1u);

  // Now homed there: the next request goes straight to the node.
  auto direct = ask(kChat);
  ASSERT_TRUE(clock.runUntil([&] { return direct->done; }));
  EXPECT_EQ(direct->get().second, node.origin());
  EXPECT_EQ(asked(service), homeBefore + 2);

  // The node names a server nobody lists: the chat has left it and goes back home, once.
  node.addRule(movedTo("https://elsewhere.example"));
  auto back = ask(kChat);
  ASSERT_TRUE(clock.runUntil([&] { return back->done; }));
  EXPECT_EQ(back->get().second, "");
  EXPECT_EQ(state->origins().homeOf(kChat), "");
  EXPECT_EQ(asked(service), homeBefore + 3);
}

// The home server no longer holds a chat: its history is asked where the server says it went.
TEST_F(AppStateTwoOriginTest, AMovedChatIsAskedOnTheServerThatHoldsIt) {
  signedInWithNode();
  service.control("POST", "/_control/moved", Json{{"chat", kChat}, {"home", node.origin()}});
  const std::string path = state->api().chatPath(kChat) + "/messages";
  auto out = begin(state->routedAt<HistoryPage>(kChat, [](Api& api) { return ChatsApi::history(api, kChat); }));
  ASSERT_TRUE(clock.runUntil([&] { return out->done; }));
  // The node does not know the chat either; what matters is where it was asked.
  EXPECT_EQ(state->origins().homeOf(kChat), node.origin());
  EXPECT_EQ(node.requestsTo("GET", path).size(), 1u);
  EXPECT_FALSE(service.requestsTo("GET", path).empty());
}

// Opening a chat the home server no longer holds shows the page of the server that does, homes the
// chat there and watches that server's live socket.
TEST_F(AppStateTwoOriginTest, OpeningAMovedChatTakesItsPageFromTheServerThatHoldsIt) {
  signedInWithNode();
  service.control("POST", "/_control/moved", Json{{"chat", kChat}, {"home", node.origin()}});
  const std::string path = nodeHoldsPerson(kChat, Json::array());
  runStep(state->historyState().openChat(kChat))->get();
  EXPECT_EQ(state->origins().homeOf(kChat), node.origin());
  EXPECT_EQ(node.requestsTo("GET", path).size(), 1u);
  EXPECT_TRUE(state->origins().watching().contains(node.origin()));
  EXPECT_TRUE(state->chatsState().history().contains(kChat));
}

// What reaches the caller unchanged, and where the chat is homed afterwards.
TEST_F(AppStateTwoOriginTest, AnAnswerThatMovesNothingReachesTheCaller) {
  struct Case {
    std::string name;
    std::optional<Rule> home;
    std::optional<Rule> further;
    unsigned status;
    size_t homeAsks;
    bool homedOnNode;
    bool savedChat = false;
  };
  const std::string nodeOrigin = node.origin();
  const std::vector<Case> cases{
      {"a server nobody lists", movedTo("https://elsewhere.example"), std::nullopt, 421, 2, false},
      // Plain http off this machine would carry the account's tickets in clear.
      {"an origin in clear", movedTo("http://node.example"), std::nullopt, 421, 2, false},
      {"the home server does not examine leaving",
       Rule{.method = "GET", .path = "/api/v1/me", .status = 404, .body = Json{{"code", "bot_not_here"}}},
       std::nullopt, 404, 1, false},
      {"the second try fails", movedTo(nodeOrigin),
       Rule{.method = "GET", .path = "/api/v1/me", .status = 500, .body = Json{{"error", "broken"}}}, 500, 2, true},
      {"the second try is moved again", movedTo(nodeOrigin), movedTo(nodeOrigin), 421, 2, true},
      {"the saved-messages chat stays home", movedTo(nodeOrigin), std::nullopt, 421, 2, false, true},
  };
  signedInWithNode();
  int64_t chat = kChat;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chat = c.savedChat ? anna.id : chat + 1;
    if (c.home) service.addRule(*c.home);
    if (c.further) node.addRule(*c.further);
    const size_t homeBefore = asked(service);
    auto out = ask(chat);
    ASSERT_TRUE(clock.runUntil([&] { return out->done; }));
    std::optional<ApiException> error = out->errorAs<ApiException>();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->status, c.status);
    EXPECT_EQ(asked(service), homeBefore + c.homeAsks) << "the home server is asked once";
    EXPECT_EQ(state->origins().homeOf(chat), c.homedOnNode ? nodeOrigin : "");
    service.clearRules();
    node.clearRules();
  }
}

// The acceptance of the sign-out: a request in flight on the further origin changes nothing when
// its answer comes late, every socket closes, the origins are forgotten and the cache folder is
// empty.
TEST_F(AppStateTwoOriginTest, SignOutClosesEverySocketAndLeavesNothingOfTheAccount) {
  signedInWithNode();
  state->origins().watch(node.origin());
  ASSERT_TRUE(waitReal([&] { return service.sockets().size() == 1 && node.sockets().size() == 1; }));
  runStep(state->copies().flushChatCache());
  const std::filesystem::path cache = environment->folders().data / "cache";
  auto filesIn = [&] {
    size_t count = 0;
    std::error_code error;
    if (!std::filesystem::exists(cache)) return count;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(cache, error)) {
      if (entry.is_regular_file()) ++count;
    }
    return count;
  };
  ASSERT_GT(filesIn(), 0u);

  service.addRule(movedTo(node.origin()));
  node.holdNext("GET", "/api/v1/me");
  auto late = ask(kChat);
  ASSERT_TRUE(waitReal([&] { return !node.held().empty(); }));
  ASSERT_EQ(state->origins().homeOf(kChat), node.origin());

  runStep(state->signOut(), Millis(10000));
  int notified = 0;
  sigc::connection listening = state->signalChanged().connect([&] { ++notified; });
  node.release(0);
  ASSERT_TRUE(clock.runUntil([&] { return late->done; }));
  clock.advance(Millis(60000));
  listening.disconnect();

  EXPECT_EQ(notified, 0);
  EXPECT_EQ(state->user(), nullptr);
  EXPECT_EQ(state->origins().homeOf(kChat), "");
  EXPECT_TRUE(state->origins().servers().empty());
  EXPECT_TRUE(state->origins().watching().empty());
  EXPECT_FALSE(state->health().reconnecting());
  EXPECT_TRUE(waitReal([&] { return service.sockets().empty() && node.sockets().empty(); }));
  EXPECT_EQ(filesIn(), 0u);
  EXPECT_EQ(stored(state->cacheSessionKey()), "");
}

// A sign-out empties the server list; the next sign-in has it back from the device before it opens
// anything, without waiting for the server's answer.
TEST_F(AppStateTwoOriginTest, TheNextSignInHasTheServerListBackFromTheDevice) {
  signedInWithNode();
  runStep(state->signOut(), Millis(10000));
  EXPECT_TRUE(state->origins().servers().empty());
  service.holdNext("GET", "/api/v1/servers");
  signIn();
  EXPECT_EQ(state->origins().servers(), std::vector<std::string>{node.origin()});
  service.release(0);
}

// The device store learns a chat's new home with the next hand-over of changed rows, once.
TEST_F(AppStateTwoOriginTest, AMovedChatsHomeReachesTheStoreOnceWithTheNextHandOver) {
  RecordingStoreRecorder& store = watchStore(*state);
  signedInWithNode();
  state->chatsState()._recordSummaries();
  EXPECT_TRUE(store.homesGiven.empty());
  service.addRule(movedTo(node.origin()));
  auto moved = ask(kChat);
  ASSERT_TRUE(clock.runUntil([&] { return moved->done; }));
  ASSERT_EQ(state->origins().homeOf(kChat), node.origin());
  state->chatsState()._recordSummaries();
  ASSERT_EQ(store.homesGiven.size(), 1u);
  EXPECT_EQ(store.homesGiven.front().at(kChat), node.origin());
  state->chatsState()._recordSummaries();
  EXPECT_EQ(store.homesGiven.size(), 1u);
}

// At a start, the home server's list may be asked before the server list has come, while a chat of
// the earlier run homed on a further server has no home known yet. The home server's answer, which
// does not list that chat, comes once its home is known: that says nothing of the chat, which is not
// told gone and keeps its row.
TEST_F(AppStateTwoOriginTest, AChatHomedFurtherIsNotGoneByAHomeListAskedBeforeItsHomeWasKnown) {
  constexpr int64_t kFurther = 77;
  // The server list waits (the first time), and so do the home server's chat lists.
  service.addRule(Rule{.method = "GET", .path = "/api/v1/servers", .hold = true,
                       .body = Json{{"servers", {{{"url", node.origin()}}}}}});
  const int64_t holdingLists = service.addRule(Rule{.method = "GET", .path = "/api/v1/chats", .times = 0, .hold = true});
  listNode();
  Json row = Json::object();
  row["person"] = Json{{"id", kFurther}, {"username", "lan"}, {"name", "Lan"}};
  row["read_id"] = 0;
  row["bot_read_id"] = 0;
  row["unread"] = 0;
  node.addRule(Rule{.method = "GET", .path = "/api/v1/chats", .times = 0, .status = 200,
                    .body = Json{{"chats", Json::array({row})}}});
  FileChatCache& cache = leaveAnEarlierRun(anna.token, anna.token);
  ChatCacheData snapshot;
  snapshot.user = anna.id;
  snapshot.origin = state->api().origin.toString();
  for (int64_t chat : {int64_t{42}, kFurther}) {
    ChatSummary summary;
    summary.info.id = chat;
    snapshot.chats.push_back(summary);
  }
  snapshot.homes = {{kFurther, node.origin()}};
  finish(completed(cache.write(snapshot)));
  restart();
  std::vector<int64_t> told;
  sigc::connection listening = state->groups().chatGoneChanged().connect([&](const std::optional<ChatGone>& gone) {
    if (gone) told.push_back(gone->chatId);
  });
  const auto held = [&](const std::string& path) {
    std::vector<int64_t> ids;
    for (const HeldRequest& request : service.held()) {
      if (request.path.rfind(path, 0) == 0) ids.push_back(request.id);
    }
    return ids;
  };
  auto booted = beginStep(state->boot());
  ASSERT_TRUE(clock.runUntil([&] { return !held("/api/v1/servers").empty() && !held("/api/v1/chats").empty(); },
                             Millis(5000)));
  EXPECT_EQ(state->origins().homeOf(kFurther), "");
  ASSERT_EQ(service.releaseAt("/api/v1/servers"), 1);
  ASSERT_TRUE(clock.runUntil([&] { return state->origins().homeOf(kFurther) == node.origin(); }, Millis(5000)));
  // The first list asked answers now: chat 42, which the home server does not hold, is gone by it.
  ASSERT_EQ(service.release(held("/api/v1/chats").front()), 1);
  ASSERT_TRUE(clock.runUntil([&] { return std::count(told.begin(), told.end(), int64_t{42}) > 0; }, Millis(5000)));
  EXPECT_EQ(std::count(told.begin(), told.end(), kFurther), 0) << "told gone by a list that does not hold it";
  const auto& chats = state->chatsState().chats();
  EXPECT_TRUE(std::any_of(chats.begin(), chats.end(), [&](const ChatSummary& c) { return c.info.id == kFurther; }));
  // Then the others.
  service.control("DELETE", "/_control/rules/" + std::to_string(holdingLists));
  service.release(0);
  ASSERT_TRUE(clock.runUntil([&] { return booted->done && held("/api/v1/chats").empty(); }, Millis(5000)));
  listening.disconnect();
  EXPECT_EQ(std::count(told.begin(), told.end(), kFurther), 0);
  EXPECT_FALSE(state->groups().isGone(kFurther));
}

}  // namespace
}  // namespace plimo::testing
