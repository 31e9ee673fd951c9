// A toast window's column in a real window: the heights the cards get in a short window, the hide-all
// bar and what each press tells the main window.

#include "app/desktop/gtk/toast_stack_view.h"

#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/appearance/theme_store.h"
#include "app/async/virtual_clock.h"
#include "app/controls/theme_bootstrap.h"
#include "tests/support/gtk/widget_probe.h"

namespace plimo::desktop {
namespace {

using plimo::testing::waitFor;

// Shows a ToastStackView in a real window and records in `told` each method and its arguments that
// the view sends out. Tests set cards through showCards, press widgets found by their key, and
// then read the record.
class ToastStackViewTest : public ::testing::Test {
 protected:
  // GTK must be running before the fixture is built, because its window is a member and is
  // constructed ahead of the constructor's body.
  static void SetUpTestSuite() { plimo::testing::initGtk(); }

  ToastStackViewTest()
      : themes(startThemes(std::make_unique<MemoryThemeStore>(),
                           std::make_unique<FixedPlatformBrightness>(Brightness::dark))) {
    view = std::make_unique<ToastStackView>(clock, [this](const std::string& method, const Json& arguments) {
      told.emplace_back(method, arguments);
    });
    // The height of 310 leaves 120 for collapsing cards once the bar (30) and two staying cards
    // (80 each) have their room.
    window.set_default_size(360, 310);
    window.add(*view);
  }
  // The view is declared after the window and so is destroyed first; it is taken out of the window
  // before that happens.
  ~ToastStackViewTest() override { window.remove(); }

  static ToastArgs card(std::string id, std::string title, bool collapsing = false, bool leaving = false) {
    ToastArgs args{.id = std::move(id), .title = std::move(title), .body = "Tối nay mình đi xem phim nhé?"};
    args.collapsing = collapsing;
    // Keeps the rule that a collapsing card is also leaving, since these cards are built directly
    // and not read from JSON.
    args.leaving = leaving || collapsing;
    return args;
  }
  void showCards(std::vector<ToastArgs> cards) {
    view->setCards(std::move(cards));
    window.show_all();
    // The column is worked out during layout, so the wait lasts until it has a slot for each card.
    // Without it a test could read the column of the cards shown before.
    ASSERT_TRUE(waitFor([&] { return window.get_mapped() && view->column().cards.size() == view->cards().size(); }));
    // The cards' entrance runs on the clock.
    plimo::testing::advance(clock, std::chrono::milliseconds(300));
  }

  async::VirtualClock clock;
  std::unique_ptr<Themes> themes;
  Gtk::Window window;
  std::unique_ptr<ToastStackView> view;
  std::vector<std::pair<std::string, Json>> told;
};

TEST_F(ToastStackViewTest, CollapsingCardsTakeTheHeightTheWindowHasLeft) {
  showCards({card("a", "Lan Anh"), card("b", "Minh", true), card("c", "Hùng", true), card("d", "Thảo")});
  // The fraction drops below 1 only when the column is laid out in the short window, so the test
  // waits for both the height and the fraction before it reads the slots.
  ASSERT_TRUE(waitFor([&] { return view->get_allocated_height() == 310 && view->column().fraction < 1; }));
  EXPECT_DOUBLE_EQ(view->column().fraction, 0.75);
  EXPECT_EQ(view->column().cards[1].height, 60);
  EXPECT_EQ(view->column().cards[2].height, 60);
  plimo::testing::saveScreenshot(window, "desktop_toast_column_collapsing");
}

TEST_F(ToastStackViewTest, TheHideAllBarActsOnlyOverTwoCardsThatStay) {
  showCards({card("a", "Lan Anh"), card("b", "Minh")});
  Gtk::Widget* bar = plimo::testing::findByKey(window, "toast-hide-all");
  ASSERT_NE(bar, nullptr);
  plimo::testing::click(*bar);
  ASSERT_TRUE(waitFor([&] { return !told.empty(); }));
  EXPECT_EQ(told.back().first, "hideAll");

  // The first press has already recorded a "hideAll"; it is cleared so that the check below sees
  // only what the second press sends.
  told.clear();
  // With one card staying and one leaving the bar is still shown, but pressing it must not send
  // "hideAll".
  showCards({card("a", "Lan Anh"), card("b", "Minh", false, true)});
  bar = plimo::testing::findByKey(window, "toast-hide-all");
  ASSERT_NE(bar, nullptr);
  plimo::testing::click(*bar);
  // There is no event to wait for when nothing should happen, so pending GTK events are run before
  // the record is checked.
  plimo::testing::pump();
  for (const auto& [method, arguments] : told) EXPECT_NE(method, "hideAll");

  // A single card gets no bar at all, so the lookup by key finds nothing.
  showCards({card("a", "Lan Anh")});
  EXPECT_EQ(plimo::testing::findByKey(window, "toast-hide-all"), nullptr);
}

TEST_F(ToastStackViewTest, APressOnACardTellsTheMainWindowItsId) {
  ToastArgs call = card("call-7", "Cuộc gọi từ Minh");
  call.kind = "call";
  call.buttons = {{"accept", "Nghe"}, {"decline", "Từ chối"}};
  ToastArgs message = card("m-1", "Lan Anh");
  // This card has a button but no call kind, and a press on its body must still open it.
  message.buttons = {{"accept", "Nghe"}};
  showCards({message, call});
  plimo::testing::saveScreenshot(window, "desktop_toast_column_call");
  std::vector<Gtk::Widget*> cards = plimo::testing::findAllByKey(window, "toast-body");
  ASSERT_EQ(cards.size(), 2u);
  plimo::testing::click(*cards[0]);
  // The whole record is searched, because a press may send other methods besides "open" and their
  // order is not fixed here.
  ASSERT_TRUE(waitFor([&] {
    for (const auto& [method, arguments] : told) {
      if (method == "open") return true;
    }
    return false;
  }));
  for (const auto& [method, arguments] : told) {
    // The arguments must be exactly the pressed card's id, with no further keys; an "open" for the
    // call card would fail here.
    if (method == "open") EXPECT_EQ(arguments, Json({{"id", "m-1"}}));
  }
}

}  // namespace
}  // namespace plimo::desktop
