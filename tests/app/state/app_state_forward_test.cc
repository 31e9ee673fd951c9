// Forwards and saves against the service double: the copies join the target chat read up to them,
// copies made later arrive on the live socket or are told as failed, a request that got no answer is
// run again with the same client id (and the double answers a repeat with the copies it made
// already), every other failure reaches the caller after one run, and a sign-out ends the repeats.

#include <gtest/gtest.h>
#include <sigc++/connection.h>

#include <optional>
#include <string>
#include <vector>

#include "app/api/api_exception.h"
#include "app/records/bot_info.h"
#include "app/records/forward_reply.h"
#include "app/records/message_notice.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/events/live_events.h"
#include "app/state/history/history_state.h"
#include "app/state/outbox/outbox.h"
#include "tests/app/state/app_state_delete_fixture.h"

namespace plimo::testing {
namespace {

class ForwardTest : public DeleteTest {
 protected:
  void SetUp() override {
    carol = service.createAccount("carol", "Carol");
    DeleteTest::SetUp();
    state->chatsState().bots().set(BotInfo::fromPerson(Json{{"id", carol.id}, {"username", "carol"}, {"name", "Carol"}}));
  }
  std::string forwardPath(int64_t person) const { return "/api/v1/people/" + std::to_string(person) + "/forward"; }
  // The texts of the chat's messages on the server (the saved chat's too), as Anna sees them, oldest
  // first.
  std::vector<std::string> serverTexts(int64_t chat) {
    Answer answer = service.call("GET", state->api().chatPath(chat) + "/messages", nullptr,
                                 {{"Authorization", "Bearer " + anna.token}});
    const nlohmann::json body = answer.json();
    std::vector<std::string> texts;
    for (const nlohmann::json& message : body.value("messages", nlohmann::json::array())) {
      texts.push_back(message.value("text", ""));
    }
    return texts;
  }
  // Two of Anna's messages in the chat with Bob, as the window holds them.
  std::vector<ChatMessage> twoFromBob() {
    const int64_t first = say("một");
    const int64_t second = say("hai", true);
    open(bob.id);
    // Given newest first: the copies follow the order given, not the ids.
    return pick(bob.id, {second, first});
  }
  std::vector<std::string> windowTexts(int64_t chat) const {
    std::vector<std::string> texts;
    auto found = state->chatsState().history().find(chat);
    if (found == state->chatsState().history().end()) return texts;
    for (const ChatMessage& message : found->second) texts.push_back(message.text);
    return texts;
  }
  // Lets the state run for `ms` of virtual time, with the double's answers let in as they come.
  void pass(int ms) {
    clock.advance(Millis(ms));
    waitReal([] { return false; }, 50);
  }

  DevService::Account carol;
};

TEST_F(ForwardTest, NothingChosenMakesNoRequestAndNoCopies) {
  service.clearLog();
  const ForwardReply forwarded = run(state->outbox().forwardTo(carol.id, {}, "c1"))->get();
  const ForwardReply saved = run(state->outbox().saveToSavedReply({}))->get();
  EXPECT_EQ(forwarded, ForwardReply{});
  EXPECT_EQ(saved, ForwardReply{});
  // The state's own background requests (a sync, a read mark) may come in meanwhile: no copy was asked.
  for (const LoggedRequest& request : service.requestLog()) {
    EXPECT_EQ(request.rawPath.find("/forward"), std::string::npos) << request.path;
    EXPECT_NE(request.rawPath, "/api/v1/saved/save") << request.path;
  }
}

TEST_F(ForwardTest, ForwardedCopiesJoinTheTargetChatInTheOrderGivenAndAreRead) {
  const std::vector<ChatMessage> chosen = twoFromBob();
  service.clearLog();
  const ForwardReply reply = run(state->outbox().forwardTo(carol.id, chosen, "fw-1"))->get();

  ASSERT_EQ(reply.messages.size(), 2u);
  EXPECT_EQ(reply.copying, 0);
  const std::vector<LoggedRequest> sent = service.requestsTo("POST", forwardPath(carol.id));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].json()["from_chat"], bob.id);
  EXPECT_EQ(sent[0].json()["ids"], (nlohmann::json{chosen[0].id, chosen[1].id}));
  EXPECT_EQ(sent[0].json()["client_id"], "fw-1");
  EXPECT_EQ(serverTexts(carol.id), (std::vector<std::string>{"hai", "một"}));
  EXPECT_EQ(windowTexts(carol.id), (std::vector<std::string>{"hai", "một"}));
  EXPECT_EQ(state->chatsState().readIds().at(carol.id), reply.messages.back().id);
  EXPECT_EQ(state->chatsState().unreadCounts().at(carol.id), 0);
}

TEST_F(ForwardTest, AForwardIntoAGroupGoesToTheGroupsForward) {
  Answer made = service.call("POST", "/api/v1/groups", Json{{"title", "Nhóm"}, {"members", {carol.id}}},
                             {{"Authorization", "Bearer " + anna.token}});
  ASSERT_EQ(made.status, 200u) << made.body;
  const int64_t group = made.json()["group"]["id"].get<int64_t>();
  ASSERT_TRUE(isGroupChat(group)) << group;
  const std::vector<ChatMessage> chosen = twoFromBob();
  const ForwardReply reply = run(state->outbox().forwardTo(group, chosen, "fw-group"))->get();
  ASSERT_EQ(reply.messages.size(), 2u);
  EXPECT_EQ(reply.messages[0].botId, group);
  EXPECT_EQ(windowTexts(group), (std::vector<std::string>{"hai", "một"}));
  int groupForwards = 0;
  for (const LoggedRequest& request : service.requestLog()) {
    if (request.rawPath.starts_with("/api/v1/groups/") && request.rawPath.ends_with("/forward")) ++groupForwards;
    EXPECT_FALSE(request.rawPath.starts_with("/api/v1/people/") && request.rawPath.ends_with("/forward"));
  }
  EXPECT_EQ(groupForwards, 1);
}

TEST_F(ForwardTest, WithNoConnectionAForwardRunsThreeTimesHalfASecondApartWithOneClientId) {
  const std::vector<ChatMessage> chosen = twoFromBob();
  const std::string path = forwardPath(carol.id);
  service.addRule(Rule{.method = "POST", .path = path, .times = 0, .drop = true});
  auto forwarding = begin(state->outbox().forwardTo(carol.id, chosen, "fw-down"));
  ASSERT_TRUE(waitReal([&] { return service.requestsTo("POST", path).size() == 1; }));
  for (size_t run = 2; run <= 3; ++run) {
    pass(499);
    EXPECT_EQ(service.requestsTo("POST", path).size(), run - 1) << "repeated before the pause ended";
    pass(1);
    ASSERT_TRUE(waitReal([&] { return service.requestsTo("POST", path).size() == run; }));
  }
  ASSERT_TRUE(waitReal([&] { return forwarding->done; }));
  pass(5000);
  const std::vector<LoggedRequest> sent = service.requestsTo("POST", path);
  ASSERT_EQ(sent.size(), 3u);
  for (const LoggedRequest& request : sent) EXPECT_EQ(request.json()["client_id"], "fw-down");
  const std::optional<ApiException> failure = forwarding->errorAs<ApiException>();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->status, 0);
  EXPECT_TRUE(serverTexts(carol.id).empty());
  EXPECT_TRUE(windowTexts(carol.id).empty());
}

TEST_F(ForwardTest, AForwardWhoseAnswerWasLostIsRepeatedAndMakesOneCopy) {
  const std::vector<ChatMessage> chosen = twoFromBob();
  const std::string path = forwardPath(carol.id);
  // The double makes the copies, then the connection breaks in the middle of the answer.
  service.addRule(Rule{.method = "POST", .path = path, .stream = Rule::Stream{.parts = 2, .dropEnd = true}});
  auto forwarding = begin(state->outbox().forwardTo(carol.id, chosen, "fw-lost"));
  ASSERT_TRUE(clock.runUntil([&] { return forwarding->done; }, Millis(5000)));
  const ForwardReply reply = forwarding->get();
  EXPECT_EQ(service.requestsTo("POST", path).size(), 2u);
  EXPECT_EQ(reply.messages.size(), 2u);
  EXPECT_EQ(serverTexts(carol.id), (std::vector<std::string>{"hai", "một"}));
  EXPECT_EQ(windowTexts(carol.id), (std::vector<std::string>{"hai", "một"}));
}

TEST_F(ForwardTest, CopiesMadeLaterAreCountedAndArriveOnTheLiveSocket) {
  const std::vector<ChatMessage> chosen = twoFromBob();
  service.control("POST", "/_control/copies", Json{{"forwards", 1}});
  const ForwardReply reply = run(state->outbox().forwardTo(carol.id, chosen, "fw-later"))->get();
  EXPECT_TRUE(reply.messages.empty());
  EXPECT_EQ(reply.copying, 2);
  ASSERT_TRUE(waitReal([&] { return windowTexts(carol.id).size() == 2; }));
  EXPECT_EQ(windowTexts(carol.id), (std::vector<std::string>{"hai", "một"}));
}

TEST_F(ForwardTest, CopiesThatFailLaterAreToldToTheForwarder) {
  const std::vector<ChatMessage> chosen = twoFromBob();
  std::vector<CopyFailed> failed;
  sigc::connection listening = state->events().copyFailures().connect([&](const CopyFailed& f) { failed.push_back(f); });
  service.control("POST", "/_control/copies", Json{{"forwards", 1}, {"fail", true}, {"code", "file_gone"}});
  const ForwardReply reply = run(state->outbox().forwardTo(carol.id, chosen, "fw-failing"))->get();
  EXPECT_EQ(reply.copying, 2);
  ASSERT_TRUE(waitReal([&] { return failed.size() == 2; }));
  listening.disconnect();
  for (size_t i = 0; i < failed.size(); ++i) {
    EXPECT_EQ(failed[i].chatId, carol.id);
    EXPECT_EQ(failed[i].sourceId, chosen[i].id);
    EXPECT_EQ(failed[i].sourceChat, bob.id);
  }
  EXPECT_TRUE(serverTexts(carol.id).empty());
  EXPECT_TRUE(windowTexts(carol.id).empty());
}

TEST_F(ForwardTest, AnAnswerOfTheServerIsNeverRepeated) {
  const std::vector<ChatMessage> chosen = twoFromBob();
  const std::string path = forwardPath(carol.id);
  for (unsigned status : {400u, 403u, 429u, 500u, 503u}) {
    SCOPED_TRACE(status);
    service.clearLog();
    service.failNext("POST", path, status, {}, Json{{"error", "Không được."}});
    auto forwarding = begin(state->outbox().forwardTo(carol.id, chosen, "fw-refused"));
    ASSERT_TRUE(clock.runUntil([&] { return forwarding->done; }, Millis(5000)));
    const std::optional<ApiException> failure = forwarding->errorAs<ApiException>();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->status, static_cast<int>(status));
    EXPECT_EQ(service.requestsTo("POST", path).size(), 1u);
  }
  EXPECT_TRUE(windowTexts(carol.id).empty());
}

TEST_F(ForwardTest, ASaveCarriesAClientIdFromAPersonChatAndNoneFromOthers) {
  const std::vector<ChatMessage> chosen = twoFromBob();
  const ChatMessage fromBot{.id = 9, .botId = 501, .fromBot = true, .text = "bot"};
  const ChatMessage fromGroup{.id = 9, .botId = -kGroupChatBase - 9, .text = "nhóm"};
  struct Case {
    const char* name;
    std::vector<ChatMessage> messages;
    std::optional<std::string> given;
    bool carriesOne;
    std::optional<std::string> sentAs;  // when the one sent is known beforehand
    size_t runsWithoutConnection;
  };
  const std::vector<Case> cases = {
      {"a person chat gets a new one", chosen, std::nullopt, true, std::nullopt, 3},
      {"a given one is used", chosen, "sv-given", true, "sv-given", 3},
      {"a bot chat goes without", {fromBot}, std::nullopt, false, std::nullopt, 1},
      {"a group chat goes without", {fromGroup}, std::nullopt, false, std::nullopt, 1},
      {"a given one from a group chat is used", {fromGroup}, "sv-group", true, "sv-group", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.clearLog();
    service.addRule(Rule{.method = "POST", .path = "/api/v1/saved/save", .times = 0, .drop = true});
    auto saving = begin(state->outbox().saveToSavedReply(c.messages, c.given));
    ASSERT_TRUE(clock.runUntil([&] { return saving->done; }, Millis(5000)));
    service.clearRules();
    ASSERT_TRUE(saving->errorAs<ApiException>());
    const std::vector<LoggedRequest> sent = service.requestsTo("POST", "/api/v1/saved/save");
    ASSERT_EQ(sent.size(), c.runsWithoutConnection);
    EXPECT_EQ(sent[0].json()["chat"], c.messages[0].botId);
    EXPECT_EQ(sent[0].json().contains("client_id"), c.carriesOne);
    for (const LoggedRequest& request : sent) EXPECT_EQ(request.json().value("client_id", ""), sent[0].json().value("client_id", ""));
    if (c.sentAs) EXPECT_EQ(sent[0].json()["client_id"], *c.sentAs);
  }
}

TEST_F(ForwardTest, SavedCopiesJoinTheSavedChatOnceAlsoWhenTheAnswerWasLost) {
  const std::vector<ChatMessage> chosen = twoFromBob();
  service.addRule(Rule{.method = "POST", .path = "/api/v1/saved/save", .stream = Rule::Stream{.parts = 2, .dropEnd = true}});
  auto saving = begin(state->outbox().saveToSavedReply(chosen));
  ASSERT_TRUE(clock.runUntil([&] { return saving->done; }, Millis(5000)));
  const ForwardReply reply = saving->get();
  ASSERT_EQ(reply.messages.size(), 2u);
  EXPECT_EQ(service.requestsTo("POST", "/api/v1/saved/save").size(), 2u);
  EXPECT_EQ(reply.messages[0].botId, anna.id);
  EXPECT_EQ(windowTexts(anna.id), (std::vector<std::string>{"hai", "một"}));
  EXPECT_EQ(serverTexts(anna.id), (std::vector<std::string>{"hai", "một"}));
}

TEST_F(ForwardTest, ASignOutEndsTheRepeatsAndNothingReachesTheNextSession) {
  const std::vector<ChatMessage> chosen = twoFromBob();
  const std::string path = forwardPath(carol.id);
  service.dropNext("POST", path);
  auto forwarding = begin(state->outbox().forwardTo(carol.id, chosen, "fw-left"));
  ASSERT_TRUE(waitReal([&] { return service.requestsTo("POST", path).size() == 1; }));
  runStep(state->signOut());
  signIn();
  pass(5000);
  ASSERT_TRUE(waitReal([&] { return forwarding->done; }));
  const std::optional<ApiException> failure = forwarding->errorAs<ApiException>();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->status, 0);
  EXPECT_EQ(service.requestsTo("POST", path).size(), 1u);
  EXPECT_TRUE(serverTexts(carol.id).empty());
  EXPECT_TRUE(windowTexts(carol.id).empty());
}

}  // namespace
}  // namespace plimo::testing
