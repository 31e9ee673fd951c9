// Sending texts: staged ids and client ids, one chain per chat, the outcomes of a failed send, the
// once path, the dedupe flag a server earns by echoing a client id, and which arriving messages
// settle a text still waiting (a fresh echo does, a stale one never).

#include <gtest/gtest.h>
#include <sigc++/connection.h>

#include <regex>
#include <string>
#include <vector>

#include "app/localstores/pending_texts.h"
#include "app/state/folders/folders_state.h"
#include "app/state/history/history_state.h"
#include "app/state/origins/origins_state.h"
#include "app/state/outbox/outbox.h"
#include "tests/app/state/app_state_send_fixture.h"

namespace plimo::testing {
namespace {

using Shown = std::vector<std::pair<std::string, bool>>;

TEST_F(SendTest, StagedIdsCountFromTwoToTheFiftySecondAndTheClientIdTravelsWithUnderscores) {
  const ChatMessage first = state->outbox().stage(bob.id, "one");
  const ChatMessage second = state->outbox().stage(bob.id, "two");
  EXPECT_EQ(first.id, 4503599627370497);
  EXPECT_EQ(second.id, first.id + 1);
  EXPECT_TRUE(first.pending);

  service.holdNext("POST", messagesPath(bob.id));
  Outbox::SendOptions options;
  options.retryTemporary = true;
  options.staged = first;
  // Ignored on this path: the client id is always new.
  options.clientId = "mine";
  auto sent = beginStep(state->outbox().send(bob.id, "one", options));
  ASSERT_TRUE(clock.runUntil([&] { return !service.held().empty(); }));

  // On disk before the request left, with ":" and the may-have-arrived mark.
  const std::string key = PendingTexts(*store, state->api().origin.toString()).keyFor(anna.id);
  nlohmann::json list = nlohmann::json::parse(stored(key).value_or("[]"));
  ASSERT_EQ(list.size(), 1u);
  const std::string clientId = list[0]["client_id"];
  EXPECT_TRUE(std::regex_match(clientId, std::regex("[0-9a-f]{32}:" + std::to_string(first.id)))) << clientId;
  EXPECT_EQ(list[0].value("may_have_arrived", true), true);

  service.release();
  ASSERT_TRUE(clock.runUntil([&] { return sent->done; }));
  sent->get();
  std::vector<LoggedRequest> posts = service.requestsTo("POST", messagesPath(bob.id));
  ASSERT_EQ(posts.size(), 1u);
  std::string wire = clientId;
  std::replace(wire.begin(), wire.end(), ':', '_');
  EXPECT_EQ(posts[0].json()["client_id"], wire);
  // Settled: the staged copy gave way to the server's message, and the list on disk is empty again.
  EXPECT_EQ(shown(bob.id), (Shown{{"one", false}, {"two", true}}));
  ASSERT_TRUE(clock.runUntil([&] { return stored(key) == "[]"; }));
  EXPECT_TRUE(clock.runUntil([&] { return state->outbox().textDedupeKnown(state->api().origin.toString()); }));
  EXPECT_TRUE(clock.runUntil([&] { return stored("plimochat.text_dedupe." + state->api().origin.toString()) == "true"; }));
}

TEST_F(SendTest, TextsOfOneChatReachTheServerInTheOrderAskedEvenWhenTheFirstWaitsForRetries) {
  // Refused with a time to come back: retried after that pause, which no other success cuts short.
  service.retryAfterNext("POST", messagesPath(bob.id), 429, "5");
  auto first = sendRetrying(bob.id, "first");
  auto second = sendRetrying(bob.id, "second");
  auto other = sendRetrying(carol.id, "elsewhere");
  ASSERT_TRUE(clock.runUntil([&] { return other->done; }));
  // The other chat's send never waited for this chat's retry.
  EXPECT_FALSE(first->done);
  EXPECT_EQ(serverTexts(bob.id), std::vector<std::string>{});
  ASSERT_TRUE(clock.runUntil([&] { return first->done && second->done; }, Millis(6000)));
  first->get();
  second->get();
  EXPECT_EQ(serverTexts(bob.id), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(serverTexts(carol.id), std::vector<std::string>{"elsewhere"});
}

struct FailureCase {
  const char* name;
  unsigned status;
  nlohmann::json body;
  // What the chat keeps afterwards, and the status the caller sees (0: no failure).
  bool kept;
  const char* problem;
  unsigned callerStatus;
};

TEST_F(SendTest, AFailedFirstAttemptKeepsDropsOrSettlesTheStagedTextByItsCause) {
  const std::vector<FailureCase> cases = {
      {"a gateway failure is kept to retry", 503, {{"error", "busy"}}, true, "Chưa gửi được", 503},
      {"a refusal removes it", 400, {{"error", "Tin nhắn trống."}, {"code", "empty_text"}}, false, "", 400},
      {"a message deleted on the server settles quietly", 410, {{"error", "gone"}, {"code", "message_deleted"}},
       false, "", 0},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = std::string("text for ") + c.name;
    service.failNext("POST", messagesPath(bob.id), c.status, {}, c.body);
    auto sent = sendRetrying(bob.id, text);
    ASSERT_TRUE(clock.runUntil([&] { return sent->done; }));
    if (c.callerStatus == 0) {
      EXPECT_FALSE(sent->error);
    } else {
      std::optional<ApiException> error = sent->errorAs<ApiException>();
      ASSERT_TRUE(error);
      EXPECT_EQ(error->status, static_cast<int>(c.callerStatus));
    }
    std::optional<ChatMessage> staged = stagedIn(bob.id, text);
    EXPECT_EQ(staged.has_value(), c.kept);
    if (staged) {
      EXPECT_EQ(state->outbox().sendProblem(*staged), std::optional<std::string>(c.problem));
      state->outbox().discardSend(*staged);
      EXPECT_FALSE(stagedIn(bob.id, text));
    }
  }
  EXPECT_TRUE(state->outbox().pendingSends().empty());
  EXPECT_EQ(serverTexts(bob.id), std::vector<std::string>{});
}

TEST_F(SendTest, AUserRetryOfAKeptTextSendsTheSameClientIdAndAPermanentFailureThenKeepsIt) {
  service.failNext("POST", messagesPath(bob.id), 503);
  auto sent = sendRetrying(bob.id, "again");
  ASSERT_TRUE(clock.runUntil([&] { return sent->done; }));
  std::optional<ChatMessage> staged = stagedIn(bob.id, "again");
  ASSERT_TRUE(staged);

  service.failNext("POST", messagesPath(bob.id), 403, {}, {{"error", "Bạn không thể nhắn cho người này."}});
  state->outbox().retrySend(*staged);
  ASSERT_TRUE(clock.runUntil([&] { return !state->outbox().pendingSends().begin()->second->active; }));
  EXPECT_EQ(state->outbox().sendProblem(*staged),
            std::optional<std::string>("Bạn không thể nhắn cho người này."));

  state->outbox().retrySend(*staged);
  ASSERT_TRUE(clock.runUntil([&] { return state->outbox().pendingSends().empty(); }));
  std::vector<LoggedRequest> posts = service.requestsTo("POST", messagesPath(bob.id));
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[0].json()["client_id"], posts[2].json()["client_id"]);
  EXPECT_EQ(serverTexts(bob.id), std::vector<std::string>{"again"});
  EXPECT_EQ(shown(bob.id), (Shown{{"again", false}}));
}

TEST_F(SendTest, TheSavedChatAndAChatWithoutARowTakeTheOncePath) {
  const int64_t stranger = service.createAccount("dave", "Dave").id;
  for (int64_t chat : {anna.id, stranger}) {
    SCOPED_TRACE(chat);
    EXPECT_FALSE(state->outbox().canRetryComposer(chat));
    Outbox::SendOptions options;
    options.retryTemporary = true;
    options.staged = state->outbox().stage(chat, "once");
    auto sent = beginStep(state->outbox().send(chat, "once", options));
    // Nothing of the once path is stored.
    EXPECT_TRUE(state->outbox().pendingSends().empty());
    ASSERT_TRUE(clock.runUntil([&] { return sent->done; }));
    sent->get();
  }
  EXPECT_TRUE(state->outbox().canRetryComposer(bob.id));

  // A failure of the once path drops the staged copy and reaches the caller.
  service.failNext("POST", messagesPath(stranger), 503);
  Outbox::SendOptions options;
  options.staged = state->outbox().stage(stranger, "lost");
  auto failed = beginStep(state->outbox().send(stranger, "lost", options));
  ASSERT_TRUE(clock.runUntil([&] { return failed->done; }));
  EXPECT_TRUE(failed->errorAs<ApiException>());
  EXPECT_FALSE(stagedIn(stranger, "lost"));
}

struct MaskCase {
  const char* name;
  const char* answered;
  bool notice;
};

TEST_F(SendTest, AGroupAnswerThatMaskedWordsWithBulletsPostsTheMaskingNoticeOnce) {
  Answer created = service.call("POST", "/api/v1/groups", nlohmann::json{{"title", "Nhóm"}, {"members", {bob.id}}},
                                {{"Authorization", "Bearer " + state->api().session().token}});
  ASSERT_EQ(created.status, 200u) << created.body;
  const int64_t group = created.json()["group"]["id"].get<int64_t>();
  const std::string path = state->api().chatPath(group) + "/messages";
  const std::vector<MaskCase> cases = {
      {"masked", "you b••d", true},
      {"changed without bullets", "you there", false},
      {"as sent", "you bad", false},
  };
  std::vector<std::string> errors;
  sigc::connection told = state->errors().connect([&](const std::string& text) { errors.push_back(text); });
  int64_t id = 900;
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(c.name);
    errors.clear();
    Rule answer{.method = "POST", .path = path};
    answer.body = nlohmann::json{{"message", {{"id", ++id}, {"bot_id", group}, {"sender", "user"}, {"text", c.answered},
                                              {"date", 1797541860}}}};
    service.addRule(answer);
    Outbox::SendOptions options;
    options.staged = state->outbox().stage(group, "you bad");
    auto sent = beginStep(state->outbox().send(group, "you bad", options));
    ASSERT_TRUE(clock.runUntil([&] { return sent->done; }));
    sent->get();
    EXPECT_EQ(errors, c.notice ? std::vector<std::string>{"Một số từ không phù hợp đã được che bằng dấu •."}
                               : std::vector<std::string>{});
  }
  told.disconnect();
}

// ---- Acknowledgement by an arriving message ---------------------------------------------------------

struct EchoCase {
  const char* name;
  // The client id the other device's "ok" carries; none for a client that sends none.
  std::optional<std::string> otherClientId;
  // Whether that message takes the place of this device's pending "ok".
  bool acknowledges;
};

TEST_F(SendTest, AnOwnMessageFromAnotherDeviceSettlesAPendingTextOnlyWhenItCannotBeAnother) {
  const std::vector<EchoCase> cases = {
      {"another client id is another message", std::string("other_1"), false},
      {"without a client id the text decides", std::nullopt, true},
  };
  for (const EchoCase& c : cases) {
    SCOPED_TRACE(c.name);
    service.clearLog();
    service.holdNext("POST", messagesPath(bob.id));
    auto sent = sendRetrying(bob.id, "ok");
    ASSERT_TRUE(clock.runUntil([&] { return !service.held().empty(); }));
    // The same text, sent by Anna's other device meanwhile; its echo comes on the socket.
    write(anna, bob.id, "ok", c.otherClientId);
    ASSERT_TRUE(clock.runUntil([&] {
      for (const auto& [text, pending] : shown(bob.id)) {
        if (text == "ok" && !pending) return true;
      }
      return false;
    }));
    clock.drain();
    EXPECT_EQ(stagedIn(bob.id, "ok").has_value(), !c.acknowledges);
    EXPECT_EQ(state->outbox().pendingSends().empty(), c.acknowledges);
    service.release();
    ASSERT_TRUE(clock.runUntil([&] { return sent->done; }));
    sent->get();
    ASSERT_TRUE(clock.runUntil([&] { return !stagedIn(bob.id, "ok"); }));
  }
  // Both devices' texts of each round are on the server, and every one of them is shown once.
  EXPECT_EQ(serverTexts(bob.id), (std::vector<std::string>{"ok", "ok", "ok", "ok"}));
  EXPECT_EQ(shown(bob.id), (Shown{{"ok", false}, {"ok", false}, {"ok", false}, {"ok", false}}));
}

TEST_F(SendTest, AStaleOwnMessageOfTheSameTextLeavesAWaitingTextToItsRetry) {
  service.retryAfterNext("POST", messagesPath(bob.id), 429, "5");
  auto sent = sendRetrying(bob.id, "again");
  ASSERT_TRUE(clock.runUntil([&] { return service.requestsTo("POST", messagesPath(bob.id)).size() == 1; }));
  const std::optional<SyncMark> mark = state->origins().syncFor("").mark();
  ASSERT_TRUE(mark && mark->pts >= 1);
  // An older own message of the same text that the window does not hold, told again at a position
  // already seen; it carries no client id.
  ChatMessage older{.id = 900001, .botId = bob.id, .fromBot = false, .text = "again",
                    .date = *instantFromMs(clock.wallMs() - 3600000)};
  older.isPerson = true;
  service.pushFrame(Json{{"type", "message"}, {"message", older.toJson()}, {"pts", mark->pts}, {"pts_count", 1}},
                    anna.id);
  ASSERT_TRUE(clock.runUntil([&] { return shown(bob.id).size() == 2; }));
  EXPECT_TRUE(stagedIn(bob.id, "again"));
  EXPECT_EQ(state->outbox().pendingSends().size(), 1u);

  ASSERT_TRUE(clock.runUntil([&] { return sent->done; }, Millis(6000)));
  sent->get();
  EXPECT_EQ(serverTexts(bob.id), std::vector<std::string>{"again"});
  EXPECT_FALSE(stagedIn(bob.id, "again"));
}

TEST_F(SendTest, AFetchedPageThatHoldsAPendingTextsMessageSettlesIt) {
  // No socket meanwhile: the page is the only way this device learns of the message.
  service.addRule(Rule{.method = "GET", .path = "/api/v1/ws", .times = 0, .hold = true});
  service.closeSockets(4000);
  ASSERT_TRUE(clock.runUntil([&] { return !state->health().homeSocketUp(); }));
  service.holdNext("POST", messagesPath(bob.id));
  auto sent = sendRetrying(bob.id, "by page");
  ASSERT_TRUE(clock.runUntil([&] {
    for (const HeldRequest& h : service.held()) {
      if (h.method == "POST") return true;
    }
    return false;
  }));
  const std::string clientId = *state->outbox().pendingSends().begin()->second->clientId;
  std::string wire = clientId;
  std::replace(wire.begin(), wire.end(), ':', '_');
  // The request reached the server another way (a first try whose answer was lost).
  write(anna, bob.id, "by page", wire);

  runStep(state->historyState().openChat(bob.id, true))->get();
  EXPECT_TRUE(state->outbox().pendingSends().empty());
  EXPECT_EQ(shown(bob.id), (Shown{{"by page", false}}));
  service.clearRules();
  service.release();
  ASSERT_TRUE(clock.runUntil([&] { return sent->done; }));
  EXPECT_EQ(serverTexts(bob.id), std::vector<std::string>{"by page"});
}

// ---- Requests stuck across a reconnection ---------------------------------------------------------

TEST_F(SendTest, ATextRequestStuckForMoreThanThreeSecondsIsSentAgainAtOnceUnderTheSameClientId) {
  auto warm = sendRetrying(bob.id, "warm-up");
  ASSERT_TRUE(clock.runUntil([&] { return warm->done; }));
  ASSERT_TRUE(clock.runUntil([&] { return state->outbox().textDedupeKnown(state->api().origin.toString()); }));
  service.clearLog();

  service.holdNext("POST", messagesPath(bob.id));
  auto sent = sendRetrying(bob.id, "stuck");
  ASSERT_TRUE(clock.runUntil([&] { return !service.held().empty(); }));
  clock.advance(Millis(2000));
  state->outbox().recoverTextSends("");
  clock.drain();
  // Two seconds is not stuck: the request is left alone.
  EXPECT_EQ(service.requestsTo("POST", messagesPath(bob.id)).size(), 1u);
  EXPECT_FALSE(sent->done);

  clock.advance(Millis(2000));
  state->outbox().recoverTextSends("");
  ASSERT_TRUE(clock.runUntil([&] { return sent->done; }));
  sent->get();
  std::vector<LoggedRequest> posts = service.requestsTo("POST", messagesPath(bob.id));
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].json()["client_id"], posts[1].json()["client_id"]);
  service.release();
  clock.drain();
  EXPECT_EQ(serverTexts(bob.id), (std::vector<std::string>{"warm-up", "stuck"}));
}

// Any request that succeeds on the text's server is a sign of life too: a text request stuck there
// for more than 3 s is sent again at once. The stuck request's own answer is no reason to cut it short.
TEST_F(SendTest, ASuccessfulRequestToTheServerSendsAStuckTextAgainButNeverCutsItsOwnAnswer) {
  auto warm = sendRetrying(bob.id, "warm-up");
  ASSERT_TRUE(clock.runUntil([&] { return warm->done; }));
  ASSERT_TRUE(clock.runUntil([&] { return state->outbox().textDedupeKnown(state->api().origin.toString()); }));
  struct Case {
    const char* name;
    bool otherRequest;  // else the stuck request itself is answered
    size_t posts;
  };
  for (const Case& c : {Case{"another request succeeds", true, 2}, Case{"its own answer comes", false, 1}}) {
    SCOPED_TRACE(c.name);
    service.clearLog();
    const std::string text = std::string("stuck: ") + c.name;
    service.holdNext("POST", messagesPath(bob.id));
    auto sent = sendRetrying(bob.id, text);
    ASSERT_TRUE(clock.runUntil([&] { return !service.held().empty(); }));
    clock.advance(Millis(4000));
    if (c.otherRequest) {
      runStep(state->folderState().loadFolders());
    } else {
      service.release();
    }
    ASSERT_TRUE(clock.runUntil([&] { return sent->done; }));
    sent->get();
    std::vector<LoggedRequest> posts = service.requestsTo("POST", messagesPath(bob.id));
    ASSERT_EQ(posts.size(), c.posts);
    EXPECT_EQ(posts.front().json()["client_id"], posts.back().json()["client_id"]);
    service.release();
    clock.drain();
  }
  EXPECT_EQ(serverTexts(bob.id), (std::vector<std::string>{"warm-up", "stuck: another request succeeds",
                                                           "stuck: its own answer comes"}));
}

TEST_F(SendTest, SignOutWhileATextWaitsBetweenRetriesEndsItQuietlyAndKeepsItStored) {
  service.retryAfterNext("POST", messagesPath(bob.id), 429, "5");
  auto sent = sendRetrying(bob.id, "later");
  ASSERT_TRUE(clock.runUntil([&] { return service.requestsTo("POST", messagesPath(bob.id)).size() == 1; }));
  runStep(state->signOut())->get();
  ASSERT_TRUE(clock.runUntil([&] { return sent->done; }));
  EXPECT_FALSE(sent->error);
  clock.advance(Millis(10000));
  clock.drain();
  EXPECT_EQ(service.requestsTo("POST", messagesPath(bob.id)).size(), 1u);
  const std::string key = PendingTexts(*store, state->api().origin.toString()).keyFor(anna.id);
  nlohmann::json list = nlohmann::json::parse(stored(key).value_or("[]"));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["text"], "later");
}

// ---- A storm of failures --------------------------------------------------------------------------

class StormTest : public SendTest {
 protected:
  void SetUp() override {
    for (const char* name : {"bob", "carol", "dave", "erin", "frank"}) {
      peers.push_back(service.createAccount(name, name));
      write(peers.back(), anna.id, "hi");
    }
    runStep(state->boot());
    enter();
  }
  std::vector<DevService::Account> peers;
};

TEST_F(StormTest, TwoHundredTextsOverFiveChatsArriveOnceAndInOrderThroughFailuresDroppedAnswersAndClosedSockets) {
  constexpr int kPerChat = 40;
  // One answered text: the server has shown that it answers a repeated client id with its message.
  auto first = sendRetrying(peers[0].id, "warm-up");
  ASSERT_TRUE(clock.runUntil([&] { return first->done; }));
  first->get();
  // Learnt from the answer, which may come after the socket's echo settled the send.
  ASSERT_TRUE(clock.runUntil([&] { return state->outbox().textDedupeKnown(state->api().origin.toString()); }));

  service.control("POST", "/_control/faults",
                  {{"method", "POST"}, {"path", "/api/v1/people/*/messages"}, {"rate", 0.3}, {"seed", 2026},
                   {"kinds", {"fail_5xx", "fail_429", "drop_answer"}}});
  std::vector<std::shared_ptr<Outcome<bool>>> sends;
  for (int n = 0; n < kPerChat; ++n) {
    for (const DevService::Account& peer : peers) sends.push_back(sendRetrying(peer.id, peer.username + "-" + std::to_string(n)));
  }
  auto allDone = [&] {
    return std::all_of(sends.begin(), sends.end(), [](const auto& s) { return s->done; });
  };
  // The sockets are closed every few seconds of the run.
  for (int round = 0; round < 1000 && !allDone(); ++round) {
    // Each round ends when its few virtual seconds have passed and nothing real is left to do.
    clock.runUntil(allDone, Millis(4000), Millis(150));
    service.closeSockets(4000);
  }
  ASSERT_TRUE(allDone());
  for (const auto& sent : sends) sent->get();
  nlohmann::json faults = service.control("GET", "/_control/faults");
  EXPECT_GT(faults["faults"].get<int>(), 40);

  nlohmann::json ledger = service.control("GET", "/_control/ledger");
  for (const DevService::Account& peer : peers) {
    SCOPED_TRACE(peer.username);
    std::vector<std::string> expected;
    if (peer.id == peers[0].id) expected.push_back("warm-up");
    for (int n = 0; n < kPerChat; ++n) expected.push_back(peer.username + "-" + std::to_string(n));
    EXPECT_EQ(serverTexts(peer.id), expected);
  }
  EXPECT_TRUE(state->outbox().pendingSends().empty());
}

}  // namespace
}  // namespace plimo::testing
