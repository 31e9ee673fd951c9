// Pending texts across a restart: shown again, confirmed by the replay from the position saved with
// them (an echo on the way settles a text, the rest wait for the user as "not sent"), and a replay
// that counts nothing twice and raises no notification for what was already seen.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/localstores/pending_texts.h"
#include "tests/app/state/app_state_send_fixture.h"

namespace plimo::testing {
namespace {

using Shown = std::vector<std::pair<std::string, bool>>;

class PendingTest : public SendTest {
 protected:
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
    ASSERT_TRUE(clock.runUntil([&] { return !state->refreshing(); }));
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
  ASSERT_TRUE(clock.runUntil([&] { return !state->refreshing(); }));
  ASSERT_TRUE(clock.runUntil([&] { return state->pendingSends().size() == 1; }));
  std::optional<ChatMessage> waiting = stagedIn(bob.id, "never arrived");
  ASSERT_TRUE(waiting);
  ASSERT_TRUE(clock.runUntil([&] { return state->sendProblem(*waiting).has_value(); }));
  EXPECT_EQ(state->sendProblem(*waiting), std::optional<std::string>("Chưa gửi được"));
  // A restored text keeps the date it was first sent with.
  EXPECT_EQ(waiting->date, instantFromLocal(texts[1].date));
  EXPECT_EQ(shown(bob.id), (Shown{{"arrived after all", false}, {"never arrived", true}}));

  // Sent again only when the user asks, under the client id it was first sent with.
  service.clearLog();
  state->retrySend(*waiting);
  ASSERT_TRUE(clock.runUntil([&] { return state->pendingSends().empty(); }));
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
  ASSERT_TRUE(clock.runUntil([&] { return !state->refreshing(); }));
  ASSERT_TRUE(clock.runUntil([&] {
    std::optional<ChatMessage> staged = stagedIn(bob.id, "arrived after all");
    return !staged || state->sendProblem(*staged).has_value();
  }));
  EXPECT_FALSE(service.requestsTo("GET", "/api/v1/chats/difference").empty());
  EXPECT_TRUE(state->pendingSends().empty());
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
    auto window = state->history().find(chat);
    return window != state->history().end() &&
           std::any_of(window->second.begin(), window->second.end(), [&](const ChatMessage& m) { return m.text == text; });
  };
  ASSERT_TRUE(clock.runUntil([&] { return heard(carol.id, "two") && heard(bob.id, "three"); }));
  ASSERT_FALSE(state->noticesHandedOn().empty());

  restart();
  state->windowLifeChanged(WindowLife::unfocused);
  size_t wanted = 0;
  sigc::connection counting =
      state->noticesWanted().connect([&](const std::vector<MessageNotice>& batch) { wanted += batch.size(); });
  runStep(state->boot())->get();
  ASSERT_TRUE(clock.runUntil([&] { return !state->refreshing(); }));
  std::optional<ChatMessage> waiting = stagedIn(bob.id, "pending");
  ASSERT_TRUE(waiting);
  ASSERT_TRUE(clock.runUntil([&] { return state->sendProblem(*waiting).has_value(); }));
  clock.drain();
  counting.disconnect();

  EXPECT_EQ(wanted, 0u);
  EXPECT_TRUE(state->noticesHandedOn().empty());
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
    EXPECT_EQ(state->unreadCounts().at(chat), server.at(chat));
  }
}

TEST_F(PendingTest, SignOutKeepsTheStoredTextsForTheNextSignInOfThatAccount) {
  leaveUnsent(bob.id, "kept for later");
  runStep(state->signOut())->get();
  EXPECT_TRUE(state->pendingSends().empty());
  EXPECT_EQ(storedTexts().size(), 1u);
  enter();
  ASSERT_TRUE(clock.runUntil([&] { return stagedIn(bob.id, "kept for later").has_value(); }));
  std::optional<ChatMessage> waiting = stagedIn(bob.id, "kept for later");
  ASSERT_TRUE(clock.runUntil([&] { return state->sendProblem(*waiting).has_value(); }));
  EXPECT_EQ(serverTexts(bob.id), std::vector<std::string>{});
}

}  // namespace
}  // namespace plimo::testing
