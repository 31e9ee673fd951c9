// Deleting messages against the service double: every way a request ends becomes an outcome, a
// server without the batch endpoint takes own messages one at a time, frames and answers for the
// same message apply it once, groups let members delete only their own, and the saved chat keeps its
// summary and swallows the echoes of its own deletions.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/api/account_api.h"
#include "app/localisation/localisation.h"
#include "app/records/chat_id.h"
#include "app/records/delete_outcome.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/app_state_internal.h"
#include "app/state/deletes/deletes_state.h"
#include "app/state/history/history_state.h"
#include "app/state/origins/origins_state.h"
#include "app/state/people/people_state.h"
#include "tests/app/state/app_state_delete_fixture.h"

namespace plimo::testing {
namespace {

// Outcomes compare equal with their message included, so this has to match, to the letter, the
// text that a dropped connection puts into DeleteFailed.
const std::string kConnectionLost = "Không kết nối được máy chủ.";

// One message serves all the cases, because a failed deletion must leave it in the window. If one
// case did remove it, the next pick() would come back short and record a failure of its own.
TEST_F(DeleteTest, AFailedRequestEndsInTheOutcomeOfItsAnswerAndTheMessageStays) {
  const int64_t mine = say("mine");
  open(bob.id);
  const std::string path = personPath() + "/messages/delete";
  // The table fixes the order in which a 429 is read: a number in the body first, then the
  // Retry-After header, then 0. A fraction is cut, not rounded, so 12.7 gives 12. A 403 counts as
  // not allowed only with the code "not_allowed"; "blocked" ends as a plain failure with the
  // server's text.
  const std::vector<AnswerCase> cases = {
      {"retry_after in the body, truncated",
       429,
       {},
       Json{{"error", "Chậm lại"}, {"retry_after", 12.7}},
       DeleteRateLimited{12}},
      {"the body's number wins over the header",
       429,
       {{"Retry-After", "30"}},
       Json{{"retry_after", 5}},
       DeleteRateLimited{5}},
      {"the Retry-After header", 429, {{"Retry-After", "30"}}, Json{{"error", "Chậm lại"}}, DeleteRateLimited{30}},
      {"a header that is no whole number", 429, {{"Retry-After", "soon"}}, Json::object(), DeleteRateLimited{0}},
      {"neither", 429, {}, Json::object(), DeleteRateLimited{0}},
      {"403 not_allowed", 403, {}, Json{{"error", "Không được xoá."}, {"code", "not_allowed"}}, DeleteNotAllowed{}},
      {"another 403", 403, {}, Json{{"error", "Bị chặn."}, {"code", "blocked"}}, DeleteFailed{"Bị chặn."}},
      {"404 with a code",
       404,
       {},
       Json{{"error", "Không thấy."}, {"code", "message_not_found"}},
       DeleteFailed{"Không thấy."}},
      {"a server failure", 500, {}, Json{{"error", "Máy chủ hỏng."}}, DeleteFailed{"Máy chủ hỏng."}},
      {"no answer at all", 0, {}, nullptr, DeleteFailed{kConnectionLost}},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    answerNext(path, c);
    // The message is picked from the window afresh in each round, and answerNext has already armed
    // the single answer this request will meet.
    EXPECT_EQ(remove(bob.id, pick(bob.id, {mine})), c.expected);
    EXPECT_TRUE(inWindow(bob.id, mine));
    // isDeleted is asked as well as the window, since a message could still be shown while already
    // marked as deleted.
    EXPECT_FALSE(state->historyState().isDeleted(bob.id, mine));
  }
  EXPECT_TRUE(seen.empty());
  // One request per case shows that no failure is retried, not even the dropped connection or the
  // 429s with a wait.
  EXPECT_EQ(service.requestsTo("POST", path).size(), cases.size());
}

TEST_F(DeleteTest, WithTheHomeSocketDownNothingIsAskedAndTheAnswerIsOffline) {
  const int64_t mine = say("mine");
  open(bob.id);
  loseSocket();
  // The HTTP side of the double has not been told to fail. The lost socket alone decides the
  // outcome, before a request is made.
  EXPECT_EQ(remove(bob.id, pick(bob.id, {mine})), DeleteOutcome(DeleteOffline{}));
  EXPECT_TRUE(service.requestsTo("POST", personPath() + "/messages/delete").empty());
  EXPECT_TRUE(inWindow(bob.id, mine));
}

// The selection mixes a message of Anna's, a reply from Bob and a staged copy, so one call has to
// handle both what the server knows and what exists only on this device.
TEST_F(DeleteTest, ADeletionLeavesTheWindowTheRowAndTheRepliesAndIsToldOnce) {
  const int64_t first = say("first");
  const int64_t second = say("second", true);
  const int64_t third = say("third");
  const int64_t answer = say("answer", true, third);
  open(bob.id);
  // The chat row is set by hand with the newest message as its last one. Deleting that message
  // forces the row to fall back to an earlier one, here "second", since "third" goes too.
  state->chatsState().setChats({ChatSummary{.info = *state->chatsState().bots().find(bob.id), .lastMessage = pick(bob.id, {answer})[0]}});
  // The negative id marks a copy the server has never seen; it must be counted and told, but not
  // sent.
  const ChatMessage staged = stage(bob.id, -5);

  // The count of 3 is the two messages the server deletes plus the staged one, which leaves
  // locally.
  EXPECT_EQ(remove(bob.id, {pick(bob.id, {third, answer})[0], pick(bob.id, {answer})[0], staged}),
            DeleteOutcome(DeleteDone{3}));
  EXPECT_EQ(windowIds(bob.id), (std::vector<int64_t>{first, second}));
  EXPECT_EQ(state->chatsState().chats()[0].lastMessage->id, second);
  EXPECT_TRUE(state->historyState().isDeleted(bob.id, third));
  ASSERT_EQ(seen.size(), 1u);
  // One signal carries the whole selection, staged id included, instead of one signal per message.
  EXPECT_EQ(seen[0], (DeletedMessages{.chat = bob.id, .ids = {-5, third, answer}}));
  EXPECT_EQ(state->deletes().deletions(), seen[0]);
  // The body lists just the two server ids. The staged -5 is absent, and remove's default forBoth
  // = true becomes "for": "both".
  EXPECT_EQ(service.requestsTo("POST", personPath() + "/messages/delete").back().json(),
            (nlohmann::json{{"ids", {third, answer}}, {"for", "both"}}));
}

TEST_F(DeleteTest, AReplyToADeletedMessageQuotesADeletedMessage) {
  const int64_t asked = say("asked");
  const int64_t answer = say("answer", true, asked);
  open(bob.id);
  // The reply must hold a live reference first, or the comparison after the deletion would not
  // prove that it changed.
  ASSERT_TRUE(pick(bob.id, {answer})[0].reply);
  EXPECT_EQ(remove(bob.id, pick(bob.id, {asked}), false), DeleteOutcome(DeleteDone{1}));
  // The answer itself stays in the window; only its quote is replaced, with a reference that still
  // carries the id of the deleted message.
  EXPECT_EQ(pick(bob.id, {answer})[0].reply, ReplyRef::deletedRef(asked));
  // Passing forBoth = false turns into "for": "me" in the request, and the message leaves Anna's
  // window just the same.
  EXPECT_EQ(service.requestsTo("POST", personPath() + "/messages/delete").back().json()["for"], "me");
}

TEST_F(DeleteTest, OnlyStagedMessagesLeaveWithoutARequest) {
  say("sent");
  open(bob.id);
  const ChatMessage one = stage(bob.id, -1);
  const ChatMessage two = stage(bob.id, -2);
  // With nothing in the selection that the server knows, the outcome is made locally and counts
  // the staged copies.
  EXPECT_EQ(remove(bob.id, {one, two}), DeleteOutcome(DeleteDone{2}));
  EXPECT_TRUE(service.requestsTo("POST", personPath() + "/messages/delete").empty());
  EXPECT_FALSE(inWindow(bob.id, -1));
  EXPECT_FALSE(inWindow(bob.id, -2));
}

TEST_F(DeleteTest, OnScreenADeletedMessageShrinksAwayBeforeItLeavesTheWindow) {
  const int64_t mine = say("mine");
  open(bob.id);
  // The chat now counts as on screen, which changes how a deletion ends: the message is first
  // marked as vanishing. In the other tests nothing is on screen and it leaves the window at once.
  auto off = state->historyState().chatOnScreen(bob.id, [] { return true; });
  EXPECT_EQ(remove(bob.id, pick(bob.id, {mine})), DeleteOutcome(DeleteDone{1}));
  // DeleteDone is already returned while the message is still in the window, so code that runs
  // after a deletion must not take the outcome as proof that the window has shrunk.
  EXPECT_TRUE(inWindow(bob.id, mine));
  EXPECT_TRUE(state->historyState().vanishing().contains({bob.id, mine}));
  // Nothing here reports that the shrinking has finished, so the fallback time is what finally
  // removes the message.
  clock.advance(HistoryState::kVanishFallback);
  EXPECT_FALSE(inWindow(bob.id, mine));
  off();
}

TEST_F(DeleteTest, AServerWithoutTheBatchEndpointTakesOwnMessagesOneByOne) {
  const int64_t first = say("first");
  const int64_t theirs = say("theirs", true);
  const int64_t second = say("second");
  open(bob.id);
  const std::string batch = personPath() + "/messages/delete";
  const std::string one = personPath() + "/messages/";

  // With a message of the other side in the selection nothing can stand in.
  service.failNext("POST", batch, 404, {}, Json{{"error", "Not Found"}});
  // A 404 without a code is taken as a missing endpoint, unlike the 404 with "message_not_found"
  // above, which is an ordinary failure. The selection is then handled as a whole: Anna's own
  // message is not deleted either, as the next two checks show.
  EXPECT_EQ(remove(bob.id, pick(bob.id, {first, theirs})), DeleteOutcome(DeleteUnsupported{}));
  EXPECT_TRUE(service.requestsTo("DELETE", one + std::to_string(first)).empty());
  EXPECT_TRUE(inWindow(bob.id, first));

  // failNext covers a single request, so the missing endpoint has to be set up again for the
  // second attempt.
  service.failNext("POST", batch, 404, {}, Json{{"error", "Not Found"}});
  // The selection is given newest first on purpose, so that the order of the requests can be told
  // apart from the order of the ids.
  EXPECT_EQ(remove(bob.id, pick(bob.id, {second, first})), DeleteOutcome(DeleteDone{2}));
  const auto secondAsked = service.requestsTo("DELETE", one + std::to_string(second));
  const auto firstAsked = service.requestsTo("DELETE", one + std::to_string(first));
  ASSERT_EQ(secondAsked.size(), 1u);
  ASSERT_EQ(firstAsked.size(), 1u);
  // The requests follow the order of the selection: "second" is asked for before "first".
  EXPECT_LT(secondAsked[0].seq, firstAsked[0].seq);
  // The single-message request has the choice of sides in its query, where the batch request has
  // it in the body.
  EXPECT_EQ(secondAsked[0].query, "for=both");
  EXPECT_EQ(windowIds(bob.id), (std::vector<int64_t>{theirs}));
}

TEST_F(DeleteTest, ARecallThatFailsMidwayEndsInItsOutcome) {
  const int64_t first = say("first");
  const int64_t second = say("second");
  open(bob.id);
  service.failNext("POST", personPath() + "/messages/delete", 404, {}, Json{{"error", "Not Found"}});
  // Only the second message's own request is refused; the first one's goes through to the double
  // and is really carried out.
  service.failNext("DELETE", personPath() + "/messages/" + std::to_string(second), 429, {{"Retry-After", "7"}});
  // The outcome is that of the request that failed, with 7 from the header. It does not say that
  // one message was already deleted, so a caller cannot conclude from a failure that nothing
  // changed.
  EXPECT_EQ(remove(bob.id, pick(bob.id, {first, second})), DeleteOutcome(DeleteRateLimited{7}));
  EXPECT_TRUE(inWindow(bob.id, second));
  // The server did take the first one: its live frame tells it, once; the second was never deleted.
  ASSERT_TRUE(clock.runUntil([&] { return !inWindow(bob.id, first); }));
  EXPECT_EQ(toldOf(bob.id, first), 1);
  EXPECT_EQ(toldOf(bob.id, second), 0);
}

// A "message_deleted" frame for a message whose request is out is left to the request: it is applied
// once, and still when the request then fails.
TEST_F(DeleteTest, AFrameDuringTheRequestIsAppliedOnceWhicheverWayTheRequestEnds) {
  const std::string path = personPath() + "/messages/delete";
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the request fails" : "the request succeeds");
    // Both rounds share one fixture, so what the first round was told must not count in the
    // second.
    seen.clear();
    const int64_t mine = say("mine");
    const int64_t other = say("other");
    // The second round finds the chat already opened, so it asks for a reload; pick() needs both
    // new messages in the window.
    open(bob.id, true);
    // A held request stays unanswered until release(), which opens a gap where a frame can arrive.
    // Without a status of its own the rule leaves the double to carry out the deletion, hence
    // DeleteDone{2}.
    Rule rule{.method = "POST", .path = path, .hold = true};
    if (fails) {
      rule.status = 500;
      rule.body = Json{{"error", "Máy chủ hỏng."}};
    }
    service.addRule(rule);
    auto out = begin(state->deletes().deleteMessages(bob.id, pick(bob.id, {mine, other}), true));
    // The frame must come while the request is out. Handed over earlier, it would be applied as an
    // ordinary deletion and the check below would fail.
    ASSERT_TRUE(clock.runUntil([&] { return service.held().size() == 1; }));

    state->deletes()._sawMessageDeleted(bob.id, mine, "");
    EXPECT_TRUE(inWindow(bob.id, mine));
    EXPECT_TRUE(seen.empty());

    service.release();
    ASSERT_TRUE(clock.runUntil([&] { return out->done; }));
    EXPECT_EQ(out->get(), fails ? DeleteOutcome(DeleteFailed{"Máy chủ hỏng."}) : DeleteOutcome(DeleteDone{2}));
    // Gone in both rounds: by the answer when the request succeeds, and by the frame that was kept
    // back when it fails.
    EXPECT_FALSE(inWindow(bob.id, mine));
    EXPECT_EQ(toldOf(bob.id, mine), 1);
    // No frame came for "other", so a failed request leaves it in place.
    EXPECT_EQ(inWindow(bob.id, other), fails);

    // The request is over: a later frame is an ordinary deletion.
    if (fails) {
      state->deletes()._sawMessageDeleted(bob.id, other, "", 0);
      EXPECT_FALSE(inWindow(bob.id, other));
      EXPECT_EQ(toldOf(bob.id, other), 1);
    }
  }
}

TEST_F(DeleteTest, GroupMembersDeleteOnlyTheirOwnMessagesUnlessTheyManageTheGroup) {
  // The chat id of group 7: group chats lie below -kGroupChatBase, and the same 7 appears in the
  // request path at the end.
  constexpr int64_t kGroup = -kGroupChatBase - 7;
  // A pending message gets the id -1 and a sent one 10. The sender can still be Bob, so the staged
  // case shows that being unsent outweighs the sender.
  auto from = [&](int64_t sender, bool pending = false) {
    return ChatMessage{.id = pending ? -1 : 10,
                       .botId = kGroup,
                       .text = "m",
                       .from = MessageSender{.id = sender, .username = "x"},
                       .pending = pending};
  };
  struct Case {
    const char* name;
    std::string role;
    ChatMessage message;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"own message", "member", from(anna.id), true},
      {"another member's message", "member", from(bob.id), false},
      {"a staged message", "member", from(bob.id, true), true},
      {"another's message, as admin", "admin", from(bob.id), true},
      {"another's message, as owner", "owner", from(bob.id), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round stores the group again under the same id, so the role of the case replaces the
    // previous one.
    BotInfo group{.id = kGroup, .isGroup = true};
    group.myRole = c.role;
    state->chatsState().bots().set(group);
    EXPECT_EQ(state->deletes().canDeleteMessage(kGroup, c.message), c.allowed);
    // Anna's own message is always in the selection, so a reason can come only from the case's
    // message: one message that may not be deleted blocks the whole selection.
    EXPECT_EQ(state->deletes().deleteBlockedReason(kGroup, {from(anna.id), c.message}).has_value(), !c.allowed);
  }
  // Sender and ownership would allow this one, but its botId is the group while the question is
  // about Bob's chat.
  EXPECT_FALSE(state->deletes().canDeleteMessage(bob.id, from(anna.id))) << "a message of another chat";

  // The last case left Anna as owner, who may delete Bob's message, so she is made a member again
  // before the refusals below.
  state->chatsState().bots().set(BotInfo{.id = kGroup, .isGroup = true, .myRole = "member"});
  EXPECT_EQ(state->deletes().deleteBlockedReason(kGroup, {from(bob.id)}), std::string(tr("Có tin anh/chị không được xoá.")));
  // The refusal is decided on this device, without asking the server.
  EXPECT_EQ(remove(kGroup, {from(bob.id)}), DeleteOutcome(DeleteNotAllowed{}));
  EXPECT_TRUE(service.requestsTo("POST", "/api/v1/groups/7/messages/delete").empty());
}

// The owner of a group may delete a member's message, and the server takes it.
TEST_F(DeleteTest, AGroupsOwnerDeletesAMembersMessage) {
  // Anna's token creates the group, which makes her its owner; Bob then posts with his own token.
  Answer created = service.call("POST", "/api/v1/groups", Json{{"title", "Nhóm"}, {"members", {bob.id}}},
                                {{"Authorization", "Bearer " + state->api().session().token}});
  ASSERT_EQ(created.status, 200u) << created.body;
  const int64_t group = created.json()["group"]["id"].get<int64_t>();
  const std::string path = state->api().chatPath(group) + "/messages";
  Answer posted = service.call("POST", path, Json{{"text", "của Bob"}}, {{"Authorization", "Bearer " + bob.token}});
  const int64_t bobs = posted.json()["message"]["id"].get<int64_t>();
  open(group);
  // Permission is judged from the role stored locally, so without it the deletion would be refused
  // before a request is made.
  ASSERT_TRUE(state->chatsState().bots().find(group) && state->chatsState().bots().find(group)->managesGroup());

  EXPECT_EQ(remove(group, pick(group, {bobs})), DeleteOutcome(DeleteDone{1}));
  EXPECT_TRUE(windowIds(group).empty());
  // A group request has no "for" field, although remove() passes forBoth = true here as well.
  EXPECT_EQ(service.requestsTo("POST", path + "/delete").back().json(), (nlohmann::json{{"ids", {bobs}}}));
}

// ---- The saved-messages chat ---------------------------------------------------------------------------

class SavedDeleteTest : public DeleteTest {
 protected:
  // The saved chat is addressed by Anna's own account id, both in this path and as the chat id in
  // the tests below.
  int64_t note(const std::string& text) {
    Answer answer = service.call("POST", "/api/v1/chats/" + std::to_string(anna.id) + "/messages", Json{{"text", text}},
                                 {{"Authorization", "Bearer " + state->api().session().token}});
    return answer.json()["message"]["id"].get<int64_t>();
  }
};

TEST_F(SavedDeleteTest, DeletingTheLastNoteShowsThePreviousOneAndLowersTheCount) {
  const int64_t first = note("first");
  const int64_t last = note("last");
  open(anna.id);
  runStep(state->people().loadSaved());
  ASSERT_EQ(state->chatsState().savedInfo()->count, 2);
  ASSERT_EQ(state->chatsState().savedInfo()->lastMessage->id, last);
  // Signing in and loading may already have fetched the summary, so the later check counts from
  // here instead of from zero.
  const size_t loadsBefore = service.requestsTo("GET", "/api/v1/saved").size();
  // Holding the fresh summary back proves that the count and last note checked next were worked
  // out locally: from 2 to 1, and from "last" to "first".
  service.holdNext("GET", "/api/v1/saved");

  EXPECT_EQ(remove(anna.id, pick(anna.id, {last})), DeleteOutcome(DeleteDone{1}));
  // Shown at once, before the fresh summary the deletion asks for.
  EXPECT_EQ(state->chatsState().savedInfo()->count, 1);
  EXPECT_EQ(state->chatsState().savedInfo()->lastMessage->id, first);
  EXPECT_EQ(windowIds(anna.id), (std::vector<int64_t>{first}));
  ASSERT_TRUE(clock.runUntil([&] { return service.requestsTo("GET", "/api/v1/saved").size() == loadsBefore + 1; }));
  service.release();
}

// The server echoes a saved deletion with a frame that may come after the answer; the echo is not a
// second deletion, and after 30 s nothing is awaited any more.
TEST_F(SavedDeleteTest, EchoesOfOwnDeletionsAreSwallowedForThirtySeconds) {
  const int64_t first = note("first");
  const int64_t second = note("second");
  open(anna.id);
  EXPECT_EQ(remove(anna.id, pick(anna.id, {first, second})), DeleteOutcome(DeleteDone{2}));
  // Both ids are told in one signal, which is the baseline for the checks on the echoes.
  ASSERT_EQ(seen.size(), 1u);

  // The server's live echoes of both deletions arrive on the home socket meanwhile.
  clock.runUntil([] { return false; }, Millis(0), Millis(300));
  // The wait above has a condition that never holds, so it runs to its limit and gives the echoes
  // time to arrive; checking at once would prove nothing.
  EXPECT_EQ(seen.size(), 1u) << "the echo is not applied again";

  clock.advance(DeletesState::kSavedDeleteWatch);
  // The message left the window long ago, yet the frame is told again: it is the watch that
  // silences an echo, not the absence of the message.
  state->deletes()._sawMessageDeleted(anna.id, second, "");
  EXPECT_EQ(seen.size(), 2u) << "after the watch a frame is an ordinary deletion";
}

// ---- A chat homed on a further server ------------------------------------------------------------------

class FurtherOriginDeleteTest : public StateTest {
 protected:
  // Both servers are built from the same options apart from their name, so they share one ticket
  // secret.
  static DevService::Options named(const std::string& name) {
    DevService::Options options;
    options.originName = name;
    options.ticketSecret = "delete-secret";
    return options;
  }
  FurtherOriginDeleteTest() : StateTest(nullptr, named("home")), node(named("node")) {}

  // No account or group with this id is created on either server; the rules below supply the
  // answers about it.
  static constexpr int64_t kChat = 4242;
  DevService node;
};

// The further server's own live connection decides, not the home server's.
TEST_F(FurtherOriginDeleteTest, AChatHomedOnAFurtherServerIsDeletedThereOnlyWhileItsSocketIsUp) {
  // The rule has to be in place before boot and sign-in, so that the list of servers names the
  // node when it is asked for.
  service.addRule(Rule{
      .method = "GET", .path = "/api/v1/servers", .times = 0, .body = Json{{"servers", {{{"url", node.origin()}}}}}});
  runStep(state->boot());
  signIn();
  ASSERT_TRUE(clock.runUntil([&] { return !state->origins().servers().empty() && state->health().homeSocketUp(); }, Millis(5000)));
  // The home server says the chat lives on the node: the chat is homed there.
  service.addRule(Rule{.method = "GET",
                       .path = "/api/v1/me",
                       .times = 2,
                       .status = 421,
                       .body = Json{{"error", "moved"}, {"code", "wrong_home"}, {"home", node.origin()}}});
  // The account request is just a vehicle: its result is not looked at, and what matters is that
  // the 421 with "wrong_home" records the node as the chat's home.
  auto moved = begin(state->routedAt<std::optional<Account>>(kChat, [](Api& api) { return AccountApi::me(api); }));
  ASSERT_TRUE(clock.runUntil([&] { return moved->done; }));
  // If the chat were still homed on the home server, whose socket is up, the offline check below
  // would lose its meaning.
  ASSERT_EQ(state->origins().homeOf(kChat), node.origin());

  const std::string path = state->api().chatPath(kChat) + "/messages/delete";
  const ChatMessage mine{.id = 5, .botId = kChat, .text = "mine"};
  // The home socket is up, but the node's connection has not been started, so the deletion ends as
  // offline and neither server is asked.
  EXPECT_EQ(run(state->deletes().deleteMessages(kChat, {mine}, true))->get(), DeleteOutcome(DeleteOffline{}));
  EXPECT_TRUE(node.requestsTo("POST", path).empty());

  // Watching the node brings up its live connection; the wait that follows is needed because it
  // does not come up at once.
  state->origins().watch(node.origin());
  ASSERT_TRUE(clock.runUntil([&] { return state->deletes()._homeLive(kChat); }));
  node.addRule(
      Rule{.method = "POST", .path = path, .status = 200, .body = Json{{"deleted", {5}}, {"gone", Json::array()}}});
  // The same call now succeeds, and its count of 1 matches the single id in the node's "deleted"
  // list.
  EXPECT_EQ(run(state->deletes().deleteMessages(kChat, {mine}, true))->get(), DeleteOutcome(DeleteDone{1}));
  EXPECT_EQ(node.requestsTo("POST", path).size(), 1u);
  EXPECT_TRUE(service.requestsTo("POST", path).empty());
}

}  // namespace
}  // namespace plimo::testing
