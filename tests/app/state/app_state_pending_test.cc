// Pending texts across a restart: shown again, confirmed by the replay from the position saved with
// them (an echo on the way settles a text, the rest wait for the user as "not sent"), and a replay
// that counts nothing twice and raises no notification for what was already seen; shown and kept
// by a start that cannot reach the server; and gone for good once the user deletes them.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/localstores/pending_texts.h"
#include "app/records/delete_outcome.h"
#include "app/state/chats/chats_state.h"
#include "app/state/copies/device_copies.h"
#include "app/state/deletes/deletes_state.h"
#include "app/state/outbox/outbox.h"
#include "app/state/refresh/chat_list_refresh.h"
#include "app/state/events/live_events.h"
#include "app/state/outbox/outbox.h"
#include "tests/app/state/app_state_notices.h"
#include "tests/app/state/app_state_send_fixture.h"

namespace plimo::testing {
namespace {

using Shown = std::vector<std::pair<std::string, bool>>;

class PendingTest : public SendTest {
 protected:
  PendingTest() { hearNotices(); }

  // A text that failed with a gateway error: kept, stored, possibly arrived.
  void leaveUnsent(int64_t chat, const std::string& text) {
    service.failNext("POST", messagesPath(chat), 503);
    auto sent = sendRetrying(chat, text);
    ASSERT_TRUE(clock.runUntil([&] { return sent->done; }));
    ASSERT_TRUE(stagedIn(chat, text));
  }
  std::vector<PendingText> storedTexts() {
    return finish(PendingTexts(*store, state->api().origin.toString()).load(anna.id));
  }
  void restartAndBoot() {
    restart();
    runStep(state->boot())->get();
    ASSERT_NE(state->user(), nullptr);
    ASSERT_TRUE(clock.runUntil([&] { return !state->refresher().refreshing(); }));
  }
  std::vector<std::string> storedTextsOnly() {
    std::vector<std::string> out;
    for (const PendingText& text : storedTexts()) out.push_back(text.text);
    return out;
  }
  // How many staged copies of `text` the chat shows.
  size_t stagedCount(int64_t chat, const std::string& text) const {
    size_t count = 0;
    for (const auto& [shownText, pending] : shown(chat)) count += pending && shownText == text ? 1 : 0;
    return count;
  }
  // From here on the state keeps the account in the device message store, as a device with one does;
  // the store holds the chats of an entry.
  void keepChatsInTheDeviceStore() {
    makeServices = [] { return AppState::Services{}; };
    restart();
    runStep(state->boot());
    enter();
    ASSERT_TRUE(waitReal([&] { return state->copies().storeOn(); }));
    state->copies().onPaused();
    // Answered after every batch handed over before it.
    finish(completed(state->copies().deviceStore().checkpoint()));
  }
};

TEST_F(PendingTest, ARestoredTextIsSettledByItsEchoInTheReplayOrWaitsForTheUserAsNotSent) {
  leaveUnsent(bob.id, "arrived after all");
  leaveUnsent(bob.id, "never arrived");
  std::vector<PendingText> texts = storedTexts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_TRUE(texts[0].pts.has_value());
  restart();
  // The first request did reach the server: its message carries the same client id.
  std::string wire = texts[0].clientId;
  std::replace(wire.begin(), wire.end(), ':', '_');
  write(anna, bob.id, "arrived after all", wire);

  runStep(state->boot())->get();
  ASSERT_TRUE(clock.runUntil([&] { return !state->refresher().refreshing(); }));
  ASSERT_TRUE(clock.runUntil([&] { return state->outbox().pendingSends().size() == 1; }));
  std::optional<ChatMessage> waiting = stagedIn(bob.id, "never arrived");
  ASSERT_TRUE(waiting);
  ASSERT_TRUE(clock.runUntil([&] { return state->outbox().sendProblem(*waiting).has_value(); }));
  EXPECT_EQ(state->outbox().sendProblem(*waiting), std::optional<std::string>("Chưa gửi được"));
  // The chat's row names it as the last message, with its problem (its home tile warns of it).
  const auto row = std::find_if(state->chatsState().chats().begin(), state->chatsState().chats().end(),
                                [&](const ChatSummary& c) { return c.info.id == bob.id; });
  ASSERT_NE(row, state->chatsState().chats().end());
  ASSERT_TRUE(row->lastMessage);
  EXPECT_EQ(row->lastMessage->text, "never arrived");
  EXPECT_TRUE(state->outbox().sendProblem(*row->lastMessage).has_value());
  // A restored text keeps the date it was first sent with.
  EXPECT_EQ(waiting->date, instantFromLocal(texts[1].date));
  EXPECT_EQ(shown(bob.id), (Shown{{"arrived after all", false}, {"never arrived", true}}));

  // Sent again only when the user asks, under the client id it was first sent with.
  service.clearLog();
  state->outbox().retrySend(*waiting);
  ASSERT_TRUE(clock.runUntil([&] { return state->outbox().pendingSends().empty(); }));
  std::vector<LoggedRequest> posts = service.requestsTo("POST", messagesPath(bob.id));
  ASSERT_EQ(posts.size(), 1u);
  std::string secondWire = texts[1].clientId;
  std::replace(secondWire.begin(), secondWire.end(), ':', '_');
  EXPECT_EQ(posts[0].json()["client_id"], secondWire);
  EXPECT_EQ(serverTexts(bob.id), (std::vector<std::string>{"arrived after all", "never arrived"}));
  ASSERT_TRUE(clock.runUntil([&] { return storedTexts().empty(); }));
}

// A server that cannot replay from the text's position is reloaded in full: the chat of a restored
// text is read again there although no screen shows it, so a text that did arrive is settled by the
// page that holds it instead of waiting as "not sent".
TEST_F(PendingTest, ARestoredTextIsSettledByTheFullReloadOfAServerThatCannotReplay) {
  leaveUnsent(bob.id, "arrived after all");
  std::vector<PendingText> texts = storedTexts();
  ASSERT_EQ(texts.size(), 1u);
  restart();
  std::string wire = texts[0].clientId;
  std::replace(wire.begin(), wire.end(), ':', '_');
  write(anna, bob.id, "arrived after all", wire);
  service.addRule(Rule{.method = "GET", .path = "/api/v1/chats/difference", .times = 0, .status = 404});

  runStep(state->boot())->get();
  ASSERT_TRUE(clock.runUntil([&] { return !state->refresher().refreshing(); }));
  ASSERT_TRUE(clock.runUntil([&] {
    std::optional<ChatMessage> staged = stagedIn(bob.id, "arrived after all");
    return !staged || state->outbox().sendProblem(*staged).has_value();
  }));
  EXPECT_FALSE(service.requestsTo("GET", "/api/v1/chats/difference").empty());
  EXPECT_TRUE(state->outbox().pendingSends().empty());
  EXPECT_EQ(shown(bob.id), (Shown{{"arrived after all", false}}));
  EXPECT_EQ(serverTexts(bob.id), std::vector<std::string>{"arrived after all"});
}

TEST_F(PendingTest, TheReplayAfterARestartCountsNoUnreadTwiceAndRaisesNoNotificationAgain) {
  state->windowLifeChanged(WindowLife::unfocused);
  leaveUnsent(bob.id, "pending");
  // Traffic in other chats inside the stretch the replay goes over, seen live before the restart.
  write(carol, anna.id, "one");
  write(carol, anna.id, "two");
  write(bob, anna.id, "three");
  auto heard = [&](int64_t chat, const std::string& text) {
    auto window = state->chatsState().history().find(chat);
    return window != state->chatsState().history().end() &&
           std::any_of(window->second.begin(), window->second.end(), [&](const ChatMessage& m) { return m.text == text; });
  };
  ASSERT_TRUE(clock.runUntil([&] { return heard(carol.id, "two") && heard(bob.id, "three"); }));
  ASSERT_FALSE(handedOn.empty());

  restart();
  state->windowLifeChanged(WindowLife::unfocused);
  size_t wanted = 0;
  sigc::connection counting =
      state->events().noticesWanted().connect([&](const std::vector<MessageNotice>& batch) { wanted += batch.size(); });
  runStep(state->boot())->get();
  ASSERT_TRUE(clock.runUntil([&] { return !state->refresher().refreshing(); }));
  std::optional<ChatMessage> waiting = stagedIn(bob.id, "pending");
  ASSERT_TRUE(waiting);
  ASSERT_TRUE(clock.runUntil([&] { return state->outbox().sendProblem(*waiting).has_value(); }));
  clock.drain();
  counting.disconnect();

  EXPECT_EQ(wanted, 0u);
  EXPECT_TRUE(handedOn.empty());
  // The counts are the server's, however often the stretch was replayed.
  Answer list = service.call("GET", "/api/v1/chats", nullptr, {{"Authorization", "Bearer " + anna.token}});
  ASSERT_EQ(list.status, 200u);
  std::map<int64_t, int64_t> server;
  const nlohmann::json rows = list.json()["chats"];
  for (const nlohmann::json& row : rows) {
    if (row.contains("person")) server[row["person"]["id"].get<int64_t>()] = row.value("unread", int64_t{0});
  }
  for (int64_t chat : {carol.id, bob.id}) {
    SCOPED_TRACE(chat);
    EXPECT_EQ(server.at(chat), chat == carol.id ? 3 : 2);
    EXPECT_EQ(state->chatsState().unreadCounts().at(chat), server.at(chat));
  }
}

TEST_F(PendingTest, SignOutKeepsTheStoredTextsForTheNextSignInOfThatAccount) {
  leaveUnsent(bob.id, "kept for later");
  runStep(state->signOut())->get();
  EXPECT_TRUE(state->outbox().pendingSends().empty());
  EXPECT_EQ(storedTexts().size(), 1u);
  enter();
  ASSERT_TRUE(clock.runUntil([&] { return stagedIn(bob.id, "kept for later").has_value(); }));
  std::optional<ChatMessage> waiting = stagedIn(bob.id, "kept for later");
  ASSERT_TRUE(clock.runUntil([&] { return state->outbox().sendProblem(*waiting).has_value(); }));
  EXPECT_EQ(serverTexts(bob.id), std::vector<std::string>{});
}

// ---- A start that cannot reach the server ----

TEST_F(PendingTest, AStartWithoutTheServerShowsTheLastRunsUnsentTextsAndTheNextSaveKeepsThem) {
  struct StartCase {
    const char* name;
    // What the last run leaves besides its texts, just before it ends.
    std::function<void()> leave;
    // Whether the chats come back at the start (else the splash waits for the server).
    bool chatsRestored;
  };
  const std::vector<StartCase> cases = {
      {"only the signed-in record names the account", [&] { store->set(state->cacheSessionKey(), ""); }, false},
      {"the chats come from the JSON chat cache", [&] { runStep(state->copies().flushChatCache())->get(); }, true},
      {"the chats come from the device message store", [&] { keepChatsInTheDeviceStore(); }, true},
  };
  std::vector<std::string> left;
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = std::string("left by a run before: ") + c.name;
    leaveUnsent(bob.id, text);
    left.push_back(text);
    c.leave();
    restart();
    service.addRule(Rule{.method = "GET", .path = "/api/v1/me", .times = 0, .status = 503});
    runStep(state->boot())->get();
    ASSERT_EQ(state->user() != nullptr, c.chatsRestored);
    EXPECT_EQ(state->awaitingServer(), !c.chatsRestored);
    for (const std::string& earlier : left) EXPECT_EQ(stagedCount(bob.id, earlier), 1u) << earlier;

    if (c.chatsRestored) {
      // A text sent now is saved with the list as it stands: the earlier ones stay on disk.
      const std::string now = std::string("sent while the server is away: ") + c.name;
      leaveUnsent(bob.id, now);
      left.push_back(now);
    }
    ASSERT_TRUE(clock.runUntil([&] { return storedTextsOnly() == left; })) << ::testing::PrintToString(storedTextsOnly());

    // The server is back: the account is entered and every text is shown once.
    service.clearRules();
    runStep(state->recheckSession())->get();
    ASSERT_NE(state->user(), nullptr);
    ASSERT_TRUE(clock.runUntil([&] { return !state->refresher().refreshing(); }));
    for (const std::string& earlier : left) EXPECT_EQ(stagedCount(bob.id, earlier), 1u) << earlier;
    EXPECT_EQ(storedTextsOnly(), left);
  }
  EXPECT_EQ(serverTexts(bob.id), std::vector<std::string>{});
}

// ---- Deleting a text that never left ----

TEST_F(PendingTest, ADeletedUnsentTextIsNeverSentAndDoesNotComeBackAfterARestart) {
  struct UnsentCase {
    const char* name;
    unsigned status;
    std::optional<std::string> retryAfter;
    // The server has shown that it answers a repeated client id with the message it has, so a
    // gateway failure is tried again rather than kept.
    bool dedupes;
    // The send waits to try again; else it is kept as not sent.
    bool waits;
  };
  const std::vector<UnsentCase> cases = {
      {"kept as not sent after a 503", 503, std::nullopt, false, false},
      {"waiting out the Retry-After of a 429", 429, std::string("5"), false, true},
      {"waiting to try a 503 again on a server that dedupes", 503, std::nullopt, true, true},
  };
  const std::string path = messagesPath(bob.id);
  for (const UnsentCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.dedupes) {
      auto warm = sendRetrying(carol.id, "warm-up");
      ASSERT_TRUE(clock.runUntil([&] { return warm->done; }));
      ASSERT_TRUE(clock.runUntil([&] { return state->outbox().textDedupeKnown(state->api().origin.toString()); }));
    }
    const size_t asked = service.requestsTo("POST", path).size();
    if (c.retryAfter) {
      service.retryAfterNext("POST", path, c.status, *c.retryAfter);
    } else {
      service.failNext("POST", path, c.status);
    }
    auto sent = sendRetrying(bob.id, c.name);
    ASSERT_TRUE(clock.runUntil([&] { return service.requestsTo("POST", path).size() == asked + 1; }));
    ASSERT_TRUE(clock.runUntil([&] { return stagedIn(bob.id, c.name) && (!c.waits || !sent->done); }));
    if (!c.waits) ASSERT_TRUE(clock.runUntil([&] { return sent->done; }));
    const ChatMessage staged = *stagedIn(bob.id, c.name);

    EXPECT_EQ(run(state->deletes().deleteMessages(bob.id, {staged}, true))->get(), DeleteOutcome(DeleteDone{1}));
    EXPECT_FALSE(stagedIn(bob.id, c.name));
    // No virtual time passes: only the discard ends a send that waits for its next try.
    ASSERT_TRUE(clock.runUntil([&] { return sent->done; }));
  }
  EXPECT_TRUE(state->outbox().pendingSends().empty());
  ASSERT_TRUE(clock.runUntil([&] { return storedTexts().empty(); }));

  clock.advance(Millis(60000));
  restartAndBoot();
  for (const auto& [text, pending] : shown(bob.id)) EXPECT_FALSE(pending) << text;
  EXPECT_EQ(serverTexts(bob.id), std::vector<std::string>{});
}

}  // namespace
}  // namespace plimo::testing
