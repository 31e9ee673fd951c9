// Pin bars, plans and collapsed plan cards, against the service double: which pin bar answer wins
// against a "pins" frame, a newer load or a missing bar; plans kept against older revisions; the
// "plan" frame; hiding the plan; the plan collapse file's 200 keys and its load racing a change.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/api_exception.h"
#include "app/async/deferred.h"
#include "app/kit/atomic_file.h"
#include "app/kit/json_read.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/groups/groups_state.h"
#include "app/state/history/history_state.h"
#include "app/state/pins/pins_state.h"
#include "tests/app/state/app_state_fixture.h"

namespace plimo::testing {
namespace {

// A plan; `open` gives it one item still being worked on, else one that is done.
Json planJson(const std::string& id, int64_t revision, bool open = true) {
  // Both variants keep the same plan, group and item 10, so sending a later revision with `open`
  // false reads as that item being finished.
  return Json{{"v", 1},
              {"plan_id", id},
              {"revision", revision},
              {"groups", Json::array({Json{{"id", 1}, {"title", "Việc"}}})},
              {"items", Json::array({Json{{"id", 10}, {"group", 1}, {"title", "Tìm"}, {"status", open ? "doing" : "done"}}})}};
}

// The total always equals the number of pins listed. The object serves as the "pins" part of a bar
// and, once type and bot_id are added, as a whole "pins" frame.
Json pinsJson(std::vector<int64_t> messages) {
  Json pins = Json::array();
  for (int64_t id : messages) pins.push_back(Json{{"message_id", id}, {"pinned_at", 1.0}, {"preview", "m"}});
  return Json{{"total", messages.size()}, {"etag", "e"}, {"pins", pins}};
}

// By default the plan is JSON null, which tells the client that the chat has no plan, and
// hidden_at is 0, which means that the plan is shown.
Json barJson(std::vector<int64_t> messages, Json plan = nullptr, double hiddenAt = 0) {
  return Json{{"pins", pinsJson(std::move(messages))}, {"plan", std::move(plan)}, {"hidden_at", hiddenAt}};
}

// Keeps the order of the bar, so the comparisons check the order of the pins too.
std::vector<int64_t> pinnedIds(const PinSnapshot& bar) {
  std::vector<int64_t> ids;
  for (const PinEntry& pin : bar.pins) ids.push_back(pin.messageId);
  return ids;
}

class AppStatePinsTest : public StateTest {
 protected:
  void SetUp() override {
    DevService::Account account = service.createAccount("bob", "Bob");
    bob = account.id;
    // Bob writes first, so that the double knows the chat.
    service.call("POST", "/api/v1/people/" + std::to_string(anna.id) + "/messages", Json{{"text", "chào"}},
                 {{"Authorization", "Bearer " + account.token}});
    signIn();
    // Bob is stored as a person, which goes with the /people/ path that the pin bar requests are
    // expected to use.
    state->chatsState().bots().set(BotInfo::fromPerson(Json{{"id", bob}, {"username", "bob"}, {"name", "Bob"}}));
    barPath = "/api/v1/people/" + std::to_string(bob) + "/pinbar";
  }

  // The next pin bar request is held, then answered with `bar`.
  int64_t holdBar(Json bar) {
    // Leaves the load in flight: the body is fixed now, but the app sees it only at releaseAll().
    // What a test does in between happens after the request and before its answer.
    Rule rule;
    rule.method = "GET";
    rule.path = barPath;
    rule.hold = true;
    rule.status = 200;
    rule.body = std::move(bar);
    service.addRule(rule);
    auto load = beginStep(state->pins().loadPinBar(bob));
    std::vector<HeldRequest> held;
    // Waits until the double really holds the request. Without this the test could act before the
    // load was even sent, and there would be no late answer to judge.
    EXPECT_TRUE(clock.runUntil([&] {
      held = service.held();
      return !held.empty();
    }));
    loads.push_back(load);
    return held.empty() ? 0 : held.back().id;
  }
  void answerBar(Json bar) {
    Rule rule;
    rule.method = "GET";
    rule.path = barPath;
    rule.status = 200;
    rule.body = std::move(bar);
    service.addRule(rule);
    // Runs a whole load to its end. Called after holdBar(), it is the newer load that overtakes
    // the held one.
    runStep(state->pins().loadPinBar(bob))->get();
  }
  void releaseAll() {
    service.release();
    // Waits for each load to be done without asking for its result, so a load that was dropped or
    // failed does not throw here.
    for (auto& load : loads) EXPECT_TRUE(clock.runUntil([&] { return load->done; }));
  }
  // Empty in two cases: nothing is known about the chat's plan, or the chat is known to have none.
  // Tests that care about the difference look at plans().contains().
  std::optional<ChatPlan> planOf(int64_t chat) {
    auto found = state->pins().plans().find(chat);
    return found == state->pins().plans().end() ? std::nullopt : found->second;
  }

  int64_t bob = 0;
  std::string barPath;
  std::vector<std::shared_ptr<Outcome<bool>>> loads;
};

// ---- Late answers ----------------------------------------------------------------------------------

TEST_F(AppStatePinsTest, APinBarAnswerAfterAPinsFrameKeepsTheFramesPins) {
  // The answer with pin 1 is fixed before the frame with 7 and 8 arrives, so it is older news
  // about the pins even though it comes last.
  holdBar(barJson({1}, planJson("ab12cd34", 2)));
  Json frame = pinsJson({7, 8});
  frame["type"] = "pins";
  frame["bot_id"] = bob;
  state->pins().onPinsEvent(frame);
  releaseAll();

  ASSERT_TRUE(state->pins().pinBars().contains(bob));
  EXPECT_EQ(pinnedIds(state->pins().pinBars().at(bob)), (std::vector<int64_t>{7, 8}));
  // No plan was known: the late answer still brings its plan.
  ASSERT_TRUE(planOf(bob));
  EXPECT_EQ(planOf(bob)->revision, 2);
}

TEST_F(AppStatePinsTest, OnlyTheNewestLoadSetsThePins) {
  // The held answer is late in two ways: its pin 1 must not replace pin 2, and its missing plan
  // must not clear the plan of revision 5 that the newer load brought.
  holdBar(barJson({1}));
  answerBar(barJson({2}, planJson("ab12cd34", 5)));
  releaseAll();
  EXPECT_EQ(pinnedIds(state->pins().pinBars().at(bob)), (std::vector<int64_t>{2}));
  EXPECT_EQ(planOf(bob)->revision, 5);
}

TEST_F(AppStatePinsTest, AMissingPinBarHidesThePinsAndKeepsALateAnswersPlanOut) {
  holdBar(barJson({1}, planJson("ab12cd34", 1)));
  // A 404 is an answer and not a failure: the load ends without an error, the pins are hidden, and
  // an empty plan entry records that there is none. That entry keeps the held answer's plan out.
  service.failNext("GET", barPath, 404);
  runStep(state->pins().loadPinBar(bob))->get();
  releaseAll();

  EXPECT_TRUE(state->pins().pinsHidden(bob));
  EXPECT_FALSE(state->pins().pinBars().contains(bob));
  ASSERT_TRUE(state->pins().plans().contains(bob)) << "known to have no plan";
  EXPECT_FALSE(planOf(bob));

  // The hiding lasts only until a bar is served again.
  answerBar(barJson({3}));
  EXPECT_FALSE(state->pins().pinsHidden(bob));
  EXPECT_EQ(pinnedIds(state->pins().pinBars().at(bob)), (std::vector<int64_t>{3}));
}

TEST_F(AppStatePinsTest, AFailedLoadIsMarkedUntilALoadSucceeds) {
  answerBar(barJson({4}));
  // A 500, unlike the 404 above, says nothing about the pins. The load is marked as failed, and
  // the bar with pin 4 stays on screen.
  service.failNext("GET", barPath, 500);
  runStep(state->pins().loadPinBar(bob))->get();
  EXPECT_TRUE(state->pins().pinBarFailed().contains(bob));
  EXPECT_EQ(pinnedIds(state->pins().pinBars().at(bob)), (std::vector<int64_t>{4})) << "the last bar stays";
  answerBar(barJson({4}));
  EXPECT_FALSE(state->pins().pinBarFailed().contains(bob));
}

TEST_F(AppStatePinsTest, ForgettingTheChatDropsTheAnswerInFlight) {
  // In the first test a late plan was accepted because none was known. After forgetting, none is
  // known either, so the answer must be turned away for having started before the removal and not
  // by looking at the plans.
  holdBar(barJson({1}, planJson("ab12cd34", 1)));
  // The removal of a chat forgets everything of it.
  state->groups().onGroupRemoved(Json{{"type", "group_removed"}, {"bot_id", bob}});
  releaseAll();
  EXPECT_FALSE(state->pins().pinBars().contains(bob));
  EXPECT_FALSE(state->pins().plans().contains(bob)) << "not even the plan: the chat was forgotten meanwhile";
}

TEST_F(AppStatePinsTest, OpeningAChatLoadsItsPinBarUnlessOneIsHeld) {
  auto barLoads = [&] { return service.requestsTo("GET", barPath).size(); };
  runStep(state->historyState().openChat(bob))->get();
  // Opening the chat starts the bar's load but does not wait for it, hence the wait for the bar
  // itself.
  ASSERT_TRUE(clock.runUntil([&] { return state->pins().pinBars().contains(bob); }));
  EXPECT_EQ(barLoads(), 1u);

  // Shown from memory: the bar held is enough.
  runStep(state->historyState().openChat(bob))->get();
  // Runs whatever is queued, so that an unneeded second load would have been counted.
  clock.drain();
  EXPECT_EQ(barLoads(), 1u);

  // From the server: the bar is loaded again with the page.
  runStep(state->historyState().openChat(bob, true))->get();
  ASSERT_TRUE(clock.runUntil([&] { return barLoads() == 2u; }));
}

TEST_F(AppStatePinsTest, AJumpToAMessageThatIsGoneReadsThePinsAgain) {
  // The bar still shows a pin of a message deleted since.
  answerBar(barJson({424242}));
  service.failNext("GET", "/api/v1/people/" + std::to_string(bob) + "/messages", 404);
  // A missing message is reported as false and not as an exception, and the bar is read again in
  // the background.
  EXPECT_FALSE(run(state->historyState().openAround(bob, 424242))->get());
  EXPECT_TRUE(clock.runUntil([&] { return state->pins().pinBars().at(bob).pins.empty(); }));
}

TEST_F(AppStatePinsTest, SignOutForgetsThePinsAndDropsTheAnswerInFlight) {
  answerBar(barJson({1}, planJson("ab12cd34", 1)));
  // The held plan has a higher revision than the one known, so the revision rule alone would let
  // it in after the sign-out. It has to be dropped because its session is over.
  holdBar(barJson({2}, planJson("ab12cd34", 2)));
  runStep(state->signOut())->get();
  releaseAll();
  EXPECT_TRUE(state->pins().pinBars().empty());
  EXPECT_TRUE(state->pins().plans().empty());
}

// ---- Plans -------------------------------------------------------------------------------------------

TEST_F(AppStatePinsTest, AnOlderRevisionOfTheSamePlanNeverReplacesANewerOne) {
  struct Case {
    Json answered;
    int64_t revisionAfter;
    std::string idAfter;
  };
  const std::vector<Case> cases = {
      {planJson("ab12cd34", 2), 3, "ab12cd34"},  // older revision: kept
      {planJson("ab12cd34", 4), 4, "ab12cd34"},  // newer revision: taken
      {planJson("zz99zz99", 1), 1, "zz99zz99"},  // another plan: taken whatever its revision
  };
  for (const Case& c : cases) {
    // Offers revision 3 as the starting point. In the last case the plan still stands at 4 from
    // the case before, so this frame is ignored, and zz99zz99 then replaces revision 4 with its
    // own revision 1.
    state->pins().onPlanEvent(Json{{"type", "plan"}, {"bot_id", bob}, {"plan", planJson("ab12cd34", 3)}});
    answerBar(barJson({}, c.answered));
    ASSERT_TRUE(planOf(bob));
    EXPECT_EQ(planOf(bob)->revision, c.revisionAfter);
    EXPECT_EQ(planOf(bob)->planId, c.idAfter);
    // The same rule holds for frames.
    state->pins().onPlanEvent(Json{{"type", "plan"}, {"bot_id", bob}, {"plan", planJson(c.idAfter, c.revisionAfter - 1)}});
    EXPECT_EQ(planOf(bob)->revision, c.revisionAfter);
  }
}

TEST_F(AppStatePinsTest, APlanFrameThatEndsTheLastOpenWorkNotesWhen) {
  state->pins().onPlanEvent(Json{{"type", "plan"}, {"bot_id", bob}, {"plan", planJson("ab12cd34", 1)}, {"hidden_at", 12.5}});
  EXPECT_EQ(state->pins().planHiddenAt().at(bob), 12.5);
  // The plan is hidden but its item is still being worked on, so nothing has been emptied yet.
  EXPECT_EQ(state->pins().planEmptiedAt(bob), std::nullopt);

  // Moves the clock on, so that the noted time can only be the arrival of the second frame.
  clock.advance(Millis(3000));
  const int64_t arrival = clock.wallMs();
  // The same item is now done, which ends the last open work. The frame has no hidden_at, and that
  // resets the 12.5 to 0 instead of keeping it.
  state->pins().onPlanEvent(Json{{"type", "plan"}, {"bot_id", bob}, {"plan", planJson("ab12cd34", 2, false)}});
  EXPECT_EQ(state->pins().planEmptiedAt(bob), arrival);
  EXPECT_EQ(state->pins().planHiddenAt().at(bob), 0) << "no hidden_at: shown";

  // Frames without a chat are ignored.
  state->pins().onPlanEvent(Json{{"type", "plan"}, {"bot_id", "x"}, {"plan", planJson("ab12cd34", 9)}});
  EXPECT_EQ(planOf(bob)->revision, 2);
}

TEST_F(AppStatePinsTest, PlanShownNeedsARowAndNoHiding) {
  // Plan times are in seconds and the clock gives milliseconds, so a wall time of 5500 ms is 5.5
  // here.
  const double now = state->pins().planNow();
  EXPECT_DOUBLE_EQ(now, static_cast<double>(clock.wallMs()) / 1000.0);
  EXPECT_FALSE(state->pins().planShown(bob, now)) << "no plan";
  // Only an unfiled job that failed a minute ago: the plan still needs its row.
  Json failed = planJson("ab12cd34", 1, false);
  failed["unfiled"] = Json::array({Json{{"title", "Sao lưu"},
                                        {"job", Json{{"id", "u1"}, {"state", "failed"}, {"started_at", now - 120}, {"ended_at", now - 60}}}}});
  state->pins().onPlanEvent(Json{{"type", "plan"}, {"bot_id", bob}, {"plan", failed}});
  EXPECT_TRUE(state->pins().planShown(bob, now));
  EXPECT_FALSE(state->pins().planShown(bob, now + 86'400)) << "a day later the failure is old";
  // Hidden 30 seconds ago, after the failure 60 seconds ago, so the user has already seen it. With
  // now - 90 the hiding is older than the failure and the plan shows again. Both frames repeat
  // revision 1: the hidden time is taken even when the plan is no newer.
  state->pins().onPlanEvent(Json{{"type", "plan"}, {"bot_id", bob}, {"plan", failed}, {"hidden_at", now - 30}});
  EXPECT_FALSE(state->pins().planShown(bob, now)) << "hidden after the failure";
  state->pins().onPlanEvent(Json{{"type", "plan"}, {"bot_id", bob}, {"plan", failed}, {"hidden_at", now - 90}});
  EXPECT_TRUE(state->pins().planShown(bob, now)) << "the failure came after the hiding";
  // Dropping that plan ends the row: the emptying is noted like the end of open work.
  state->pins().onPlanEvent(Json{{"type", "plan"}, {"bot_id", bob}, {"plan", nullptr}});
  EXPECT_EQ(state->pins().planEmptiedAt(bob), clock.wallMs());
}

TEST_F(AppStatePinsTest, TheBotsPlanComesWithThePinBarAndKeepsItsHiddenTime) {
  int64_t key = 0;
  const nlohmann::json chats = service.control("GET", "/_control/chats?account=" + std::to_string(anna.id));
  for (const auto& row : chats["chats"]) {
    // The control interface has its own chat ids. The row whose seen_as is Bob's id is the chat as
    // Anna sees it, and its id is the key for the calls below.
    if (row["seen_as"] == bob) key = row["id"].get<int64_t>();
  }
  ASSERT_NE(key, 0);
  service.control("PUT", "/_control/chats/" + std::to_string(key) + "/plan", {{"plan", planJson("ab12cd34", 3)}});
  runStep(state->pins().loadPinBar(bob))->get();
  ASSERT_TRUE(planOf(bob));
  EXPECT_EQ(planOf(bob)->revision, 3);
  EXPECT_EQ(state->pins().planHiddenAt().at(bob), 0);

  // The hide reaches the server first; the load that follows overwrites the local value with the
  // one in the answer, so the check is on what the server kept.
  runStep(state->pins().hidePlan(bob))->get();
  runStep(state->pins().loadPinBar(bob))->get();
  EXPECT_GT(state->pins().planHiddenAt().at(bob), 0) << "the server's hidden time";
}

TEST_F(AppStatePinsTest, HidingThePlanIsKeptUntilItIsShownAgain) {
  // Without a plan there is no plan id to send, so the call ends quietly and no request goes out.
  runStep(state->pins().hidePlan(bob))->get();
  EXPECT_TRUE(service.requestsTo("PUT", "/api/v1/people/" + std::to_string(bob) + "/plan/hidden").empty())
      << "nothing to hide without a plan";

  state->pins().onPlanEvent(Json{{"type", "plan"}, {"bot_id", bob}, {"plan", planJson("ab12cd34", 1)}});
  runStep(state->pins().hidePlan(bob))->get();
  std::vector<LoggedRequest> hides =
      service.requestsTo("PUT", "/api/v1/people/" + std::to_string(bob) + "/plan/hidden");
  ASSERT_EQ(hides.size(), 1u);
  EXPECT_EQ(hides[0].json(), (nlohmann::json{{"plan_id", "ab12cd34"}}));
  // The hidden time is set locally from the virtual clock, in seconds, with no reload needed to
  // see it.
  EXPECT_DOUBLE_EQ(state->pins().planHiddenAt().at(bob), static_cast<double>(clock.wallMs()) / 1000.0);

  runStep(state->pins().showPlan(bob))->get();
  EXPECT_EQ(state->pins().planHiddenAt().at(bob), 0);
}

// ---- Pin writes ------------------------------------------------------------------------------------

TEST_F(AppStatePinsTest, PinWritesReadTheBarBack) {
  // The only chat Anna has is the one Bob opened in SetUp(), so the first row and its first
  // message are his greeting.
  const nlohmann::json chats = service.control("GET", "/_control/chats?account=" + std::to_string(anna.id));
  const int64_t key = chats["chats"][0]["id"].get<int64_t>();
  const nlohmann::json messages = service.control("GET", "/_control/chats/" + std::to_string(key) + "/messages");
  const int64_t message = messages["messages"][0]["id"].get<int64_t>();

  // After the write the bar is fetched from the server, so the pin seen here is the one that was
  // stored. The last argument comes back as the pin's remember mark.
  runStep(state->pins().pinMessage(bob, message, true))->get();
  ASSERT_TRUE(state->pins().pinBars().contains(bob));
  EXPECT_EQ(pinnedIds(state->pins().pinBars().at(bob)), (std::vector<int64_t>{message}));
  EXPECT_TRUE(state->pins().pinBars().at(bob).pins[0].remember);
  PinPage page = run(state->pins().pinPage(bob, 0, true))->get();
  EXPECT_EQ(page.total, 1);

  // Returns how many pins were removed, and the bar is read back once more.
  EXPECT_EQ(run(state->pins().unpinAll(bob))->get(), 1);
  EXPECT_TRUE(state->pins().pinBars().at(bob).pins.empty());
}

TEST_F(AppStatePinsTest, ARefusedPinReachesTheCallerWithoutAReload) {
  service.failNext("PUT", "/api/v1/people/" + std::to_string(bob) + "/pins/5", 403, {},
                   Json{{"detail", "Không được ghim."}});
  auto out = runStep(state->pins().pinMessage(bob, 5, true));
  EXPECT_THROW(out->get(), ApiException);
  // A refused write changed nothing on the server, so there is no reason to fetch the bar. SetUp()
  // loads none either, which is why the log can be checked for being empty.
  EXPECT_TRUE(service.requestsTo("GET", barPath).empty());
}

// ---- Collapsed plan cards --------------------------------------------------------------------------

class PlanCollapseTest : public AppStatePinsTest {
 protected:
  void SetUp() override {
    // The folder is made before the state is used, so it exists for the first save and for the
    // files a test writes itself.
    std::filesystem::create_directories(environment->folders().config);
    AppStatePinsTest::SetUp();
  }
  std::filesystem::path file() const { return environment->folders().config / "plan-collapsed.json"; }
  Json stored() {
    // Reads at most 1 MiB. A missing file gives JSON null, so callers check the type before going
    // into it.
    std::optional<std::string> text = kit::readFile(file(), 1 << 20);
    return text ? Json::parse(*text) : Json();
  }
};

TEST_F(PlanCollapseTest, TwoHundredAndOneCardsKeepTheTwoHundredLatest) {
  runStep(state->pins().planCollapseReady())->get();
  // 201 cards, p0 to p200, the even ones collapsed. One is over the limit, so p0 is dropped and
  // then reads as unknown rather than false, while p1 keeps its false.
  for (int i = 0; i < 201; ++i) state->pins().setPlanCollapsed(bob, "p" + std::to_string(i), i % 2 == 0);
  runStep(state->pins().planCollapseWritten())->get();

  EXPECT_EQ(state->pins().planCollapsed(bob, "p0"), std::nullopt);
  EXPECT_EQ(state->pins().planCollapsed(bob, "p1"), false);
  EXPECT_EQ(state->pins().planCollapsed(bob, "p200"), true);
  Json file = stored();
  ASSERT_TRUE(file["order"].is_array());
  EXPECT_EQ(file["order"].size(), 200u);
  // The order runs from oldest to latest, and its front is the next card to go. The chat id is
  // part of the key, so equal plan ids in two chats do not clash.
  EXPECT_EQ(file["order"].front(), "plan.collapsed." + std::to_string(bob) + ".p1");
  EXPECT_FALSE(file["collapsed"].contains("plan.collapsed." + std::to_string(bob) + ".p0"));
  EXPECT_EQ(file["collapsed"].size(), 200u);

  // Setting a kept card again makes it the latest; the next start reads every card back.
  state->pins().setPlanCollapsed(bob, "p1", true);
  runStep(state->pins().planCollapseWritten())->get();
  restart();
  runStep(state->pins().planCollapseReady())->get();
  EXPECT_EQ(state->pins().planCollapsed(bob, "p1"), true);
  EXPECT_EQ(state->pins().planCollapsed(bob, "p2"), true);
  state->pins().setPlanCollapsed(bob, "new", false);
  runStep(state->pins().planCollapseWritten())->get();
  EXPECT_EQ(state->pins().planCollapsed(bob, "p2"), std::nullopt) << "the oldest goes first";
  EXPECT_EQ(stored()["order"].back(), "plan.collapsed." + std::to_string(bob) + ".new");
}

TEST_F(PlanCollapseTest, AnUnreadableFileLeavesNothingCollapsed) {
  // Four kinds of damage: no JSON at all, an array instead of an object, arrays or text where an
  // object or true/false belongs, and a number among the keys.
  for (const char* text : {"not json", "[]", R"({"collapsed": [], "order": []})",
                           R"({"collapsed": {"k": "yes"}, "order": ["k", 4]})"}) {
    ASSERT_TRUE(kit::writeFileAtomic(file(), text, 0600).ok());
    // The file is read when a state starts, so each text needs a restart. Waiting for
    // planCollapseReady() without an exception shows that a bad file does not stop the start.
    restart();
    runStep(state->pins().planCollapseReady())->get();
    EXPECT_EQ(state->pins().planCollapsed(bob, "p"), std::nullopt) << text;
  }
}

// The plan collapse store, its read held until the test answers it.
class HeldCollapseStore final : public PlanCollapseStore {
 public:
  // Stays pending until the test resolves readAnswer, which keeps the state in its loading phase
  // for as long as needed. Writes end at once, and each text is kept so that saves can be counted.
  async::Task<std::optional<std::string>> read() override { return readAnswer.wait(); }
  async::Task<void> write(std::string text) override {
    written.push_back(std::move(text));
    co_return;
  }
  async::Deferred<std::optional<std::string>> readAnswer;
  std::vector<std::string> written;
};

TEST_F(AppStatePinsTest, ACardSetWhileTheFileLoadsKeepsItsValueAndTheRestIsKept) {
  auto held = std::make_unique<HeldCollapseStore>();
  // The plain pointer is taken before ownership moves into the services. It stays valid only while
  // the new AppState lives.
  HeldCollapseStore* store = held.get();
  AppState::Services services;
  services.planCollapse = std::move(held);
  state = std::make_unique<AppState>(*environment, std::move(services));

  state->pins().setPlanCollapsed(bob, "mine", false);
  clock.drain();
  EXPECT_TRUE(store->written.empty()) << "no save before the stored cards are read";

  const std::string mine = "plan.collapsed." + std::to_string(bob) + ".mine";
  const std::string older = "plan.collapsed." + std::to_string(bob) + ".older";
  // The file disagrees about "mine": it says true, while the user has just set false. The later
  // choice has to win, and "older", which only the file knows, has to be merged in and not
  // overwritten.
  Json file{{"collapsed", {{mine, true}, {older, true}}}, {"order", {older, mine}}};
  store->readAnswer.resolve(kit::dumpJson(file));
  runStep(state->pins().planCollapseWritten())->get();

  EXPECT_EQ(state->pins().planCollapsed(bob, "mine"), false);
  EXPECT_EQ(state->pins().planCollapsed(bob, "older"), true);
  // The change waited for the read, so one save carries both the merged cards and the new value.
  ASSERT_EQ(store->written.size(), 1u);
  Json saved = Json::parse(store->written[0]);
  EXPECT_EQ(saved["collapsed"][mine], false);
  EXPECT_EQ(saved["collapsed"][older], true);
  // Two plain strings in braces make a JSON array here, not a key and its value. "mine" comes last
  // because it was set after everything in the file.
  EXPECT_EQ(saved["order"], (Json{older, mine}));
}

}  // namespace
}  // namespace plimo::testing
