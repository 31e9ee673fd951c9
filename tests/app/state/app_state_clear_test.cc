// Clearing histories against the service double: the limit asked for, a clearing done at once or
// accepted to be done later, every failure as an outcome, the local step on windows held apart from
// the head and on the saved chat; and a deleted bot forgotten whole.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/records/delete_outcome.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/deletes/deletes_state.h"
#include "app/state/groups/groups_state.h"
#include "app/state/history/history_state.h"
#include "app/state/people/people_state.h"
#include "app/state/pins/pins_state.h"
#include "tests/app/state/app_state_delete_fixture.h"
#include "tests/app/state/recording_store_recorder.h"

namespace plimo::testing {
namespace {

class ClearTest : public DeleteTest {
 protected:
  std::string clearPath() const { return personPath() + "/clear"; }
  DeleteOutcome clear(int64_t chat, bool forBoth = true) { return run(state->deletes().clearHistory(chat, forBoth))->get(); }
  // The person chat's row, with its newest message as the last one.
  void showRow() {
    const std::vector<ChatMessage>& window = state->chatsState().history().at(bob.id);
    state->chatsState().setChats({ChatSummary{.info = *state->chatsState().bots().find(bob.id), .lastMessage = window.back()}});
  }
};

TEST_F(ClearTest, AClearingDoneAtOnceEmptiesTheChatUpToTheNewestKnownMessage) {
  const int64_t first = say("first");
  const int64_t asked = say("asked", true);
  const int64_t answer = say("answer", true, asked);
  open(bob.id);
  showRow();
  chats_setup::sawReads(*state, bob.id, ReadState{0, 0, 2});
  const ChatMessage staged = stage(bob.id, -3);

  EXPECT_EQ(clear(bob.id), DeleteOutcome(DeleteDone{0}));
  EXPECT_EQ(service.requestsTo("POST", clearPath()).back().json(), (nlohmann::json{{"upto", answer}, {"for", "both"}}));
  // Staged copies never reached the server and stay.
  EXPECT_EQ(windowIds(bob.id), (std::vector<int64_t>{staged.id}));
  EXPECT_TRUE(state->historyState().isDeleted(bob.id, first));
  EXPECT_EQ(state->deletes().clearedUpTo(bob.id), answer);
  EXPECT_EQ(state->chatsState().unreadCounts().at(bob.id), 0);
  EXPECT_TRUE(state->historyState().hasNoOlder(bob.id));
  const ChatSummary& row = state->chatsState().chats()[0];
  EXPECT_EQ(row.lastMessage->id, staged.id);
  EXPECT_EQ(row.clearedAt, instantFromMs(clock.wallMs()));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (DeletedMessages{.chat = bob.id, .ids = {first, asked, answer}, .upTo = answer}));
}

TEST_F(ClearTest, AnEmptyChatIsClearedUpToZero) {
  open(bob.id);
  // With no message known the request still goes out, with 0 as its limit, and forBoth false turns
  // into "me".
  EXPECT_EQ(clear(bob.id, false), DeleteOutcome(DeleteDone{0}));
  EXPECT_EQ(service.requestsTo("POST", clearPath()).back().json(), (nlohmann::json{{"upto", 0}, {"for", "me"}}));
}

// The server may accept a clearing and do it later: the chat shows that it is being cleared until
// the "chat_cleared" frame comes.
TEST_F(ClearTest, APendingClearingWaitsForItsFrame) {
  const int64_t first = say("first");
  const int64_t second = say("second");
  open(bob.id);
  service.failNext("POST", clearPath(), 200, {}, Json{{"pending", true}, {"upto", second}});
  EXPECT_EQ(clear(bob.id), DeleteOutcome(DeleteDone{0}));
  EXPECT_TRUE(state->deletes().clearPending().contains(bob.id));
  EXPECT_EQ(windowIds(bob.id), (std::vector<int64_t>{first, second}));
  EXPECT_TRUE(seen.empty());

  state->deletes()._sawChatCleared(bob.id, second, 0);
  EXPECT_FALSE(state->deletes().clearPending().contains(bob.id));
  EXPECT_TRUE(windowIds(bob.id).empty());
  EXPECT_EQ(seen.size(), 1u);

  // A frame or a pending answer at or below what is cleared changes nothing.
  state->deletes()._sawChatCleared(bob.id, second);
  EXPECT_EQ(seen.size(), 1u);
  service.failNext("POST", clearPath(), 200, {}, Json{{"pending", true}, {"upto", first}});
  EXPECT_EQ(clear(bob.id), DeleteOutcome(DeleteDone{0}));
  EXPECT_FALSE(state->deletes().clearPending().contains(bob.id));
}

// Opening the chat again shows whether the server has done a pending clearing meanwhile.
TEST_F(ClearTest, APendingClearingIsDoneOnOpenOnceTheNewestPageHoldsNothingItCovers) {
  const int64_t first = say("first");
  const int64_t second = say("second");
  open(bob.id);
  service.failNext("POST", clearPath(), 200, {}, Json{{"pending", true}, {"upto", second}});
  EXPECT_EQ(clear(bob.id), DeleteOutcome(DeleteDone{0}));

  open(bob.id, true);
  EXPECT_TRUE(state->deletes().clearPending().contains(bob.id));
  EXPECT_EQ(windowIds(bob.id), (std::vector<int64_t>{first, second}));

  // The server gets round to it.
  service.call("POST", clearPath(), Json{{"upto", second}, {"for", "me"}},
               {{"Authorization", "Bearer " + state->api().session().token}});
  const int64_t later = say("later", true);
  open(bob.id, true);
  EXPECT_FALSE(state->deletes().clearPending().contains(bob.id));
  EXPECT_EQ(state->deletes().clearedUpTo(bob.id), second);
  EXPECT_EQ(windowIds(bob.id), (std::vector<int64_t>{later}));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].upTo, second);
}

TEST_F(ClearTest, AFailedClearingEndsInTheOutcomeOfItsAnswerAndKeepsTheMessages) {
  const int64_t kept = say("kept");
  open(bob.id);
  const std::vector<AnswerCase> cases = {
      {"retry_after in the body", 429, {}, Json{{"retry_after", 12.7}}, DeleteRateLimited{12}},
      {"the Retry-After header", 429, {{"Retry-After", "30"}}, Json::object(), DeleteRateLimited{30}},
      {"neither", 429, {}, Json::object(), DeleteRateLimited{0}},
      {"404 without a code", 404, {}, Json{{"error", "Not Found"}}, DeleteUnsupported{}},
      {"404 with a code",
       404,
       {},
       Json{{"error", "Không thấy."}, {"code", "chat_not_found"}},
       DeleteFailed{"Không thấy."}},
      {"403 not_allowed is the server's text here",
       403,
       {},
       Json{{"error", "Không được."}, {"code", "not_allowed"}},
       DeleteFailed{"Không được."}},
      {"no answer at all", 0, {}, nullptr, DeleteFailed{"Không kết nối được máy chủ."}},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    answerNext(clearPath(), c);
    EXPECT_EQ(clear(bob.id), c.expected);
    EXPECT_EQ(windowIds(bob.id), (std::vector<int64_t>{kept}));
  }
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(state->deletes().clearedUpTo(bob.id), 0);

  loseSocket();
  const size_t asked = service.requestsTo("POST", clearPath()).size();
  EXPECT_EQ(clear(bob.id), DeleteOutcome(DeleteOffline{}));
  EXPECT_EQ(service.requestsTo("POST", clearPath()).size(), asked);
}

TEST_F(ClearTest, ARowShrinkingAwayIsGoneAtOnceAndItsTimerStops) {
  const int64_t mine = say("mine");
  open(bob.id);
  auto off = state->historyState().chatOnScreen(bob.id, [] { return true; });
  state->deletes()._sawMessageDeleted(bob.id, mine, "");
  ASSERT_TRUE(state->historyState().vanishing().contains({bob.id, mine}));
  const size_t timers = clock.pendingTimers();

  state->deletes()._clearChatLocal(bob.id, mine);
  EXPECT_TRUE(state->historyState().vanishing().empty());
  EXPECT_TRUE(windowIds(bob.id).empty());
  EXPECT_EQ(clock.pendingTimers(), timers - 1);
  off();
}

// A window opened around an old message stops short of the head; the live messages that came
// meanwhile are held apart. Clearing below them leaves a window that runs to the head and holds them.
TEST_F(ClearTest, ClearingAWindowHeldApartFromTheHeadBringsInTheLiveMessages) {
  std::vector<int64_t> ids;
  for (int i = 0; i < 130; ++i) ids.push_back(say("m" + std::to_string(i), i % 2 == 1));
  ASSERT_TRUE(run(state->historyState().openAround(bob.id, ids[5]))->get());
  ASSERT_TRUE(state->historyState().isDetached(bob.id));
  const std::vector<int64_t> before = windowIds(bob.id);
  const int64_t upTo = before.back();
  ChatMessage live = state->chatsState().history().at(bob.id).back();
  live.id = ids.back() + 1;
  state->historyState().keepOut(bob.id, live);
  live.id = ids.back() + 2;
  state->historyState().keepOut(bob.id, live);
  const ChatMessage staged = stage(bob.id, -9);

  state->deletes()._sawChatCleared(bob.id, upTo);
  EXPECT_FALSE(state->historyState().isDetached(bob.id));
  EXPECT_EQ(windowIds(bob.id), (std::vector<int64_t>{ids.back() + 1, ids.back() + 2, staged.id}));
  EXPECT_TRUE(state->historyState().hasNoOlder(bob.id));
  EXPECT_EQ(seen.back().ids.size(), before.size());
}

TEST_F(ClearTest, ClearingTheSavedChatLeavesOnlyItsStagedNotesAndAnEmptySummary) {
  for (const char* text : {"one", "two"}) {
    service.call("POST", "/api/v1/chats/" + std::to_string(anna.id) + "/messages", Json{{"text", text}},
                 {{"Authorization", "Bearer " + state->api().session().token}});
  }
  open(anna.id);
  runStep(state->people().loadSaved());
  ASSERT_EQ(state->chatsState().savedInfo()->count, 2);
  service.holdNext("GET", "/api/v1/saved");
  const ChatMessage staged = stage(anna.id, -4);

  EXPECT_EQ(clear(anna.id), DeleteOutcome(DeleteDone{0}));
  EXPECT_EQ(windowIds(anna.id), (std::vector<int64_t>{staged.id}));
  EXPECT_EQ(state->chatsState().savedInfo()->count, 0);
  EXPECT_EQ(state->chatsState().savedInfo()->bytes, 0);
  EXPECT_FALSE(state->chatsState().savedInfo()->lastMessage);
  ASSERT_TRUE(clock.runUntil([&] { return service.held().size() == 1; })) << "a fresh summary is asked for";
  service.release();
}

// ---- Chats that go away ------------------------------------------------------------------------------

TEST_F(ClearTest, ClearingEmptiesThePinBarAndDropsAPinBarAnswerAlreadyOnItsWay) {
  const int64_t pinned = say("pinned", true);
  open(bob.id);
  runStep(state->pins().pinMessage(bob.id, pinned))->get();
  ASSERT_TRUE(state->pins().pinBars().at(bob.id).isPinned(pinned));
  // The pin bar as the server gave it before the clearing, answered again once released.
  const Answer before = service.call("GET", personPath() + "/pinbar", nullptr,
                                     {{"Authorization", "Bearer " + state->api().session().token}});
  ASSERT_EQ(before.status, 200u);
  // The answer still lists the pin and is held back, so it can arrive after the clearing as a late
  // one would.
  service.addRule(Rule{.method = "GET", .path = personPath() + "/pinbar", .hold = true, .status = 200u,
                       .body = before.json()});
  auto loading = beginStep(state->pins().loadPinBar(bob.id));
  // The request must be out before the clearing starts; otherwise it would not be an answer
  // already on its way.
  ASSERT_TRUE(clock.runUntil([&] { return !service.held().empty(); }));

  EXPECT_EQ(clear(bob.id), DeleteOutcome(DeleteDone{0}));
  // The chat's entry stays in the map with an empty bar; at() would throw if the clearing had
  // erased it.
  EXPECT_TRUE(state->pins().pinBars().at(bob.id).pins.empty());
  EXPECT_EQ(state->pins().pinBars().at(bob.id).total, 0);
  service.release();
  ASSERT_TRUE(clock.runUntil([&] { return loading->done; }));
  EXPECT_FALSE(state->pins().pinBars().at(bob.id).isPinned(pinned)) << "the answer asked for before the clearing was taken";
}

TEST_F(ClearTest, ADeletedBotIsForgottenWhole) {
  RecordingStoreRecorder& recorder = watchStore(*state);
  signIn();
  DevService::Account helper = service.createBot("helperbot", "quiet");
  state->chatsState().bots().set(BotInfo{.id = helper.id, .username = "helperbot"});
  open(helper.id);
  state->chatsState().setChats({ChatSummary{.info = *state->chatsState().bots().find(helper.id)},
                   ChatSummary{.info = BotInfo{.id = bob.id, .username = "bob"}}});
  chats_setup::sawReads(*state, helper.id, ReadState{0, 0, 3});
  chats_setup::sawReads(*state, bob.id, ReadState{0, 0, 1});
  std::vector<int64_t> unreadShown;
  sigc::connection unreadSeen = state->chatsState().unreadShown().connect([&](int64_t total) { unreadShown.push_back(total); });

  state->deletes().botDeleted(helper.id);
  EXPECT_EQ(recorder.dropped, (std::vector<int64_t>{helper.id}));
  ASSERT_EQ(state->chatsState().chats().size(), 1u);
  EXPECT_EQ(state->chatsState().chats()[0].info.id, bob.id);
  EXPECT_FALSE(state->chatsState().history().contains(helper.id));
  EXPECT_FALSE(state->chatsState().bots().containsKey(helper.id));
  EXPECT_EQ(state->chatsState().totalUnread(), 1);
  EXPECT_EQ(unreadShown, (std::vector<int64_t>{1}));
  EXPECT_TRUE(state->chatsState().removedAt(helper.id));
  ASSERT_TRUE(state->groups().chatGone());
  EXPECT_EQ(*state->groups().chatGone(), (ChatGone{helper.id, false, "", true}));
  unreadSeen.disconnect();
}

// ---- The device store and the end of a session ----------------------------------------------------------

// Records what reaches the device store's queue for deleted and cleared messages.
class DeletionRecorder : public RecordingStoreRecorder {
 public:
  // Keeps the origin next to the id, since a test has to tell apart deletions reported by
  // different servers.
  void deleteMessage(int64_t chat, const std::string& home, int64_t id) override {
    deleted.push_back({chat, home, id});
  }
  void wipeChat(int64_t chat, bool) override { wiped.push_back(chat); }
  // No entry means that the chat is not in the store. An entry with an empty home still counts as
  // stored.
  std::optional<std::string> storeHome(int64_t chat) const override {
    auto found = homes.find(chat);
    if (found == homes.end()) return std::nullopt;
    return found->second;
  }

  std::map<int64_t, std::string> homes;

  // The defaulted equality lets a whole list of deletions be compared in one expectation.
  struct Deleted {
    int64_t chat;
    std::string home;
    int64_t id;
    friend bool operator==(const Deleted&, const Deleted&) = default;
  };
  std::vector<Deleted> deleted;
  std::vector<int64_t> wiped;
};

TEST_F(ClearTest, DeletionsReachTheStoreWithTheOriginThatReportedThemAndClearingsWipeTheChat) {
  auto owned = std::make_unique<DeletionRecorder>();
  DeletionRecorder& recorder = *owned;
  chats_setup::bindStore(*state, std::make_unique<NoDeviceStore>(), std::move(owned));
  signIn();
  ASSERT_TRUE(clock.runUntil([&] { return state->health().homeSocketUp(); }));
  state->chatsState().bots().set(BotInfo::fromPerson(Json{{"id", bob.id}, {"username", "bob"}, {"name", "Bob"}}));
  const int64_t first = say("first");
  const int64_t second = say("second");
  const int64_t third = say("third");
  open(bob.id);

  // Not in the store: this device's own deletion has nothing to tell it.
  EXPECT_EQ(remove(bob.id, pick(bob.id, {first})), DeleteOutcome(DeleteDone{1}));
  EXPECT_TRUE(recorder.deleted.empty());
  recorder.homes[bob.id] = "";
  EXPECT_EQ(remove(bob.id, pick(bob.id, {second})), DeleteOutcome(DeleteDone{1}));
  state->deletes()._sawMessageDeleted(bob.id, third, "https://node.example");
  EXPECT_EQ(recorder.deleted,
            (std::vector<DeletionRecorder::Deleted>{{bob.id, "", second}, {bob.id, "https://node.example", third}}));
  EXPECT_EQ(clear(bob.id), DeleteOutcome(DeleteDone{0}));
  EXPECT_EQ(recorder.wiped, (std::vector<int64_t>{bob.id}));
}

// Every mark of deletions and clearings belongs to the account: a sign-out forgets them, and a request
// that was out answers that the connection was lost.
TEST_F(ClearTest, ASignOutEndsTheDeletionsAndClearingsOfTheAccount) {
  const int64_t first = say("first");
  const int64_t second = say("second");
  open(bob.id);
  state->deletes()._clearChatLocal(bob.id, first);
  service.failNext("POST", clearPath(), 200, {}, Json{{"pending", true}, {"upto", second}});
  EXPECT_EQ(clear(bob.id), DeleteOutcome(DeleteDone{0}));
  ASSERT_TRUE(state->deletes().clearPending().contains(bob.id));
  service.holdNext("POST", personPath() + "/messages/delete");
  auto out = begin(state->deletes().deleteMessages(bob.id, pick(bob.id, {second}), true));
  ASSERT_TRUE(clock.runUntil([&] { return service.held().size() == 1; }));

  runStep(state->signOut())->get();
  ASSERT_TRUE(clock.runUntil([&] { return out->done; }));
  EXPECT_EQ(out->get(), DeleteOutcome(DeleteFailed{"Không kết nối được máy chủ."}));
  EXPECT_TRUE(state->deletes().clearPending().empty());
  EXPECT_EQ(state->deletes().clearedUpTo(bob.id), 0);
  service.release();
}

// The deletions tell their own listeners of every change and the core's of each change of the chats:
// a clearing the server does later changes no chat until it is done.
TEST_F(ClearTest, EveryChangeIsToldToTheDeletionsListenersAndAChangeOfTheChatsToTheCores) {
  const int64_t first = say("first");
  const int64_t second = say("second");
  open(bob.id);
  int deletionsTold = 0;
  int coreTold = 0;
  sigc::connection deletions = state->deletes().changes().signalChanged().connect([&] { ++deletionsTold; });
  sigc::connection core = state->coreChanges().signalChanged().connect([&] { ++coreTold; });

  service.failNext("POST", clearPath(), 200, {}, Json{{"pending", true}, {"upto", second}});
  EXPECT_EQ(clear(bob.id), DeleteOutcome(DeleteDone{0}));
  EXPECT_EQ(deletionsTold, 1);
  EXPECT_EQ(coreTold, 0);

  struct Step {
    const char* name;
    std::function<void()> take;
  };
  const std::vector<Step> steps = {
      {"the clearing's frame", [&] { state->deletes()._sawChatCleared(bob.id, first, 0); }},
      {"a deletion", [&] { EXPECT_EQ(remove(bob.id, pick(bob.id, {second})), DeleteOutcome(DeleteDone{1})); }},
      {"a sign-out", [&] { runStep(state->signOut())->get(); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const int deletionsBefore = deletionsTold;
    const int coreBefore = coreTold;
    step.take();
    EXPECT_GT(deletionsTold, deletionsBefore);
    EXPECT_GT(coreTold, coreBefore);
  }
  deletions.disconnect();
  core.disconnect();
}

}  // namespace
}  // namespace plimo::testing
