// The toast window's cards in a real window: the picture or its letter tile, what a message card and
// a call card show, the pointer going in and out, the collapsing frame and the hide-all bar.

#include <cairomm/surface.h>
#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/window.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/appearance/theme_store.h"
#include "app/async/virtual_clock.h"
#include "app/controls/theme_bootstrap.h"
#include "app/controls/toast_card.h"
#include "tests/support/gtk/widget_probe.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_picture.h"

namespace plimo::testing {
namespace {

// Each test shows cards in the fixture's one window, drives them with a synthetic pointer, and
// reads the results from the counters and lists that the `message()` callbacks fill in. `show`
// packs a widget into `column` and hands its ownership to `owned`. A wrapper such as `ToastAppear`
// takes its card by reference, so the test stores that card in `owned` itself. Positions follow
// from the 20 px margins: the first widget shown starts at (20, 20), and the strip around the
// column stays free for parking the pointer.
class ToastCardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { initGtk(); }

  // The memory store and the fixed dark brightness keep saved settings and the desktop's own theme
  // out of the colours a test sees.
  ToastCardTest()
      : themes(startThemes(std::make_unique<MemoryThemeStore>(),
                           std::make_unique<FixedPlatformBrightness>(Brightness::dark))) {
    window.set_default_size(420, 300);
    column.set_margin_top(20);
    column.set_margin_start(20);
    column.set_margin_end(20);
    window.add(column);
    // The pointer well away from where the cards will be: one left over a card by an earlier test
    // would make it hovered, and its fill would be fading (in real time) when a test looks at it.
    gtk_widget_realize(GTK_WIDGET(window.gobj()));
    movePointer(window, 1500, 900);
  }
  // This body runs before any member is destroyed, so the column leaves the window while the cards
  // and what their callbacks write to still exist.
  ~ToastCardTest() override { window.remove(); }

  // Shows `card` in the window and gives it back.
  template <class View>
  View& show(std::unique_ptr<View> view) {
    // Taken before the move below. Moving the pointer leaves the widget at its address, so the
    // reference stays good while `owned` holds it.
    View& raw = *view;
    column.pack_start(raw, Gtk::PACK_SHRINK);
    owned.push_back(std::move(view));
    window.show_all();
    // GTK 3 gives a widget a width of 1 until its first layout, so a larger width means a real
    // allocation. It is an EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(waitFor([&] { return window.get_mapped() && raw.get_allocated_width() > 1; }));
    return raw;
  }
  // The callbacks capture the fixture, so cards made from these inputs report to this test's
  // counters. With no avatar given, the path is empty and the card keeps its letter.
  ToastCardInputs message(std::string avatar = "") {
    ToastCardInputs in;
    in.title = "Lan Anh";
    in.body = "Tối nay mình đi xem phim nhé? Nhớ mang theo áo khoác vì trời lạnh lắm đó, kẻo lại ốm như lần trước.";
    in.avatar = std::move(avatar);
    in.avatarId = 42;
    in.onTap = [this] { ++taps; };
    in.onClose = [this] { ++closes; };
    // The parameter hides the outer `in`: it is true when the pointer enters the card and false
    // when it leaves.
    in.onHover = [this](bool in) { hovers.push_back(in); };
    in.onButton = [this](const std::string& id) { buttons.push_back(id); };
    return in;
  }
  // A missing key counts as not visible. The mapped check matters because a widget's own visible
  // flag can stay set while a hidden parent keeps it off the screen.
  bool visible(const std::string& key) {
    Gtk::Widget* widget = findByKey(window, key);
    return widget != nullptr && widget->is_visible() && widget->get_mapped();
  }

  // Declared before `themes`, so it is set up before the themes start and removed after they are
  // gone.
  TempHome home;
  std::unique_ptr<Themes> themes;
  Gtk::Window window;
  Gtk::Box column{Gtk::ORIENTATION_VERTICAL, 12};
  std::vector<std::unique_ptr<Gtk::Widget>> owned;
  int taps = 0;
  int closes = 0;
  std::vector<bool> hovers;
  std::vector<std::string> buttons;
};

TEST_F(ToastCardTest, ThePictureOrItsLetterTile) {
  const std::string picture = (home.root() / "face.png").string();
  {
    auto image = Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, 96, 64);
    auto cr = Cairo::Context::create(image);
    cr->set_source_rgb(0.9, 0.5, 0.1);
    cr->paint();
    image->write_to_png(picture);
  }
  const std::string broken = (home.root() / "broken.png").string();
  // The temporary stream closes at the end of the statement, so the text is on disk before a card
  // opens the file.
  std::ofstream(broken) << "not a picture";
  // A few kilobytes that claim more pixels than any avatar has: never decoded.
  const std::string giant = (home.root() / "giant.png").string();
  std::ofstream(giant, std::ios::binary) << blackPng(4096, 4096);
  struct Case {
    std::string avatar;
    bool letter;
  };
  // No path, a missing file, a file that is not a picture and an oversized one all end with the
  // letter; the last case alone replaces it.
  for (const Case& c : {Case{"", true}, Case{(home.root() / "missing.png").string(), true}, Case{broken, true},
                        Case{giant, true}, Case{picture, false}}) {
    SCOPED_TRACE(c.avatar);
    ToastCard card(message(c.avatar));
    EXPECT_NE(findByKey(card, "toast-avatar"), nullptr);
    // The letter tile stands in until the picture has come.
    EXPECT_NE(findByKey(card, "toast-avatar-letter"), nullptr);
    // Failures must settle too. Without this wait the four letter cases would pass at once, before
    // the card had tried its file.
    ASSERT_TRUE(waitFor([&] { return card.pictureSettled(); }));
    EXPECT_EQ(findByKey(card, "toast-avatar-letter") != nullptr, c.letter);
  }
}

TEST_F(ToastCardTest, AMessageCardShowsCloseAndOnlyWhileHoveredTheReply) {
  ToastCard& card = show(std::make_unique<ToastCard>(message()));
  // With the window 420 wide the column ends at x = 400, so this point lies in the right margin,
  // off the card.
  movePointer(window, 410, 290);
  EXPECT_TRUE(visible("toast-close"));
  EXPECT_FALSE(visible("toast-reply"));
  EXPECT_EQ(findByKey(window, "toast-call-buttons"), nullptr);
  saveScreenshot(window, "toast-card-message");

  // Aims at a child instead of the card itself: being over a child must still count as hovering
  // the card.
  pointAt(*findByKey(card, "toast-text"));
  EXPECT_TRUE(card.hovered());
  EXPECT_TRUE(visible("toast-reply"));
  saveScreenshot(window, "toast-card-hovered");
  // Reply goes through `onTap`, so it adds to `taps` just as a press on the text does.
  click(*findByKey(card, "toast-reply"));
  EXPECT_EQ(taps, 1);
  click(*findByKey(card, "toast-close"));
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(taps, 1) << "the close button is not a tap on the card";
  click(*findByKey(card, "toast-text"));
  EXPECT_EQ(taps, 2);

  movePointer(window, 410, 290);
  EXPECT_EQ(hovers, (std::vector<bool>{true, false})) << "in once, out once, however often it crossed its children";
}

// Having `buttons` in the inputs is what makes this a call card; the other inputs come from
// `message()`.
TEST_F(ToastCardTest, ACallCardShowsItsButtonsAndAnswersWithTheOnePressed) {
  ToastCardInputs in = message();
  in.title = "Minh";
  in.body = "Cuộc gọi thoại đến";
  in.buttons = {{"accept", "Trả lời"}, {"decline", "Từ chối"}};
  ToastCard& card = show(std::make_unique<ToastCard>(in));
  // Hovers the card first, so that a hidden reply cannot be put down to the pointer being
  // elsewhere.
  pointAt(card);
  EXPECT_TRUE(visible("toast-call-buttons"));
  EXPECT_FALSE(visible("toast-close"));
  EXPECT_FALSE(visible("toast-reply"));
  saveScreenshot(window, "toast-card-call");
  // The key is built from the button's id, and `onButton` gets that same id, not the label shown.
  click(*findByKey(card, "toast-call-decline"));
  EXPECT_EQ(buttons, std::vector<std::string>{"decline"});
  EXPECT_EQ(taps, 0);
}

TEST_F(ToastCardTest, ACardRisesAndFadesInOver220MsFadesWhenHiddenAndCanIgnorePresses) {
  using namespace std::chrono_literals;
  async::VirtualClock clock;
  auto card = std::make_unique<ToastCard>(message());
  ToastCard& rawCard = *card;
  ToastAppear& appear = show(std::make_unique<ToastAppear>(*card, clock));
  owned.push_back(std::move(card));
  // Showing the card waits in real time, but the virtual clock has not moved, so the entrance is
  // still at its first frame.
  EXPECT_EQ(appear.opacityNow(), 0.0);
  EXPECT_EQ(appear.offsetNow(), 10.0);
  // Half of 220 ms: easeOutCubic(0.5) is 1 - 0.5³ = 0.875, so the opacity is 0.875 and the offset
  // 10 × 0.125 = 1.25.
  clock.advance(110ms);
  EXPECT_NEAR(appear.opacityNow(), toolkit::easeOutCubic(0.5), 1e-9);
  EXPECT_NEAR(appear.offsetNow(), 10 * (1 - toolkit::easeOutCubic(0.5)), 1e-9);
  // Coordinates come from allocations, so the layout has to run again before the new offset can be
  // measured; 1.25 then shows as whole pixel 1.
  relayout(window);
  int x = 0, y = 0;
  rawCard.translate_coordinates(appear, 0, 0, x, y);
  EXPECT_EQ(y, 1) << "still a pixel below its place";
  clock.advance(110ms);
  EXPECT_EQ(appear.opacityNow(), 1.0);
  EXPECT_EQ(appear.offsetNow(), 0.0);

  appear.setHidden(true);
  clock.advance(220ms);
  EXPECT_EQ(appear.opacityNow(), 0.0);
  appear.setHidden(false);
  clock.advance(220ms);
  EXPECT_EQ(appear.opacityNow(), 1.0);

  appear.setIgnoring(true);
  click(*findByKey(rawCard, "toast-text"));
  EXPECT_EQ(taps, 0);
  appear.setIgnoring(false);
  // The same press on the same spot now counts, which shows that the first one was ignored and did
  // not simply miss the card.
  click(*findByKey(rawCard, "toast-text"));
  EXPECT_EQ(taps, 1);
}

TEST_F(ToastCardTest, AClosingFrameShowsTheCardFromTheBottomUpAndNothingAtZero) {
  auto card = std::make_unique<ToastCard>(message());
  auto closing = std::make_unique<ToastClosing>(*card);
  ToastClosing& frame = show(std::move(closing));
  owned.push_back(std::move(card));
  const int full = frame.get_allocated_height();
  // Leaves room for the samples below, which are taken 12 px above the bottom, at half height as
  // well.
  ASSERT_GT(full, 40);
  const uint32_t background = pixelAt(window, 5, 5);
  // Inside the card, away from its edges and texts.
  const int x = 20 + 8;
  // The frame starts at y = 20, so this is 12 px above its bottom: with a full height of 80 it is
  // y = 88, and at half height the matching sample is y = 48.
  const int y = 20 + full - 12;
  const uint32_t cardColour = pixelAt(window, x, y);
  EXPECT_NE(cardColour, background);

  frame.set(full / 2, 1.0);
  // The new height takes effect in a layout pass, which needs the main loop to run.
  pump();
  EXPECT_EQ(frame.get_allocated_height(), full / 2);
  EXPECT_EQ(pixelAt(window, x, 20 + full / 2 - 12), cardColour) << "its bottom stays in place";
  frame.set(0, 1.0);
  pump();
  EXPECT_EQ(pixelAt(window, x, 20 + 2), background) << "nothing painted at height 0";
}

TEST_F(ToastCardTest, TheHideAllBarTakesPressesAndActsOnlyWithACallback) {
  int hides = 0;
  ToastHideAllBar& bar = show(std::make_unique<ToastHideAllBar>([&] { ++hides; }));
  ToastHideAllBar& idle = show(std::make_unique<ToastHideAllBar>(nullptr));
  saveScreenshot(window, "toast-hide-all");
  click(bar);
  EXPECT_EQ(hides, 1);
  // An empty `std::function` throws when called, so the bar has to check its callback before using
  // it.
  click(idle);
  EXPECT_EQ(hides, 1);
}

}  // namespace
}  // namespace plimo::testing
