// The chat-list refresh against two service doubles (the home server and a further origin it lists,
// sharing their ticket secret) on the virtual clock: where each listed chat ends up homed, which of
// two overlapping answers wins, what a local change made meanwhile keeps, what a failed or partial
// refresh leaves alone, and the full reload of one origin that its sync keeper falls back to.

#include <gtest/gtest.h>

#include <sigc++/connection.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "app/localstores/chat_cache.h"
#include "app/records/chat_gone.h"
#include "app/records/chat_id.h"
#include "app/records/instant.h"
#include "app/records/privacy.h"
#include "app/state/account/account_prefs.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/groups/groups_state.h"
#include "app/state/health/connection_health.h"
#include "app/state/history/history_state.h"
#include "app/state/origins/origins_state.h"
#include "app/state/people/people_state.h"
#include "app/state/refresh/chat_list_refresh.h"
#include "app/store/store_batch.h"
#include "app/store/store_recorder.h"
#include "tests/app/state/app_state_history_fixture.h"
#include "tests/app/state/app_state_two_origin_fixture.h"

namespace plimo::testing {
namespace {

class AppStateRefreshTest : public TwoOriginStateTest {
 protected:
  void SetUp() override {
    signedInWithNode();
    ASSERT_EQ(state->origins().servers(), std::vector<std::string>{node.origin()});
  }

  // A person chat's row; `last` 0 for none.
  static Json row(int64_t chat, int64_t last = 0, int64_t unread = 0) {
    Json message = nullptr;
    if (last != 0) message = Json{{"id", last}, {"bot_id", chat}, {"text", "m"}, {"date", 1000 + last}, {"sender", "bot"}};
    return Json{{"person", {{"id", chat}, {"username", "u" + std::to_string(chat)}, {"name", "N"}}},
                {"last_message", message},
                {"read_id", 0},
                {"bot_read_id", 0},
                {"unread", unread}};
  }
  // The next chat list `origin` answers; held until released when `hold`. Its rule id.
  static int64_t listNext(DevService& origin, std::vector<Json> rows, int64_t pts = 1, bool hold = false) {
    Json body{{"chats", rows}, {"sync", {{"epoch", origin.origin()}, {"pts", pts}}}};
    return origin.addRule(Rule{.method = "GET", .path = "/api/v1/chats", .hold = hold, .status = 200, .body = body});
  }
  // Releases the held request of `rule` and waits until nothing is held on `origin` any more.
  void releaseRule(DevService& origin, int64_t rule) {
    for (const HeldRequest& held : origin.held()) {
      if (held.rule == rule) origin.release(held.id);
    }
  }
  void heldOn(DevService& origin, size_t count) {
    ASSERT_TRUE(clock.runUntil([&] { return origin.held().size() == count; })) << "the list was not asked";
  }
  std::vector<int64_t> listed() const {
    std::vector<int64_t> ids;
    for (const ChatSummary& row : state->chatsState().chats()) ids.push_back(row.info.id);
    return ids;
  }
  int64_t lastOf(int64_t chat) const {
    for (const ChatSummary& row : state->chatsState().chats()) {
      if (row.info.id == chat) return row.lastMessage ? row.lastMessage->id : 0;
    }
    return -1;
  }
  std::optional<int64_t> unreadOf(int64_t chat) const {
    auto found = state->chatsState().unreadCounts().find(chat);
    if (found == state->chatsState().unreadCounts().end()) return std::nullopt;
    return found->second;
  }
  ChatMessage message(int64_t chat, int64_t id) const {
    ChatMessage m;
    m.id = id;
    m.botId = chat;
    m.date = *instantFromSeconds(1000 + id);
    return m;
  }
};

// The entry reads every origin's list, and each keeper starts from the position its list carried.
TEST_F(AppStateRefreshTest, TheEntryReadsEveryOriginsListWithItsPosition) {
  for (DevService* origin : {&service, &node}) {
    const std::string key = origin == &service ? "" : node.origin();
    SCOPED_TRACE(key);
    ASSERT_TRUE(state->refresher().listMarks().contains(key));
    const std::optional<SyncMark> mark = state->refresher().listMarks().at(key);
    ASSERT_TRUE(mark.has_value()) << "the double's list carried no position";
    EXPECT_EQ(state->origins().syncFor(key).mark(), mark);
    EXPECT_FALSE(origin->requestsTo("GET", "/api/v1/chats").empty());
  }
  EXPECT_TRUE(state->refresher().listFailed().empty());
}

// A chat the home server listed and the further origin now lists lives there: its window is read
// again from there, and that origin's live socket opens.
TEST_F(AppStateRefreshTest, AChatThatMovedToAnotherOriginIsHomedAndReopenedThere) {
  constexpr int64_t kChat = 77;
  listNext(service, {row(kChat, 5)});
  listNext(node, {});
  runStep(state->refresher().refreshChats());
  ASSERT_EQ(listed(), std::vector<int64_t>{kChat});
  EXPECT_EQ(state->origins().homeOf(kChat), "");
  chats_setup::settle(*state, kChat, {message(kChat, 5)}, true);
  EXPECT_FALSE(state->origins().watching().contains(node.origin()));

  const std::string path = nodeHoldsPerson(kChat, Json::array({row(kChat, 9)["last_message"]}));
  listNext(service, {});
  listNext(node, {row(kChat, 9)});
  runStep(state->refresher().refreshChats());

  EXPECT_EQ(state->origins().homeOf(kChat), node.origin());
  EXPECT_EQ(listed(), std::vector<int64_t>{kChat});
  EXPECT_EQ(lastOf(kChat), 9);
  EXPECT_EQ(node.requestsTo("GET", path).size(), 1u);
  ASSERT_TRUE(state->chatsState().history().contains(kChat));
  EXPECT_EQ(state->chatsState().history().at(kChat).back().id, 9);
  EXPECT_TRUE(state->origins().watching().contains(node.origin()));
  EXPECT_TRUE(clock.runUntil([&] { return !node.sockets().empty(); })) << "no socket to the chat's new home";
}

// Two refreshes overlap and their answers arrive in reverse order: the one asked last stays.
TEST_F(AppStateRefreshTest, OfTwoOverlappingRefreshesTheNewerAnswerStays) {
  const int64_t older = listNext(service, {row(1, 10), row(2, 20)}, 5, true);
  auto first = beginStep(state->refresher().refreshChats(""));
  heldOn(service, 1);
  const int64_t newer = listNext(service, {row(1, 11, 4)}, 6, true);
  auto second = beginStep(state->refresher().refreshChats(""));
  heldOn(service, 2);

  releaseRule(service, newer);
  ASSERT_TRUE(clock.runUntil([&] { return second->done; }));
  releaseRule(service, older);
  ASSERT_TRUE(clock.runUntil([&] { return first->done; }));

  EXPECT_EQ(listed(), std::vector<int64_t>{1});
  EXPECT_EQ(lastOf(1), 11);
  EXPECT_EQ(unreadOf(1), 4);
  EXPECT_EQ(state->refresher().listMarks().at(""), (SyncMark{service.origin(), 6}));
  EXPECT_EQ(state->refresher().refreshApplied(), state->refresher().refreshSeq());
}

// The answer of a refresh that was in flight when the account signed out changes nothing.
TEST_F(AppStateRefreshTest, ARefreshInFlightAtSignOutLeavesTheListEmpty) {
  const int64_t rule = listNext(service, {row(1, 10, 2)}, 5, true);
  auto refresh = beginStep(state->refresher().refreshChats(""));
  heldOn(service, 1);
  runStep(state->signOut(), Millis(10000));
  releaseRule(service, rule);
  ASSERT_TRUE(clock.runUntil([&] { return refresh->done; }));
  clock.runUntil([] { return false; }, Millis(0), Millis(200));

  EXPECT_TRUE(state->chatsState().chats().empty());
  EXPECT_TRUE(state->chatsState().unreadCounts().empty());
  EXPECT_TRUE(state->refresher().listMarks().empty());
  EXPECT_EQ(state->origins().syncFor("").mark(), std::nullopt);
  EXPECT_TRUE(state->origins().watching().empty());
}

// A newer message, an edit or a removal made here while the list was asked for is not undone by the
// list, which was read before it.
TEST_F(AppStateRefreshTest, LocalChangesMadeWhileTheListWasAskedForSurviveItsAnswer) {
  listNext(service, {row(1, 10, 1), row(2, 20), row(3, 30)});
  listNext(node, {});
  runStep(state->refresher().refreshChats());
  ASSERT_EQ(unreadOf(1), 1);

  const int64_t rule = listNext(service, {row(1, 11, 5), row(2, 21), row(4, 40)}, 2, true);
  auto refresh = beginStep(state->refresher().refreshChats(""));
  heldOn(service, 1);
  // Chat 1 got a newer message here; chat 2 was removed; chat 3 was edited and the server no longer
  // lists it.
  std::vector<ChatSummary> rows = state->chatsState().chats();
  std::erase_if(rows, [](const ChatSummary& r) { return r.info.id == 2; });
  for (ChatSummary& r : rows) {
    if (r.info.id == 1) r.lastMessage = message(1, 12);
  }
  state->chatsState().setChats(rows);
  state->chatsState()._chatEdited(1);
  state->chatsState()._chatRemoved(2);
  state->chatsState()._chatEdited(3);
  releaseRule(service, rule);
  ASSERT_TRUE(clock.runUntil([&] { return refresh->done; }));

  std::vector<int64_t> ids = listed();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int64_t>{1, 3, 4}));
  EXPECT_EQ(lastOf(1), 12);
  // The answer's count belongs to the message it knew: it is not applied over the newer one.
  EXPECT_EQ(unreadOf(1), 1);
  EXPECT_EQ(lastOf(3), 30);
  EXPECT_EQ(lastOf(4), 40);
}

// What a refresh that did not hear from an origin leaves of that origin's chats, and what it drops
// and reports gone of the chats an answering origin no longer lists: a person or bot only when every
// origin was asked and answered, a group always.
TEST_F(AppStateRefreshTest, AnOriginThatDidNotAnswerKeepsItsChatsAndOneThatAnsweredDropsTheVanished) {
  constexpr int64_t kGroup = -kGroupChatBase - 5;
  const Json group{{"group", {{"id", kGroup}, {"title", "G"}}},
                   {"last_message", nullptr},
                   {"read_id", 0},
                   {"bot_read_id", 0},
                   {"unread", 0}};
  struct Case {
    std::string name;
    std::optional<std::string> only;  // "node" for the further origin
    bool homeFails;
    std::vector<int64_t> listed;
    bool windowKept;
    std::vector<int64_t> gone;
  };
  const std::vector<Case> cases{
      {"every origin answered", std::nullopt, false, {2}, false, {kGroup, 1}},
      {"the home server failed", std::nullopt, true, {kGroup, 1, 2}, true, {}},
      {"only the further origin was asked", "node", false, {kGroup, 1, 2}, true, {}},
      {"only the home server was asked", "", false, {2}, false, {kGroup}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    listNext(service, {row(1, 10, 3), group});
    listNext(node, {row(2, 20)});
    runStep(state->refresher().refreshChats());
    chats_setup::settle(*state, 1, {message(1, 10)}, true);
    std::vector<int64_t> gone;
    sigc::connection listening = state->groups().chatGoneChanged().connect([&](const std::optional<ChatGone>& told) {
      if (told) gone.push_back(told->chatId);
    });

    if (c.homeFails) {
      service.failNext("GET", "/api/v1/chats", 500);
    } else {
      listNext(service, {});
    }
    listNext(node, {row(2, 21)});
    std::optional<std::string> only = c.only;
    if (only == "node") only = node.origin();
    runStep(state->refresher().refreshChats(only));
    listening.disconnect();

    std::vector<int64_t> ids = listed();
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, c.listed);
    std::sort(gone.begin(), gone.end());
    EXPECT_EQ(gone, c.gone);
    EXPECT_EQ(state->chatsState().history().contains(1), c.windowKept);
    EXPECT_EQ(unreadOf(1).has_value(), c.windowKept);
    if (c.only != "") EXPECT_EQ(lastOf(2), 21);
    EXPECT_EQ(state->refresher().listFailed().contains(""), c.homeFails);
    EXPECT_EQ(state->origins().syncFor("").owes("chats"), c.homeFails);
    service.clearRules();
    node.clearRules();
    listNode();
  }
}

// A failed list is asked again by the origin's retry job, 5 s later.
TEST_F(AppStateRefreshTest, AFailedListIsAskedAgainByItsRetryJob) {
  // A row restored from the device, the saved messages' one included, stays while nobody answers.
  ChatSummary saved;
  saved.info = BotInfo::saved(anna.id);
  state->chatsState().setChats({saved});
  service.failNext("GET", "/api/v1/chats", 503);
  runStep(state->refresher().refreshChats(""));
  ASSERT_TRUE(state->refresher().listFailed().contains(""));
  ASSERT_TRUE(state->origins().syncFor("").owes("chats"));
  EXPECT_EQ(listed(), std::vector<int64_t>{anna.id});

  listNext(service, {row(1, 10)}, 9);
  clock.advance(Millis(5000));
  ASSERT_TRUE(clock.runUntil([&] { return !state->refresher().listFailed().contains(""); }));
  EXPECT_EQ(listed(), std::vector<int64_t>{1});
  EXPECT_FALSE(state->origins().syncFor("").owes("chats"));
  EXPECT_EQ(state->refresher().listMarks().at(""), (SyncMark{service.origin(), 9}));
}

// An origin the server list does not hold is never asked.
TEST_F(AppStateRefreshTest, ARefreshOfAnUnlistedOriginAsksNobody) {
  listNext(service, {row(1, 10)});
  listNext(node, {});
  runStep(state->refresher().refreshChats());
  service.clearLog();
  node.clearLog();
  runStep(state->refresher().refreshChats("https://elsewhere.example"));
  EXPECT_TRUE(service.requestsTo("GET", "/api/v1/chats").empty());
  EXPECT_TRUE(node.requestsTo("GET", "/api/v1/chats").empty());
  EXPECT_EQ(listed(), std::vector<int64_t>{1});
}

// The keeper of an origin that cannot catch up by difference reloads its list in full: a fresh mark
// when the list came, the job "difference" owed when it did not.
TEST_F(AppStateRefreshTest, TheFullReloadOfAnOriginTakesItsListsMarkOrOwesTheDifference) {
  struct Case {
    std::string name;
    bool listFails;
  };
  for (const Case& c : {Case{"the list came", false}, Case{"the list failed", true}}) {
    SCOPED_TRACE(c.name);
    if (c.listFails) {
      service.failNext("GET", "/api/v1/chats", 500);
    } else {
      listNext(service, {row(1, 10)}, 30);
    }
    ServerSync& sync = state->origins().syncFor("");
    // No mark: the keeper's catch-up can only reload in full.
    sync.took(std::nullopt);
    runStep(sync.catchUp());
    EXPECT_EQ(sync.owes("difference"), c.listFails);
    EXPECT_EQ(state->refresher().listFailed().contains(""), c.listFails);
    if (!c.listFails) {
      EXPECT_EQ(sync.mark(), (SyncMark{service.origin(), 30}));
      EXPECT_FALSE(sync.unsupported());
      EXPECT_EQ(listed(), std::vector<int64_t>{1});
    }
  }
}

// The full reload of an origin reads again every chat opened since sign-in, on screen or not, and
// drops the window of a chat this run never opened (it is read when it opens).
TEST_F(AppStateRefreshTest, TheFullReloadOfAnOriginReadsAgainEveryChatOpenedSinceSignIn) {
  constexpr int64_t kOpened = 77;
  constexpr int64_t kNeverOpened = 78;
  listNext(service, {row(kOpened, 5), row(kNeverOpened, 6)});
  runStep(state->refresher().refreshChats(""));
  const std::string path = state->api().chatPath(kOpened) + "/messages";
  const Json person{{"id", kOpened}, {"username", "u77"}, {"name", "N"}};
  for (int64_t newest : {5, 9}) {
    service.addRule(Rule{.method = "GET", .path = path, .status = 200,
                         .body = Json{{"person", person}, {"messages", {row(kOpened, newest)["last_message"]}}}});
  }
  runStep(state->historyState().openChat(kOpened))->get();
  ASSERT_EQ(state->chatsState().history().at(kOpened).back().id, 5);
  ASSERT_FALSE(state->historyState().hasOpenChat(kOpened)) << "no screen shows it";
  chats_setup::settle(*state, kNeverOpened, {message(kNeverOpened, 6)}, true);

  listNext(service, {row(kOpened, 9), row(kNeverOpened, 6)}, 30);
  ServerSync& sync = state->origins().syncFor("");
  sync.took(std::nullopt);
  runStep(sync.catchUp());

  EXPECT_EQ(service.requestsTo("GET", path).size(), 2u);
  ASSERT_TRUE(state->chatsState().history().contains(kOpened));
  EXPECT_EQ(state->chatsState().history().at(kOpened).back().id, 9);
  EXPECT_FALSE(state->chatsState().history().contains(kNeverOpened));
}

// The list's read marks are applied; a chat read since is cleared from the desktop notifications
// once, and the saved-messages chat never becomes a row.
TEST_F(AppStateRefreshTest, ReadMarksApplyAndAChatReadSinceLosesItsNotification) {
  std::vector<std::string> forgotten;
  sigc::connection listening =
      state->historyState().notificationsForgotten().connect([&](const std::string& tag) { forgotten.push_back(tag); });
  Json saved = row(anna.id, 3);
  listNext(service, {row(1, 10, 2), row(2, 20, 0), saved});
  listNext(node, {});
  runStep(state->refresher().refreshChats());
  EXPECT_EQ(listed(), (std::vector<int64_t>{2, 1}));
  EXPECT_EQ(unreadOf(1), 2);
  // Nothing was known of chat 2's count: whatever was shown of it goes.
  EXPECT_EQ(forgotten, std::vector<std::string>{"chat:2"});

  forgotten.clear();
  listNext(service, {row(1, 10, 0), row(2, 20, 0), saved});
  listNext(node, {});
  runStep(state->refresher().refreshChats());
  listening.disconnect();
  EXPECT_EQ(unreadOf(1), 0);
  EXPECT_EQ(forgotten, std::vector<std::string>{"chat:1"});
}

// A list without a usable sync position tells the keeper that had none that its origin cannot sync
// by difference.
TEST_F(AppStateRefreshTest, AListWithoutASyncPositionMakesAFreshKeeperUnsupported) {
  runStep(state->signOut(), Millis(10000));
  service.addRule(Rule{.method = "GET",
                       .path = "/api/v1/chats",
                       .times = 0,
                       .status = 200,
                       .body = Json{{"chats", {row(1, 10)}}}});
  signIn();
  EXPECT_EQ(listed(), std::vector<int64_t>{1});
  EXPECT_EQ(state->refresher().listMarks().at(""), std::nullopt);
  EXPECT_TRUE(state->origins().syncFor("").unsupported());
}

// At a start whose server list changed, a chat whose window was restored is read again from the
// origin that lists it now, although the home server's list had already dropped it; the saved
// messages keep theirs.
TEST_F(AppStateRefreshTest, AtAStartWithANewServerListARestoredWindowFollowsItsChat) {
  constexpr int64_t kChat = 77;
  const std::string token = state->api().session().token;
  leaveAnEarlierRun(token, token);
  ChatCacheData snapshot;
  snapshot.user = anna.id;
  snapshot.origin = state->api().origin.toString();
  snapshot.chats.push_back(ChatSummary::fromJson(row(kChat, 5)));
  snapshot.messages[kChat] = {message(kChat, 5)};
  snapshot.homes[kChat] = "";
  runStep(earlierCache->write(snapshot));
  // The device knew no further server: the list that arrives differs.
  store->set(state->serversKey(), "");
  service.addRule(Rule{.method = "GET",
                       .path = "/api/v1/chats",
                       .times = 0,
                       .status = 200,
                       .body = Json{{"chats", Json::array()}, {"sync", {{"epoch", "e"}, {"pts", 1}}}}});
  listNext(node, {row(kChat, 9)});
  // Without a restored mark the greeting's catch-up would reload the home list too, and a reload
  // that happens to be numbered after the entry's second list would rightly drop it. The further
  // server's greeting would reload its list in full, which rightly forgets the window of a chat that
  // is not open, racing the reopening this test watches.
  service.helloFrames(false);
  node.helloFrames(false);
  restart();
  // Addressed as the person chat that the further origin's row makes it.
  state->api().session().people.insert(kChat);
  const std::string path = nodeHoldsPerson(kChat, Json::array({row(kChat, 9)["last_message"]}));

  // The saved messages are open while the session is checked: no list ever holds that chat, which
  // says nothing of its fate.
  service.holdNext("GET", "/api/v1/me");
  auto booted = beginStep(state->boot());
  heldOn(service, 1);
  chats_setup::settle(*state, anna.id, {message(anna.id, 3)}, true);
  service.release();
  ASSERT_TRUE(clock.runUntil([&] { return booted->done; }));
  ASSERT_NE(state->user(), nullptr);
  ASSERT_TRUE(clock.runUntil([&] { return !state->refresher().refreshing(); }));
  EXPECT_EQ(state->origins().homeOf(kChat), node.origin());
  EXPECT_EQ(node.requestsTo("GET", path).size(), 1u);
  ASSERT_TRUE(state->chatsState().history().contains(kChat));
  EXPECT_EQ(state->chatsState().history().at(kChat).back().id, 9);
  EXPECT_TRUE(state->chatsState().history().contains(anna.id));
}

// A moved chat's new home reaches the device store with the next hand-over of the changes.
TEST_F(AppStateRefreshTest, AChatsNewHomeIsHandedToTheDeviceStore) {
  auto recorder = std::make_unique<StoreRecorder>([] { return std::map<std::string, std::optional<StoreMark>>(); },
                                                  [] {});
  StoreRecorder& seen = *recorder;
  chats_setup::bindStore(*state, std::make_unique<NoDeviceStore>(), std::move(recorder));
  listNext(service, {});
  listNext(node, {row(77, 9)});
  runStep(state->refresher().refreshChats());
  state->chatsState()._recordSummaries();

  std::optional<StoreBatch> batch = seen.take(static_cast<int64_t>(state->generation()));
  ASSERT_TRUE(batch.has_value());
  std::optional<ChatHomes> homes;
  for (const StoreOp& op : batch->ops) {
    if (const HomesOp* handed = std::get_if<HomesOp>(&op)) homes = handed->homes;
  }
  ASSERT_TRUE(homes.has_value()) << "the homes never reached the store";
  EXPECT_EQ(homes->at(77), node.origin());
}

// A socket back after a long outage may have missed more than its catch-up can tell: past an hour
// down, its origin's list is read again, and only that origin's.
TEST_F(AppStateRefreshTest, ASocketBackAfterMoreThanAnHourReloadsItsOriginsList) {
  // The further origin's socket opens once its list holds a chat.
  listNext(service, {});
  listNext(node, {row(5, 50)});
  runStep(state->refresher().refreshChats());
  struct Case {
    std::string name;
    DevService* origin;
    Millis down;
    size_t homeLists;
    size_t nodeLists;
  };
  const std::vector<Case> cases{
      {"home, back within the hour", &service, Millis(59 * 60000), 0, 0},
      {"home, back after more than an hour", &service, Millis(61 * 60000), 1, 0},
      {"further origin, back within the hour", &node, Millis(59 * 60000), 0, 0},
      {"further origin, back after more than an hour", &node, Millis(61 * 60000), 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(clock.runUntil([&] { return state->health().homeSocketUp() && !node.sockets().empty(); }, Millis(120000)));
    ASSERT_TRUE(clock.runUntil([&] { return !state->health().reconnecting(); }, Millis(120000)));
    const int64_t refused = c.origin->addRule(Rule{.method = "GET", .path = "/api/v1/ws", .times = 0, .status = 503});
    c.origin->dropSockets(anna.id);
    // Down for good once its opening grace is over.
    ASSERT_TRUE(clock.runUntil([&] { return state->health().reconnecting(); }, Millis(10000)));
    // Timer by timer with the real answers in between, so that the socket that stays up keeps
    // answering its pings through the outage of the other.
    const int64_t back = clock.monotonicMs() + c.down.count();
    ASSERT_TRUE(clock.runUntil([&] { return clock.monotonicMs() >= back; }, c.down + Millis(60000), Millis(120000), Millis(5)));
    c.origin->control("DELETE", "/_control/rules/" + std::to_string(refused));
    service.clearLog();
    node.clearLog();
    ASSERT_TRUE(clock.runUntil([&] { return !state->health().reconnecting(); }, Millis(120000)));
    ASSERT_TRUE(clock.runUntil([&] { return !state->refresher().refreshing(); }));
    EXPECT_EQ(service.requestsTo("GET", "/api/v1/chats").size(), c.homeLists);
    EXPECT_EQ(node.requestsTo("GET", "/api/v1/chats").size(), c.nodeLists);
  }
}


// Actions that change what the list shows read it again: all origins after an unblock or a bot's new
// name, the home server's alone after its "chat_reload" and after read receipts are turned back on
// (Gina has group files, so the group read marks come back with it).
class AppStateListAfterActionsTest : public TwoOriginStateTest {
 protected:
  void SetUp() override {
    gina = service.createAccount("gina", "Gina", Json{{"features", {{"group_files", true}}}});
    bob = service.createAccount("bob", "Bob");
    listNode();
    runStep(state->boot());
    signIn("gina");
    ASSERT_TRUE(clock.runUntil([&] { return !state->origins().servers().empty(); }, Millis(5000)));
    ASSERT_TRUE(clock.runUntil([&] { return !service.sockets().empty(); }));
  }
  size_t lists(DevService& origin) { return origin.requestsTo("GET", "/api/v1/chats").size(); }

  DevService::Account gina;
  DevService::Account bob;
};

TEST_F(AppStateListAfterActionsTest, TheListIsReadAgainFromTheOriginsEachActionChanged) {
  struct Case {
    const char* name;
    std::function<void()> before;
    std::function<void()> act;
    bool home;
    bool node;
  };
  BotInfo renamed;
  renamed.id = service.createBot("helperbot").id;
  renamed.username = "helperbot_moi";
  const std::vector<Case> cases = {
      {"unblock", [&] { runStep(state->people().block(bob.id))->get(); }, [&] { runStep(state->people().unblock(bob.id))->get(); },
       true, true},
      {"bot renamed", [] {}, [&] { state->groups().botRenamed(renamed); }, true, true},
      {"chat_reload", [] {},
       [&] { service.pushEvent(Json{{"type", "chat_reload"}, {"bot_id", bob.id}}, gina.id); }, true, false},
      {"read receipts on again", [&] { run(state->accountPrefs().putPrivacy(Json{{"read_receipts", false}}))->get(); },
       [&] { run(state->accountPrefs().putPrivacy(Json{{"read_receipts", true}}))->get(); }, true, false},
      {"receipts left on", [] {}, [&] { run(state->accountPrefs().putPrivacy(Json{{"last_seen", "nobody"}}))->get(); }, false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    ASSERT_TRUE(clock.runUntil([&] { return !state->refresher().refreshing() && state->api().runningRequests() == 0; }));
    const size_t home = lists(service);
    const size_t further = lists(node);
    c.act();
    ASSERT_TRUE(clock.runUntil([&] {
      return (!c.home || lists(service) > home) && (!c.node || lists(node) > further) && !state->refresher().refreshing() &&
             state->api().runningRequests() == 0;
    }));
    EXPECT_EQ(lists(service) > home, c.home);
    EXPECT_EQ(lists(node) > further, c.node);
  }
}

}  // namespace
}  // namespace plimo::testing
