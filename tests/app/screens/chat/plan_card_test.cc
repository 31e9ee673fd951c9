// The plan card of a bot message: which lines it lists and what its rest line counts, and the card
// over a real state that draws once per plan object and minute and gives way to the message's text
// when the chat's plan is another one.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "app/localisation/localisation.h"
#include "app/screens/chat/bot/plan_card.h"
#include "app/state/events/live_events.h"
#include "tests/app/screens/avatar/dark_theme.h"
#include "tests/app/state/app_state_history_fixture.h"
#include "tests/support/gtk/widget_probe.h"

namespace plimo::testing {
namespace {

// A fixed current time, so the ages and the 24-hour window in these tests come out the same on any
// day.
constexpr double kNow = 1'800'000'000;

// Builds the plan through the parser rather than by hand. Each tuple is item id, group id, status
// and end time; an end time of 0 leaves the field out. Groups 1 to 3 are there in each plan, with
// or without items. The parse result is dereferenced unchecked, so the tuples must form a plan the
// parser accepts.
ChatPlan planOf(const std::vector<std::tuple<int64_t, int64_t, std::string, double>>& items, const std::string& id = "ab12cd34") {
  Json groups = Json::array(), list = Json::array();
  for (int64_t g = 1; g <= 3; ++g) groups.push_back(Json{{"id", g}, {"title", "Nhóm " + std::to_string(g)}});
  for (const auto& [itemId, group, status, endedAt] : items) {
    Json j{{"id", itemId}, {"group", group}, {"title", "Việc " + std::to_string(itemId)}, {"status", status}};
    if (endedAt > 0) j["ended_at"] = endedAt;
    list.push_back(j);
  }
  return *ChatPlan::tryParse(Json{{"v", 1}, {"plan_id", id}, {"groups", groups}, {"items", list}});
}

TEST(PlanCardFacts, LinesAndTheRestLine) {
  setCurrentLanguage("vi");
  {
    std::vector<std::tuple<int64_t, int64_t, std::string, double>> items{{1, 1, "doing", 0}, {2, 2, "doing", 0}};
    // The group is 1 + k % 3, so the seven waiting items fall in groups 1, 2, 3, 1, 2, 3, 1. Work
    // under way keeps them off the lines: two lines are listed and all seven go to the rest line.
    for (int64_t k = 0; k < 7; ++k) items.emplace_back(10 + k, 1 + k % 3, "pending", 0);
    const chat::PlanCardFacts f = chat::planCardFacts(planOf(items), kNow);
    EXPECT_EQ(f.lines.size(), 2u);
    EXPECT_EQ(f.rest, "7 chờ ở 3 nhóm");
    EXPECT_EQ(f.label, "KẾ HOẠCH · 2 đang làm · 7 chờ");
  }
  {
    std::vector<std::tuple<int64_t, int64_t, std::string, double>> items;
    // With nothing under way the waiting items fill the lines, four at most here. k = 0 to 3 are
    // in group 1 and get listed; k = 4 and 5 are in group 2 and remain.
    for (int64_t k = 0; k < 6; ++k) items.emplace_back(10 + k, k < 4 ? 1 : 2, "pending", 0);
    const chat::PlanCardFacts f = chat::planCardFacts(planOf(items), kNow);
    EXPECT_EQ(f.lines.size(), 4u);
    EXPECT_EQ(f.rest, "2 chờ ở 1 nhóm") << "the groups of the last two waiting lines only";
  }
  {
    std::vector<std::tuple<int64_t, int64_t, std::string, double>> items;
    // Six under way against four lines leaves two for the rest line.
    for (int64_t k = 0; k < 6; ++k) items.emplace_back(10 + k, 1, "doing", 0);
    EXPECT_EQ(chat::planCardFacts(planOf(items), kNow).rest, "+2 đang làm");
  }
  {
    const chat::PlanCardFacts f =
        chat::planCardFacts(planOf({{1, 1, "done", kNow - 60}, {2, 1, "done", kNow - 60}, {3, 2, "done", kNow - 60}}), kNow);
    EXPECT_EQ(f.label, "KẾ HOẠCH · không còn việc đang mở");
    EXPECT_TRUE(f.lines.empty());
    EXPECT_EQ(f.rest, "3 xong trong 24 giờ");
  }
}

class PlanCardTest : public HistoryTest {
 protected:
  // GTK is started once for the suite, before a test builds its first widget.
  static void SetUpTestSuite() { initGtk(); }
  void SetUp() override {
    HistoryTest::SetUp();
    setCurrentLanguage("vi");
  }
  // Sends the plan in as a live event, the way the state receives one, and pumps so that listeners
  // have run before the test looks at the card.
  void setPlan(const std::string& id, int64_t revision) {
    state->events().onEvent(Json{{"type", "plan"},
                        {"bot_id", bot},
                        {"plan", Json{{"v", 1},
                                      {"plan_id", id},
                                      {"revision", revision},
                                      {"groups", Json::array({Json{{"id", 1}, {"title", "Giao diện"}}})},
                                      {"items", Json::array({Json{{"id", 1}, {"group", 1}, {"title", "Vẽ"}, {"status", "doing"}}})}}}});
    pump();
  }
  DarkTheme theme;
};

TEST_F(PlanCardTest, DrawsOncePerPlanAndGivesWayToTheTextForAnotherPlan) {
  setPlan("ab12cd34", 1);
  ChatMessage message{.id = 5, .botId = bot, .fromBot = true, .text = "Kế hoạch đây"};
  message.card = PlanCardRef{.planId = "ab12cd34"};
  Gtk::Window window;
  auto* text = Gtk::make_managed<Gtk::Label>("Kế hoạch đây");
  int opened = 0;
  // The card keeps the use of the text label, hiding it while a plan is drawn. Its clock is
  // constant here, so a passing minute can't cause a second draw.
  auto card = std::make_unique<chat::PlanCard>(*state, bot, message, [&] { ++opened; }, *text,
                                               [] { return kNow; });
  window.add(*card);
  window.show_all();
  pump();
  ASSERT_NE(findByKey(*card, "plan-card"), nullptr);
  EXPECT_FALSE(text->get_visible());
  EXPECT_EQ(card->draws(), 1);
  // Neither call changes the plan, so a second draw could only come from the notification itself.
  state->notifyListeners();
  state->notifyListeners();
  EXPECT_EQ(card->draws(), 1) << "the same plan object in the same minute";
  saveScreenshot(window, "plan-card");
  dynamic_cast<Gtk::Button*>(findByKey(*card, "plan-card-open"))->clicked();
  EXPECT_EQ(opened, 1);
  // The message still refers to ab12cd34, so the card must take down what it drew and show the
  // label again.
  setPlan("ef56gh78", 2);
  EXPECT_EQ(findByKey(*card, "plan-card"), nullptr) << "another plan: the message's text";
  EXPECT_TRUE(text->get_visible());
  window.remove();
}

// Whatever the card drew goes with it: the card's own box is freed when the message row drops the card.
TEST_F(PlanCardTest, TheDrawnCardIsFreedWithItsHolder) {
  setPlan("ab12cd34", 1);
  ChatMessage message{.id = 5, .botId = bot, .fromBot = true, .text = "Kế hoạch đây"};
  message.card = PlanCardRef{.planId = "ab12cd34"};
  Gtk::Window window;
  // Declared before the card and so destroyed after it, because the card works on this label by
  // reference.
  Gtk::Label text("Kế hoạch đây");
  auto card = std::make_unique<chat::PlanCard>(*state, bot, message, [] {}, text, [] { return kNow; });
  window.add(*card);
  window.show_all();
  pump();
  Gtk::Widget* drawn = findByKey(*card, "plan-card");
  ASSERT_NE(drawn, nullptr);
  bool deleted = false;
  noteDeleted(*drawn, deleted);
  // The window lets go of the card before the card is deleted, so what follows tests the card's
  // own clean-up and not the window's.
  window.remove();
  card.reset();
  pump();
  EXPECT_TRUE(deleted) << "the drawn card outlives its holder";
  // The callback writes to a local flag. If the widget is still alive it has to come off, or it
  // would write to a dead stack slot when the widget goes later.
  if (!deleted) drawn->remove_destroy_notify_callback(&deleted);
}

}  // namespace
}  // namespace plimo::testing
