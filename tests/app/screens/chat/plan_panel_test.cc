// The plan panel in a real window over a real state signed in to the service double: what it shows
// for each load state, the collapse rules of each form, the done section fifty at a time, which tile
// shows its action row, the actions' messages reaching the double, and the options menu. Pictures go
// to <build>/shots.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "app/localisation/localisation.h"
#include "app/records/plan_rules.h"
#include "app/screens/chat/bot/job_detail.h"
#include "app/screens/chat/bot/plan_item_tile.h"
#include "app/screens/chat/bot/plan_panel.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "tests/app/screens/avatar/dark_theme.h"
#include "tests/app/screens/chat/view_page_fixture.h"
#include "tests/support/gtk/spoken.h"
#include "tests/support/gtk/widget_probe.h"
#include "toolkit/navigator.h"
#include "toolkit/page_route.h"
#include "app/state/events/live_events.h"
#include "app/state/pins/pins_state.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;
using chat::PanelForm;
using chat::PlanPanel;

// Times of 0 and an empty note are left out of the JSON instead of being sent as zero or empty, so
// a done item can have an end and no start.
Json item(int64_t id, int64_t group, const std::string& status, double startedAt = 0, double endedAt = 0,
          const std::string& note = "") {
  Json j{{"id", id}, {"group", group}, {"title", "Việc " + std::to_string(id)}, {"status", status}};
  if (startedAt > 0) j["started_at"] = startedAt;
  if (endedAt > 0) j["ended_at"] = endedAt;
  if (!note.empty()) j["note"] = note;
  return j;
}

// Each plan has the same id and the same three groups, even when a group gets no items. A test
// that sends a second plan passes a higher revision with it.
Json plan(Json items, Json unfiled = Json::array(), int64_t revision = 1) {
  Json groups = Json::array();
  for (int64_t g = 1; g <= 3; ++g) groups.push_back(Json{{"id", g}, {"title", "Nhóm " + std::to_string(g)}});
  Json p{{"v", 1}, {"plan_id", "ab12cd34"}, {"revision", revision}, {"groups", groups}, {"items", items}, {"unfiled", unfiled}};
  return p;
}

// Holds one panel at a time inside the chat page, with the service double and the test clock of
// the base fixtures behind it. A test normally sends a plan, opens a form, and then finds widgets
// by key.
class PlanPanelTest : public ViewPageTest {
 protected:
  void SetUp() override {
    // Goes to HistoryTest directly and then opens the page itself, at the size these tests are
    // laid out for.
    HistoryTest::SetUp();
    openPage(460, 900);
  }
  void TearDown() override {
    // The panel's hooks and clock capture this fixture and its state, so the panel leaves the page
    // and is freed before the base fixtures take those down.
    if (panel) page->remove(*panel);
    panel.reset();
    ViewPageTest::TearDown();
  }

  // hiddenAt is the time the user hid the plan; the default 0 stands for a plan that isn't hidden.
  void setPlan(const Json& p, double hiddenAt = 0) {
    state->events().onEvent(Json{{"type", "plan"}, {"bot_id", bot}, {"plan", p}, {"hidden_at", hiddenAt}});
    pump();
  }
  void open(PanelForm form) {
    // The old panel is taken out of the page before the assignment below deletes it. Opening again
    // therefore starts with new widgets, while marks stored in the pins state carry over.
    if (panel) page->remove(*panel);
    panel = std::make_unique<PlanPanel>(*state, bot, form,
                                        PlanPanel::Hooks{.onClose = [this] { ++closed; },
                                                         .onAsk = [this](const std::string& t) { asked.push_back(t); }},
                                        [this] { return state->pins().planNow(); });
    page->pack_start(*panel, Gtk::PACK_EXPAND_WIDGET);
    panel->show_all();
    // The condition is never true, so settle runs to its limit and the new panel gets laid out
    // before a test measures or clicks.
    settle([] { return false; }, 0ms, 50ms);
  }
  Gtk::Widget* key(const std::string& k) { return findByKey(*panel, k); }
  // Scrolls the panel's list so that the widget stands in view, as a person would before a click.
  Gtk::Widget& reveal(const std::string& k) {
    Gtk::Widget* w = key(k);
    EXPECT_NE(w, nullptr) << k;
    auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(findWidget(*panel, [](Gtk::Widget& c) {
      return dynamic_cast<Gtk::ScrolledWindow*>(&c) != nullptr;
    }));
    int x = 0, y = 0;
    auto* viewport = scroller == nullptr ? nullptr : dynamic_cast<Gtk::Bin*>(scroller->get_child());
    // The position is taken relative to the scrolled content, so it doesn't depend on where the
    // list stands now. The widget ends up 40 pixels below the top edge: y = 500 scrolls to 460,
    // while y = 25 is held at 0. A widget outside the list has no such position and is returned
    // without scrolling.
    if (viewport != nullptr && w->translate_coordinates(*viewport->get_child(), 0, 0, x, y)) {
      scroller->get_vadjustment()->set_value(std::max(0, y - 40));
      settle([] { return false; }, 0ms, 50ms);
    }
    return *w;
  }
  // Moves the pointer onto `to` and waits, with the clock standing, until the tile `tile` has seen it
  // come in (`inside`) or go: the motion passes through the display server, which a loaded machine
  // may hand on only after the clock has moved.
  void pointerOnto(const std::string& to, const std::string& tile, bool inside) {
    pointAt(*key(to));
    auto* seen = dynamic_cast<chat::PlanItemTile*>(key(tile));
    ASSERT_NE(seen, nullptr) << tile;
    ASSERT_TRUE(settle([&] { return seen->pointerInside() == inside; }))
        << tile << (inside ? " never saw the pointer come in" : " never saw the pointer leave");
  }
  void hover(const std::string& tile) { pointerOnto(tile, tile, true); }
  bool shows(const std::string& k) {
    Gtk::Widget* w = key(k);
    // Mapped is the test, not merely present, so a row that was built but sits in a collapsed
    // section counts as not shown. A row scrolled out of view still counts as shown.
    return w != nullptr && w->get_mapped();
  }
  std::string text(const std::string& k) {
    auto* label = dynamic_cast<Gtk::Label*>(key(k));
    // A missing widget, or one that isn't a label, gives a marker text, so a comparison fails with
    // something readable instead of crashing.
    return label == nullptr ? "<none>" : std::string(label->get_text());
  }
  size_t count(const std::string& prefix) {
    size_t n = 0;
    // The callback counts as a side effect and returns false each time, which makes the search
    // walk the whole tree. Only the start of the name has to match: plan-item- would take in both
    // the tiles and their plan-item-sem- widgets, so callers pass the longer prefix.
    findWidget(*panel, [&](Gtk::Widget& w) {
      if (std::string(w.get_name()).rfind(prefix, 0) == 0 && w.get_mapped()) ++n;
      return false;
    });
    return n;
  }
  // Reads what reached the service double, not what the panel believes it sent. A message without
  // text adds an empty string.
  std::vector<std::string> sentTexts() {
    std::vector<std::string> texts;
    Json messages = service.control("GET", "/_control/chats/" + std::to_string(chatKey()) + "/messages");
    for (const Json& m : messages["messages"]) texts.push_back(m.value("text", ""));
    return texts;
  }
  bool dialogShown() { return navigator.top() != nullptr && navigator.top()->isPopup(); }
  // The button `k` of the dialog on top. A dialog answered before stays under it while it fades
  // out, with buttons of the same keys that answer nothing any more.
  Gtk::Widget* inTopDialog(const char* k) { return dialogShown() ? findByKey(navigator.top()->page(), k) : nullptr; }
  void answer(const char* k) {
    ASSERT_TRUE(settle([&] { return inTopDialog(k) != nullptr; }, 1000ms));
    settle([] { return false; }, 400ms, 50ms);
    // The button is looked up again after the wait, so the click goes to the dialog that is on top
    // at that moment.
    dynamic_cast<Gtk::Button*>(inTopDialog(k))->clicked();
  }

  DarkTheme theme;
  // Null until the first open(), so key() and the helpers built on it need a panel first.
  std::unique_ptr<PlanPanel> panel;
  int closed = 0;
  std::vector<std::string> asked;
};

TEST_F(PlanPanelTest, EachLoadStateHasItsView) {
  // No plan and no load result has arrived yet, which is what the loading view stands for.
  open(PanelForm::side);
  EXPECT_TRUE(shows("plan-loading"));
  EXPECT_EQ(count("plan-skeleton-"), 4u);
  EXPECT_FALSE(shows("plan-menu")) << "no plan, no menu";
  saveScreenshot(window, "plan-panel-loading");

  // Only the next request fails. The retry below makes the same request again and gets the
  // double's normal answer.
  service.failNext("GET", "/api/v1/chats/" + std::to_string(bot) + "/pinbar", 500);
  async::spawn(state->pins().loadPinBar(bot), "test");
  ASSERT_TRUE(settle([&] { return shows("plan-error"); }, 1000ms));
  saveScreenshot(window, "plan-panel-error");
  click(*key("plan-retry"));
  ASSERT_TRUE(settle([&] { return shows("plan-empty"); }, 1000ms)) << "the double has no plan for the chat";
  EXPECT_FALSE(shows("plan-footer"));

  // A live event alone takes the panel from the empty view to the plan, without another load.
  setPlan(plan(Json::array({item(1, 1, "doing", state->pins().planNow() - 120)})));
  EXPECT_TRUE(shows("plan-summary"));
  EXPECT_EQ(text("plan-summary"), "1 đang làm");
  EXPECT_TRUE(shows("plan-footer"));
  EXPECT_TRUE(shows("plan-menu"));
  click(*key("plan-close"));
  EXPECT_EQ(closed, 1);
}

TEST_F(PlanPanelTest, SectionsOpenByFormAndAStoredMarkWins) {
  const double now = state->pins().planNow();
  // One case for each rule: group 1 only waits, group 2 has work under way, and item 5 ended three
  // days ago, so it belongs to the done section and not to group 3. The unfiled job ended a minute
  // ago.
  const Json p = plan(Json::array({item(1, 1, "pending"), item(2, 1, "pending"), item(3, 2, "doing", now - 60),
                                   item(4, 2, "pending"), item(5, 3, "done", 0, now - 3 * 86400)}),
                      Json::array({Json{{"title", "Sao lưu"}, {"job", Json{{"id", "u1"}, {"state", "done"}, {"ended_at", now - 60}}}}}));
  setPlan(p);
  open(PanelForm::side);
  saveScreenshot(window, "plan-panel-side");
  EXPECT_FALSE(shows("plan-item-1")) << "a group waiting on pending items starts collapsed";
  EXPECT_TRUE(shows("plan-item-3")) << "a group with work under way starts open";
  EXPECT_TRUE(shows("plan-unfiled-u1")) << "unfiled starts open";
  EXPECT_TRUE(shows("plan-group-done"));
  EXPECT_FALSE(shows("plan-item-5")) << "done starts collapsed";
  // Headers are read with their state in words.
  EXPECT_EQ(spokenDescription(*key("plan-group-1")), "Đã thu gọn");
  EXPECT_EQ(spokenDescription(*key("plan-group-2")), "Đã mở rộng");

  // The sheet goes by the current item, here item 3, and opens its group.
  open(PanelForm::sheet);
  EXPECT_TRUE(shows("plan-sheet-handle"));
  EXPECT_FALSE(shows("plan-close"));
  EXPECT_TRUE(shows("plan-item-3")) << "the current item's group";
  EXPECT_FALSE(shows("plan-item-1"));

  // Each mark is the opposite of what the section would do by itself: done opens, while unfiled
  // and group 2 close.
  state->pins().setPlanCollapsed(bot, "done", false);
  state->pins().setPlanCollapsed(bot, "unfiled", true);
  state->pins().setPlanCollapsed(bot, "2", true);
  pump();
  EXPECT_TRUE(shows("plan-item-5"));
  EXPECT_FALSE(shows("plan-unfiled-u1"));
  EXPECT_FALSE(shows("plan-item-3"));

  // The header's keys: Left collapses an open section and stores the mark; Right expands it.
  click(*key("plan-group-1"));
  // The stored value says collapsed, so an opened section stores false. That differs from an empty
  // optional, which means no mark and leaves the form's rule in charge.
  EXPECT_EQ(state->pins().planCollapsed(bot, "1"), std::optional<bool>(false));
  EXPECT_TRUE(shows("plan-item-1"));
}

// The current entry far down a long group is among the rows built on later idle turns: the panel
// still finds it and brings it into view.
TEST_F(PlanPanelTest, TheCurrentEntryBuiltLateIsScrolledIntoView) {
  Json items = Json::array();
  for (int64_t k = 1; k <= 60; ++k) items.push_back(item(k, 1, "pending"));
  // The only entry under way, and so the current one, behind sixty waiting ones.
  items.push_back(item(61, 1, "doing", state->pins().planNow() - 60));
  setPlan(plan(items));
  open(PanelForm::side);
  // Being mapped only shows that the row has been built. Whether it is in view is checked
  // separately below.
  ASSERT_TRUE(settle([&] { return shows("plan-item-61"); }, 0ms, 2000ms));
  auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(findWidget(*panel, [](Gtk::Widget& c) {
    return dynamic_cast<Gtk::ScrolledWindow*>(&c) != nullptr;
  }));
  ASSERT_NE(scroller, nullptr);
  Glib::RefPtr<Gtk::Adjustment> v = scroller->get_vadjustment();
  Gtk::Widget* tile = key("plan-item-61");
  auto* viewport = dynamic_cast<Gtk::Bin*>(scroller->get_child());
  // Kept outside the lambda so that the failure message can print the last position measured.
  int x = 0, y = 0;
  // The panel steps down a page per frame until the entry is in view: wait for the step that ends it.
  auto inView = [&] {
    if (!tile->translate_coordinates(*viewport->get_child(), 0, 0, x, y)) return false;
    // A value above 0 rules out a list that never moved. The tile must then fit wholly in the
    // view, with one pixel allowed for rounding: at value 500 and page size 600, a tile at 900 of
    // height 60 ends at 960 and passes.
    return v->get_value() > 0 && y >= v->get_value() &&
           y + tile->get_allocated_height() <= v->get_value() + v->get_page_size() + 1;
  };
  ASSERT_TRUE(settle(inView, 0ms, 5000ms))
      << "the list moved down to the entry: tile at " << y << " of height " << tile->get_allocated_height()
      << ", view at " << v->get_value() << " of " << v->get_page_size() << " in " << v->get_upper();
  // And it stays there: the seek has ended rather than passed by.
  pump();
  EXPECT_TRUE(inView());
}

// A tile keeps the close function of the job detail it opened: opening it again closes the first,
// and the entry leaving the plan closes its detail.
TEST_F(PlanPanelTest, ATileClosesTheJobDetailItOpened) {
  const double now = state->pins().planNow();
  Json doing = item(1, 1, "doing", now - 120);
  doing["job"] = Json{{"id", "j1"}, {"state", "running"}, {"started_at", now - 120}};
  setPlan(plan(Json::array({doing, item(2, 1, "pending")})));
  if (panel) page->remove(*panel);
  // Built here instead of through open(), which sets no onJob hook.
  panel = std::make_unique<PlanPanel>(
      *state, bot, PanelForm::side,
      PlanPanel::Hooks{.onJob = [this](const PlanJob& job, const std::string& title, Gtk::Widget& link) {
        chat::showPlanJobDetail(link, *state, bot, job, title);
      }},
      [this] { return state->pins().planNow(); });
  page->pack_start(*panel, Gtk::PACK_EXPAND_WIDGET);
  panel->show_all();
  settle([] { return false; }, 0ms, 50ms);
  auto details = [&] {
    size_t n = 0;
    // Details are looked for in the whole window, not just the panel, and one that is no longer
    // mapped isn't counted.
    for (Gtk::Widget* w : findAllByKey(window, "job-detail")) n += w->get_mapped() ? 1 : 0;
    return n;
  };
  click(reveal("plan-job-id"));
  ASSERT_TRUE(settle([&] { return details() == 1; }, 0ms, 1000ms));
  // Only item 2 changes. Item 1 keeps its id and its job, so the tiles are rebuilt while its
  // detail is open.
  state->events().onEvent(Json{{"type", "plan"}, {"bot_id", bot}, {"plan", plan(Json::array({doing, item(2, 1, "doing")}), Json::array(), 2)}});
  settle([] { return false; }, 0ms, 50ms);
  click(reveal("plan-job-id"));
  settle([] { return false; }, 0ms, 100ms);
  // Had the rebuilt tile lost the close function of its predecessor, two details would be open
  // here.
  EXPECT_EQ(details(), 1u) << "the second opening closed the first, also across a rebuild of the tiles";
  setPlan(plan(Json::array({item(2, 1, "doing")}), Json::array(), 3));
  EXPECT_TRUE(settle([&] { return details() == 0; }, 0ms, 1000ms)) << "the entry left the plan: its detail closed";
}

TEST_F(PlanPanelTest, TheDoneSectionShowsFiftyMoreAtATime) {
  const double now = state->pins().planNow();
  Json items = Json::array();
  // The items fall forty to each group and ended between 1 second and 2 minutes beyond two days
  // ago, so each belongs to the done section whatever its group.
  for (int64_t k = 1; k <= 120; ++k) items.push_back(item(k, 1 + k % 3, "done", 0, now - 2 * 86400 - double(k)));
  setPlan(plan(items));
  open(PanelForm::side);
  Gtk::Widget* header = key("plan-group-done");
  ASSERT_NE(header, nullptr);
  // The header counts the whole section, not the rows built so far.
  EXPECT_NE(findWidget(*header, [](Gtk::Widget& w) {
              auto* l = dynamic_cast<Gtk::Label*>(&w);
              return l != nullptr && l->get_text() == "120 việc · giữ 30 ngày";
            }),
            nullptr);
  click(*header);
  // Counts the one plan-item-sem- widget of each tile on show.
  EXPECT_EQ(count("plan-item-sem-"), 50u);
  auto moreText = [&] {
    auto* more = dynamic_cast<Gtk::Button*>(key("plan-done-more"));
    return more == nullptr || !more->get_mapped() ? std::string("<none>") : chat::textButtonLabel(*more);
  };
  // The button names what is left, 120 - 50 = 70, and not the size of the next step.
  EXPECT_EQ(moreText(), "Xem thêm 70 việc");
  click(reveal("plan-done-more"));
  EXPECT_EQ(count("plan-item-sem-"), 100u);
  EXPECT_EQ(moreText(), "Xem thêm 20 việc");
  click(reveal("plan-done-more"));
  // The last step adds the remaining 20 rather than a full fifty, and with nothing left the button
  // goes.
  EXPECT_EQ(count("plan-item-sem-"), 120u);
  EXPECT_EQ(moreText(), "<none>");
}

TEST_F(PlanPanelTest, InTheSheetATapMovesTheOneActionRow) {
  const double now = state->pins().planNow();
  // Item 4 ended 100 seconds ago, so it still stands in its own group and can be tapped without
  // opening the done section.
  setPlan(plan(Json::array({item(1, 1, "doing", now - 60), item(2, 1, "pending"), item(3, 1, "pending"),
                            item(4, 1, "done", 0, now - 100)})));
  open(PanelForm::sheet);
  EXPECT_TRUE(shows("plan-act-cancel-1")) << "the current item's row shows before any tap";
  EXPECT_TRUE(shows("plan-act-ask-1"));
  // The current item is already being worked on, so it isn't offered to be done first.
  EXPECT_FALSE(shows("plan-act-first-1"));
  EXPECT_FALSE(shows("plan-actions-2"));
  click(*key("plan-item-2"));
  EXPECT_TRUE(shows("plan-act-first-2"));
  EXPECT_TRUE(shows("plan-act-cancel-2"));
  EXPECT_TRUE(shows("plan-act-ask-2"));
  EXPECT_FALSE(shows("plan-actions-1")) << "after a tap the current row follows the tap";
  EXPECT_GT(key("plan-act-ask-2")->get_allocated_width(), key("plan-act-first-2")->get_allocated_width());
  saveScreenshot(window, "plan-panel-sheet-actions");
  click(*key("plan-item-3"));
  EXPECT_FALSE(shows("plan-actions-2"));
  EXPECT_TRUE(shows("plan-actions-3"));
  // A second tap on the same tile takes its row away again.
  click(*key("plan-item-3"));
  EXPECT_FALSE(shows("plan-actions-3"));
  // A new panel forgets the earlier taps, so item 4 is tried from the starting state.
  open(PanelForm::sheet);
  {
    // A release straight to the tile (its subline's labels sit where a pointer click lands).
    GdkEvent* release = gdk_event_new(GDK_BUTTON_RELEASE);
    release->button.button = 1;
    // gdk_event_free drops a reference on the event's window, so the event needs one of its own.
    // Without the extra reference the tile's window would lose one it still counts on.
    release->button.window = static_cast<GdkWindow*>(g_object_ref(key("plan-item-4")->get_window()->gobj()));
    gtk_widget_event(key("plan-item-4")->gobj(), release);
    gdk_event_free(release);
    pump();
  }
  EXPECT_TRUE(shows("plan-act-ask-4"));
  EXPECT_FALSE(shows("plan-act-cancel-4")) << "a finished item only asks";
}

TEST_F(PlanPanelTest, HoverMarkMovesAfterThreeHundredMillisecondsAndStays) {
  const double now = state->pins().planNow();
  // All three are under way, but only the first is the current item, so items 2 and 3 show a row
  // only through the hover mark.
  setPlan(plan(Json::array({item(1, 1, "doing", now - 60), item(2, 1, "doing", now - 50), item(3, 1, "doing", now - 40)})));
  open(PanelForm::side);
  EXPECT_TRUE(shows("plan-actions-1"));
  EXPECT_FALSE(shows("plan-actions-2"));
  hover("plan-item-2");
  advance(clock, 290ms);
  EXPECT_FALSE(shows("plan-actions-2")) << "the own hover flag shows nothing while the panel decides";
  // The pointer goes to the summary, which is outside the tiles, so no other tile starts a wait of
  // its own.
  pointerOnto("plan-summary", "plan-item-2", false);
  // 290 + 400 ms is well past the limit, so a wait that wasn't dropped when the pointer left would
  // show its row by now.
  advance(clock, 400ms);
  EXPECT_FALSE(shows("plan-actions-2")) << "left before 300 ms: no mark";
  hover("plan-item-3");
  advance(clock, 310ms);
  EXPECT_TRUE(shows("plan-actions-3"));
  pointerOnto("plan-summary", "plan-item-3", false);
  advance(clock, 400ms);
  EXPECT_TRUE(shows("plan-actions-3")) << "the mark stays after the pointer leaves";
  EXPECT_TRUE(shows("plan-actions-1")) << "the current item shows its row in any case";
  saveScreenshot(window, "plan-panel-hover");
}

TEST_F(PlanPanelTest, ActionsBecomeMessagesToTheBot) {
  const double now = state->pins().planNow();
  setPlan(plan(Json::array({item(1, 1, "doing", now - 60), item(7, 1, "pending")})));
  // The same item parsed on its own, so the expected texts come from the same rules that the panel
  // uses. The item is copied out before the temporary plan goes.
  const PlanItem seven = *ChatPlan::tryParse(plan(Json::array({item(7, 1, "pending")})))->items.begin();
  open(PanelForm::side);
  ASSERT_TRUE(state->pins().plans().at(bot));

  // Asking sends nothing by itself; it hands a prefix to the hook for the user to complete.
  click(*key("plan-act-ask-1"));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], planAskPrefix(state->pins().plans().at(bot)->items[0]));

  // The first message to the bot asks for consent.
  hover("plan-item-7");
  // Just past the 300 ms hover limit, after which the tile's action row is there to press.
  advance(clock, 310ms);
  dynamic_cast<Gtk::Button*>(key("plan-act-first-7"))->clicked();
  answer("confirm-ok");
  // Sending runs on the main loop, so the test waits for the text to turn up at the double.
  ASSERT_TRUE(settle([&] {
    std::vector<std::string> t = sentTexts();
    return std::find(t.begin(), t.end(), planDoFirstText(seven)) != t.end();
  }, 2000ms));
  // A double click sends the instruction once more, not twice.
  settle([] { return false; }, 300ms, 100ms);
  pointAt(*key("plan-item-7"));
  advance(clock, 310ms);
  // Both clicks come in the same turn, with no main loop run between them, so the second arrives
  // before the first message can have finished sending.
  dynamic_cast<Gtk::Button*>(key("plan-act-first-7"))->clicked();
  dynamic_cast<Gtk::Button*>(key("plan-act-first-7"))->clicked();
  ASSERT_TRUE(settle([&] {
    std::vector<std::string> t = sentTexts();
    return std::count(t.begin(), t.end(), planDoFirstText(seven)) >= 2;
  }, 2000ms));
  // The wait above ends as soon as there are two messages. This extra time lets a wrong third one
  // arrive before the exact count.
  settle([] { return false; }, 300ms, 100ms);
  {
    std::vector<std::string> t = sentTexts();
    // One from the first press and one from the double click.
    EXPECT_EQ(std::count(t.begin(), t.end(), planDoFirstText(seven)), 2);
  }

  // Cancel asks first; "Không" sends nothing, "Huỷ việc" sends the cancel text once.
  dynamic_cast<Gtk::Button*>(key("plan-act-cancel-7"))->clicked();
  answer("confirm-cancel");
  // The first dialog has to be gone before the next press, or the following answer could be given
  // to it.
  ASSERT_TRUE(settle([&] { return !dialogShown(); }, 2000ms));
  dynamic_cast<Gtk::Button*>(key("plan-act-cancel-7"))->clicked();
  answer("confirm-ok");
  ASSERT_TRUE(settle([&] {
    std::vector<std::string> t = sentTexts();
    return std::count(t.begin(), t.end(), planCancelText(seven)) == 1;
  }, 2000ms));
  std::vector<std::string> t = sentTexts();
  // Covers both answers: had the refused dialog sent its text as well, there would be two.
  EXPECT_EQ(std::count(t.begin(), t.end(), planCancelText(seven)), 1);
}

TEST_F(PlanPanelTest, TheMenuHidesCollapsesAndCopies) {
  const double now = state->pins().planNow();
  setPlan(plan(Json::array({item(1, 1, "doing", now - 60), item(2, 2, "pending"), item(3, 3, "done", 0, now - 3 * 86400)}),
               Json::array({Json{{"title", "Sao lưu"}, {"job", Json{{"id", "u1"}, {"state", "running"}, {"started_at", now - 30}}}}})));
  open(PanelForm::side);
  // Opens the menu anew for each entry. The popup may be a toplevel of its own, so all toplevels
  // are searched and not just the panel. The result is null when the plan's menu has no such
  // entry.
  auto menuEntry = [&](const std::string& value) -> Gtk::Button* {
    click(*key("plan-menu"));
    Gtk::Widget* entry = nullptr;
    settle([&] {
      for (Gtk::Window* w : Gtk::Window::list_toplevels()) {
        if ((entry = findByKey(*w, "plan-menu-" + value)) != nullptr && entry->get_mapped()) return true;
      }
      return false;
    }, 0ms, 2000ms);
    return dynamic_cast<Gtk::Button*>(entry);
  };
  Gtk::Button* collapse = menuEntry("collapse");
  ASSERT_NE(collapse, nullptr);
  saveScreenshot(window, "plan-panel-menu");
  collapse->clicked();
  ASSERT_TRUE(settle([&] { return state->pins().planCollapsed(bot, "done").has_value(); }, 500ms));
  EXPECT_FALSE(state->pins().planCollapsed(bot, "3").has_value()) << "a group with only old items has no section";
  // Collapsing stores a mark for each section on show, unfiled and done included, whatever its
  // state was before.
  for (const char* k : {"unfiled", "1", "2", "done"}) EXPECT_EQ(state->pins().planCollapsed(bot, k), std::optional<bool>(true)) << k;

  Gtk::Button* copy = menuEntry("copy");
  ASSERT_NE(copy, nullptr);
  copy->clicked();
  std::string copied;
  // Reading repeats until the clipboard has text, since the copy need not be there right after the
  // click.
  ASSERT_TRUE(settle([&] {
    Glib::RefPtr<Gtk::Clipboard> board = Gtk::Clipboard::get();
    if (board->wait_is_text_available()) copied = board->wait_for_text();
    return !copied.empty();
  }, 500ms));
  EXPECT_EQ(copied, planAsText(*state->pins().plans().at(bot), state->pins().planNow()));

  Gtk::Button* hide = menuEntry("hide");
  ASSERT_NE(hide, nullptr);
  hide->clicked();
  const std::string hiddenPath = "/api/v1/chats/" + std::to_string(bot) + "/plan/hidden";
  // Waits for both ends: the request at the double and the hidden time in the local state.
  ASSERT_TRUE(settle([&] { return !service.requestsTo("PUT", hiddenPath).empty() && state->pins().planHiddenAt().contains(bot); },
                     2000ms));
  EXPECT_EQ(service.requestsTo("PUT", hiddenPath).size(), 1u);
  // A plan hidden at h whose activity all lies before h stays hidden.
  const double h = state->pins().planNow();
  // Its only activity is the start at h - 60, before the time of hiding, and nothing newer would
  // bring the plan back.
  setPlan(plan(Json::array({item(1, 1, "doing", h - 60)}), Json::array(), 2), h);
  EXPECT_NE(menuEntry("show"), nullptr) << "the menu offers to show the plan again";
}

TEST(PlanPanelText, MetaLineAgesAndTheBotName) {
  setCurrentLanguage("vi");
  const double now = 1'800'000'000;
  // Ages are cut down, not rounded: 59 s is still just now, 60 s is one minute, 3599 s is 59
  // minutes and 3600 s is one hour.
  EXPECT_EQ(PlanPanel::metaText("Bot", now - 59, now, 2), "Bot · vừa cập nhật · 2 nhóm");
  EXPECT_EQ(PlanPanel::metaText("Bot", now - 60, now, 2), "Bot · cập nhật 1 phút trước · 2 nhóm");
  EXPECT_EQ(PlanPanel::metaText("Bot", now - 3599, now, 2), "Bot · cập nhật 59 phút trước · 2 nhóm");
  EXPECT_EQ(PlanPanel::metaText("Bot", now - 3600, now, 2), "Bot · cập nhật 1 giờ trước · 2 nhóm");
  EXPECT_EQ(PlanPanel::metaText("Bot", now + 500, now, 1), "Bot · vừa cập nhật · 1 nhóm") << "the future counts as 0 s";
  // An empty bot name drops its separator too, so the line doesn't start with a dot.
  EXPECT_EQ(PlanPanel::metaText("", now - 120, now, 3), "cập nhật 2 phút trước · 3 nhóm");
  EXPECT_EQ(PlanPanel::metaText("Bot", 1e300, now, 0), "Bot · vừa cập nhật · 0 nhóm") << "an unusable time is none";
}

TEST(PlanTileTime, EachStatusHasItsTimeText) {
  setCurrentLanguage("vi");
  const double now = 1'800'000'000;
  auto parse = [](const Json& j) { return *PlanItem::tryParse(j); };
  struct Case {
    Json json;
    bool chip;
    std::string text;
    bool live;
  };
  // Each failed job below is put on an item started 600 s ago, which by itself reads 10 minutes.
  // The failure takes the place of that time.
  const Json failedJob{{"id", "j1"}, {"state", "failed"}, {"exit_code", 3}, {"started_at", now - 100}};
  // Without an exit code the text stays empty instead of naming a code that wasn't reported.
  const Json failedNoCode{{"id", "j1"}, {"state", "failed"}};
  auto withJob = [](Json j, const Json& job) {
    j["job"] = job;
    return j;
  };
  const std::vector<Case> cases{
      {item(1, 1, "doing", now - 600), false, "10 phút", true},
      {withJob(item(1, 1, "doing", now - 600), failedJob), false, "thoát mã 3", false},
      {withJob(item(1, 1, "doing", now - 600), failedNoCode), false, "", false},
      {item(1, 1, "review"), false, "", true},
      {item(1, 1, "review", now - 180), false, "review · 3 phút", true},
      {item(1, 1, "pending"), false, "", false},
      {item(1, 1, "done", 0, 1e300), false, "", false},
  };
  for (const Case& c : cases) {
    const PlanItem it = parse(c.json);
    const auto [text, live] = chat::planTileTime(&it, nullptr, now, c.chip);
    // The item's JSON goes into the message, since the loop alone wouldn't tell which case failed.
    EXPECT_EQ(text, c.text) << c.json.dump();
    EXPECT_EQ(live, c.live) << c.json.dump();
  }
  // A day old shows its date; with the chip the date always shows.
  const double justUnderDay = now - (86400 - 60);
  // Only lengths are compared, which holds in any time zone: 5 characters without the date, 11
  // with it. An age of 86340 s takes the short form and exactly 86400 s the long one.
  EXPECT_EQ(chat::planWhen(now, justUnderDay, false).size(), 5u);
  EXPECT_EQ(chat::planWhen(now, now - 86400, false).size(), 11u);
  EXPECT_EQ(chat::planWhen(now, now - 60, true).size(), 11u);
}

}  // namespace
}  // namespace plimo::testing
