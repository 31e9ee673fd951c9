// The pins panel and the plan panel of one chat over a real state signed in to the service double:
// the changes of other areas and of other chats (a second bot's typing marks, work, plan and pins)
// do not wake them; a change of their own chat's plan, pins or work does, and shows.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "app/screens/chat/bot/pins_panel.h"
#include "app/screens/chat/bot/plan_panel.h"
#include "app/state/events/live_events.h"
#include "app/state/pins/pins_state.h"
#include "tests/app/screens/chat/view_page_fixture.h"
#include "tests/support/gtk/widget_probe.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;
using chat::PanelForm;
using chat::PinsPanel;
using chat::PlanPanel;

Json planOf(const std::string& title, int64_t revision) {
  return Json{{"v", 1},
              {"plan_id", "ab12cd34"},
              {"revision", revision},
              {"groups", Json::array({Json{{"id", 1}, {"title", "Nhóm 1"}}})},
              {"items", Json::array({Json{{"id", 1}, {"group", 1}, {"title", title}, {"status", "running"}}})},
              {"unfiled", Json::array()}};
}

Json botTyping(int64_t chat, const std::string& status) {
  return Json{{"type", "typing"},
              {"kind", "bot"},
              {"bot_id", chat},
              {"action", "typing"},
              {"from_name", "Ana"},
              {"status", status},
              {"jobs", Json::array({Json{{"title", "Tìm giá"}, {"id", "j1"}}})}};
}

class BotPanelsWakeTest : public ViewPageTest {
 protected:
  void SetUp() override {
    HistoryTest::SetUp();
    other = service.createBot("other", "quiet").id;
    openPage(900, 800);
    state->events().onEvent(Json{{"type", "plan"}, {"bot_id", bot}, {"plan", planOf("Việc đầu", 1)}});
    plan = std::make_unique<PlanPanel>(*state, bot, PanelForm::side, PlanPanel::Hooks{},
                                       [this] { return state->pins().planNow(); });
    pins = std::make_unique<PinsPanel>(*state, bot, PanelForm::side, PinsPanel::Hooks{});
    page->pack_start(*plan, Gtk::PACK_EXPAND_WIDGET);
    page->pack_start(*pins, Gtk::PACK_EXPAND_WIDGET);
    page->show_all();
    ASSERT_TRUE(settle([&] { return state->api().runningRequests() == 0; }, 2000ms));
    settle([] { return false; }, 0ms, 50ms);
  }
  void TearDown() override {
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
  sigc::connection counting = state->signalChanged().connect([&] { ++everyChange; });
  const int64_t planWakes = plan->wakes();
  const int64_t pinsWakes = pins->wakes();

  for (int i = 0; i < 20; ++i) state->events().onEvent(botTyping(other, "đang đọc " + std::to_string(i)));
  state->events().onEvent(Json{{"type", "plan"}, {"bot_id", other}, {"plan", planOf("Việc khác", 1)}});
  state->events().onEvent(Json{{"type", "pins"}, {"bot_id", other}, {"total", 0}, {"pins", Json::array()}});
  pump();

  EXPECT_GE(everyChange, 22) << "the whole state was told of every change";
  EXPECT_EQ(plan->wakes(), planWakes) << "another bot's typing marks, work, plan and pins";
  EXPECT_EQ(plan->builds(), builds);
  EXPECT_EQ(pins->wakes(), pinsWakes) << "another bot's typing marks, work, plan and pins";
  EXPECT_EQ(state->pins().workStatus(other), "Ana · đang đọc 19");
  counting.disconnect();
}

TEST_F(BotPanelsWakeTest, TheirOwnChatsChangesWakeThemAndShow) {
  const int64_t planWakes = plan->wakes();
  const int64_t pinsWakes = pins->wakes();
  const int64_t builds = plan->builds();

  state->events().onEvent(Json{{"type", "plan"}, {"bot_id", bot}, {"plan", planOf("Việc mới", 2)}});
  pump();
  EXPECT_GT(plan->wakes(), planWakes);
  EXPECT_GT(pins->wakes(), pinsWakes);
  EXPECT_GT(plan->builds(), builds) << "the new plan is drawn";

  const int64_t before = plan->wakes();
  state->events().onEvent(botTyping(bot, "đang tìm"));
  pump();
  EXPECT_GT(plan->wakes(), before) << "the chat's own bot work";
}

}  // namespace
}  // namespace plimo::testing
