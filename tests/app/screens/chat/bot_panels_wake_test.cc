// The pins panel and the plan panel of one chat over a real state signed in to the service double:
// the changes of other areas and of other chats (a second bot's typing marks, work, plan and pins)
// do not wake them; a change of their own chat's plan, pins or work does, and shows.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "app/screens/chat/bot/job_detail.h"
#include "app/screens/chat/bot/pin_bar.h"
#include "app/screens/chat/bot/pins_panel.h"
#include "app/screens/chat/bot/plan_card.h"
#include "app/screens/chat/bot/plan_panel.h"
#include "app/screens/chat/bot_info_screen.h"
#include "app/screens/chat/seen_by_sheet.h"
#include "app/state/events/live_events.h"
#include "app/state/people/people_state.h"
#include "app/state/pins/pins_state.h"
#include "app/state/storage/storage_state.h"
#include "tests/app/screens/chat/view_page_fixture.h"
#include "tests/app/screens/unrelated_changes.h"
#include "tests/support/gtk/widget_probe.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;
using chat::BotInfoScreen;
using chat::JobDetailLive;
using chat::JobFacts;
using chat::PanelForm;
using chat::PinBar;
using chat::PinsPanel;
using chat::PlanCard;
using chat::PlanPanel;
using chat::SeenBySheet;

// A plan of one group with one running item. Its plan_id is the same for every caller, so for one
// chat a higher revision stands for a newer state of the same plan, while the title makes the
// change visible.
Json planOf(const std::string& title, int64_t revision) {
  return Json{{"v", 1},
              {"plan_id", "ab12cd34"},
              {"revision", revision},
              {"groups", Json::array({Json{{"id", 1}, {"title", "Nhóm 1"}}})},
              {"items", Json::array({Json{{"id", 1}, {"group", 1}, {"title", title}, {"status", "running"}}})},
              {"unfiled", Json::array()}};
}

// One event carries a typing mark, a status line and a job with the id j1, so sending it touches
// both the typing and the work of that chat. The state joins name and status, as in "Ana · đang
// đọc 19".
Json botTyping(int64_t chat, const std::string& status) {
  return Json{{"type", "typing"},
              {"kind", "bot"},
              {"bot_id", chat},
              {"action", "typing"},
              {"from_name", "Ana"},
              {"status", status},
              {"jobs", Json::array({Json{{"title", "Tìm giá"}, {"id", "j1"}}})}};
}

// Holds the two panels on an open chat page and compares their counters before and after events:
// wakes() for being told of a change, builds() for drawing. Events go straight into the state's
// event handler, so no test here waits for a socket to bring them.
class BotPanelsWakeTest : public ViewPageTest {
 protected:
  void SetUp() override {
    HistoryTest::SetUp();
    // A second bot, whose events stand for the changes of another chat.
    other = service.createBot("other", "quiet").id;
    openPage(900, 800);
    // Sent before the panels are made, so they start out with revision 1 and a later revision 2 is
    // a real change.
    state->events().onEvent(Json{{"type", "plan"}, {"bot_id", bot}, {"plan", planOf("Việc đầu", 1)}});
    plan = std::make_unique<PlanPanel>(*state, bot, PanelForm::side, PlanPanel::Hooks{},
                                       [this] { return state->pins().planNow(); });
    pins = std::make_unique<PinsPanel>(*state, bot, PanelForm::side, PinsPanel::Hooks{});
    page->pack_start(*plan, Gtk::PACK_EXPAND_WIDGET);
    page->pack_start(*pins, Gtk::PACK_EXPAND_WIDGET);
    page->show_all();
    // Answers still under way could wake a panel later, so the counters are worth reading only
    // when no request is running.
    ASSERT_TRUE(settle([&] { return state->api().runningRequests() == 0; }, 2000ms));
    // The condition never holds, so the result is ignored; the call is there for the time it gives
    // the main loop to deliver what is still queued.
    settle([] { return false; }, 0ms, 50ms);
  }
  void TearDown() override {
    // The panels belong to the unique pointers, not to the page, so they are taken out of it
    // before they are freed, and both happen before the base class takes down the page and the
    // state. GoogleTest runs this even after a fatal failure in SetUp, when a pointer may still be
    // null.
    for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{plan.get(), pins.get()}) {
      if (w) page->remove(*w);
    }
    plan.reset();
    pins.reset();
    ViewPageTest::TearDown();
  }

  int64_t other = 0;
  std::unique_ptr<PlanPanel> plan;
  std::unique_ptr<PinsPanel> pins;
};

TEST_F(BotPanelsWakeTest, OtherChatsAndOtherAreasWakeNeither) {
  int64_t everyChange = 0;
  const int64_t builds = plan->builds();
  // Counts every change the state reports. Without it, panels that stay asleep could also mean
  // that the events never arrived.
  sigc::connection counting = state->signalChanged().connect([&] { ++everyChange; });
  const int64_t planWakes = plan->wakes();
  const int64_t pinsWakes = pins->wakes();

  // The number makes each status differ from the last, so all twenty events are changes.
  for (int i = 0; i < 20; ++i) state->events().onEvent(botTyping(other, "đang đọc " + std::to_string(i)));
  state->events().onEvent(Json{{"type", "plan"}, {"bot_id", other}, {"plan", planOf("Việc khác", 1)}});
  state->events().onEvent(Json{{"type", "pins"}, {"bot_id", other}, {"total", 0}, {"pins", Json::array()}});
  pump();

  // Twenty typing events, one plan and one pins event make 22; the state may report more often
  // than that.
  EXPECT_GE(everyChange, 22) << "the whole state was told of every change";
  EXPECT_EQ(plan->wakes(), planWakes) << "another bot's typing marks, work, plan and pins";
  EXPECT_EQ(plan->builds(), builds);
  EXPECT_EQ(pins->wakes(), pinsWakes) << "another bot's typing marks, work, plan and pins";
  // The last of the twenty, with i = 19, shows that the other bot's work was really taken in.
  EXPECT_EQ(state->pins().workStatus(other), "Ana · đang đọc 19");
  // The handler writes to a local variable through a reference, so it must be off before the test
  // returns, as the state lives longer.
  counting.disconnect();
}

TEST_F(BotPanelsWakeTest, TheirOwnChatsChangesWakeThemAndShow) {
  const int64_t planWakes = plan->wakes();
  const int64_t pinsWakes = pins->wakes();
  const int64_t builds = plan->builds();

  state->events().onEvent(Json{{"type", "plan"}, {"bot_id", bot}, {"plan", planOf("Việc mới", 2)}});
  pump();
  EXPECT_GT(plan->wakes(), planWakes);
  // The pins panel is woken by the plan as well, though the event carries no pins.
  EXPECT_GT(pins->wakes(), pinsWakes);
  EXPECT_GT(plan->builds(), builds) << "the new plan is drawn";

  // Read afresh, because the plan event above has already raised the counter and would make the
  // next check pass by itself.
  const int64_t before = plan->wakes();
  state->events().onEvent(botTyping(bot, "đang tìm"));
  pump();
  EXPECT_GT(plan->wakes(), before) << "the chat's own bot work";
}

// The pin bar, a plan card, a job's live detail, the bot's info page and a group's seen-by sheet over the
// same state: a storage load wakes none of them, nor do another bot's typing marks, work, plan and pins
// (but for the job's detail, which follows the work of every bot); each one's own area still reaches it.
TEST_F(BotPanelsWakeTest, TheBotViewsWakeOnlyForTheAreasTheyShow) {
  constexpr int64_t kGroup = -1000000000042;
  ChatMessage message{.id = 5, .botId = bot, .fromBot = true, .text = "Kế hoạch đây"};
  // The same id that planOf() gives its plans, which ties this card to the plan set in SetUp.
  message.card = PlanCardRef{.planId = "ab12cd34"};
  auto* fallback = Gtk::make_managed<Gtk::Label>("Kế hoạch đây");
  // Looks the job up anew at each call, so the detail sees the present work of the chat; it
  // answers nothing while no job j1 is running.
  auto live = [this]() -> std::optional<WorkJob> {
    for (const WorkJob& w : state->pins().workJobs(bot)) {
      if (w.id == "j1") return w;
    }
    return std::nullopt;
  };
  auto bar = std::make_unique<PinBar>(*state, bot, PinBar::Hooks{});
  auto card = std::make_unique<PlanCard>(*state, bot, message, [] {}, *fallback,
                                         [this] { return state->pins().planNow(); });
  auto job = std::make_unique<JobDetailLive>(*state, JobFacts{.id = "j1", .title = "Tìm giá"}, live,
                                             std::function<void()>{}, [] {});
  auto info = std::make_unique<BotInfoScreen>(*state, bot, [] {});
  auto seen = std::make_unique<SeenBySheet>(*state, clock, kGroup, 11, SeenBySheet::Hooks{});
  // The views are locals owned by their unique pointers, so they are gone when the test body ends,
  // before TearDown takes down the page and the state.
  for (Gtk::Widget* view : std::initializer_list<Gtk::Widget*>{bar.get(), card.get(), job.get(), info.get(), seen.get()}) {
    page->pack_start(*view, Gtk::PACK_SHRINK);
    view->show_all();
  }
  // The new views may have asked for data of their own; those answers must be in before wakes are
  // counted.
  ASSERT_TRUE(settle([&] { return state->api().runningRequests() == 0; }, 2000ms));
  // Functions instead of numbers, so that a counter can be read both before and after each change.
  const std::function<int64_t()> barWakes = [&] { return bar->wakes(); };
  const std::function<int64_t()> cardWakes = [&] { return card->wakes(); };
  const std::function<int64_t()> jobWakes = [&] { return job->wakes(); };
  const std::function<int64_t()> infoWakes = [&] { return info->wakes(); };
  const std::function<int64_t()> seenWakes = [&] { return seen->wakes(); };

  expectNoWakes(*state, {{"a storage load", [&] { runStep(state->storage().loadStorage())->get(); }}},
                {barWakes, cardWakes, jobWakes, infoWakes, seenWakes}, [&] { pump(); });
  const std::vector<UnrelatedChange> otherChats{
      {"another bot's typing marks and work",
       [&] {
         for (int i = 0; i < 10; ++i) state->events().onEvent(botTyping(other, "đang đọc " + std::to_string(i)));
       }},
      {"another bot's plan",
       [&] { state->events().onEvent(Json{{"type", "plan"}, {"bot_id", other}, {"plan", planOf("Việc khác", 1)}}); }},
      {"another bot's pins",
       [&] { state->events().onEvent(Json{{"type", "pins"}, {"bot_id", other}, {"total", 0}, {"pins", Json::array()}}); }},
  };
  // The same views as above without the job's detail, which may wake for another bot's work.
  expectNoWakes(*state, otherChats, {barWakes, cardWakes, infoWakes, seenWakes}, [&] { pump(); });

  // A change and the counters that must rise because of it; `what` only names the case in a
  // failure message.
  struct Reach {
    std::string what;
    std::function<void()> change;
    std::vector<std::function<int64_t()>> woken;
  };
  // The cases run in this order over one state, each on top of the last. The plan comes as
  // revision 2 because SetUp has already sent revision 1.
  const std::vector<Reach> reaches{
      {"the chat's pins",
       [&] { state->events().onEvent(Json{{"type", "pins"}, {"bot_id", bot}, {"total", 0}, {"pins", Json::array()}}); },
       {barWakes}},
      {"the chat's plan",
       [&] { state->events().onEvent(Json{{"type", "plan"}, {"bot_id", bot}, {"plan", planOf("Việc mới", 2)}}); },
       {barWakes, cardWakes}},
      {"the bot's work", [&] { state->events().onEvent(botTyping(bot, "đang tìm")); }, {barWakes, jobWakes}},
      {"a block list naming the bot loaded",
       [&] {
         // Answers the next request for the block list once, with this chat's bot on it; the load
         // that follows uses it up.
         service.addRule(Rule{.method = "GET", .path = "/api/v1/blocks", .times = 1,
                              .body = Json{{"blocks", Json::array({Json{{"id", bot}, {"name", "Bot"}, {"is_bot", true}}})}}});
         runStep(state->people().loadBlocks())->get();
         // Makes sure the list was taken in, so that a missing wake points to the views and not to
         // the load.
         EXPECT_TRUE(state->people().isBlocked(bot));
       },
       {infoWakes, seenWakes}},
  };
  for (const Reach& reach : reaches) {
    std::vector<int64_t> before;
    // Read right before each change, so wakes from an earlier case do not count for this one.
    for (const auto& wakes : reach.woken) before.push_back(wakes());
    reach.change();
    pump();
    // One change may wake a view more than once, so the counter only has to rise.
    for (size_t i = 0; i < reach.woken.size(); ++i) EXPECT_GT(reach.woken[i](), before[i]) << reach.what << ", view " << i;
  }
}

}  // namespace
}  // namespace plimo::testing
