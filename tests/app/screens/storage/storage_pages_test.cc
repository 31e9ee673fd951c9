// The storage screen and its file browser as pages, over a real state against the double: on a narrow
// window the browser is a page of its own pushed over the storage screen's page (from the home page
// and from the settings page alike), with an app bar whose back arrow ends picking before it leaves;
// on a wide window it opens beside the overview; a resize switches the browser's layout; and both
// pages go back with a finger or pen drag, never with the mouse.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <string>
#include <vector>

#include "app/screens/settings/settings_screen.h"
#include "app/screens/settings/show_panel.h"
#include "app/screens/storage/storage_files_view.h"
#include "app/screens/storage/storage_screen.h"
#include "app/state/people/people_state.h"
#include "app/state/storage/storage_files_state.h"
#include "tests/app/screens/settings/settings_window.h"
#include "tests/app/screens/storage/storage_seed.h"
#include "tests/support/gtk/touch_drag.h"
#include "toolkit/route_frame.h"

namespace plimo::testing {
namespace {

class StoragePagesTest : public SettingsWindowTest {
 protected:
  StoragePagesTest() {
    runStep(state->boot());
    auto me = service.createAccount("bella", "Bella Tran");
    auto lan = service.createAccount("lanx", "Lan");
    ids = seedPictures(service, me.id, lan.id, {3000, 2000, 1000});
    signIn("bella");
  }

  // The storage screen straight from the home page (as the home screen's nudge opens it).
  void openFromHome(int width) {
    showWindow(width, 760);
    storage::openAccountStorage(*homePage, *state);
    settle();
    ASSERT_TRUE(pump([&] { return showsKey("storage-category-photo"); }));
  }
  // The storage screen from the settings page's storage row.
  void openFromSettings(int width) {
    showWindow(width, 760);
    closed = showPanel(*homePage, [this](bool asPanel) {
      return std::make_unique<SettingsScreen>(*state, theme.controller,
                                              SettingsScreen::Inputs{{&state->people().avatarBook(), nullptr}, asPanel});
    });
    settle();
    ASSERT_TRUE(pump([&] { return showsKey("set-storage-account"); }));
    click("set-storage-account");
    settle();
    ASSERT_TRUE(pump([&] { return showsKey("storage-category-photo"); }));
  }
  // Pops every page above the home page, the storage screen's among them.
  void backToHome() {
    while (navigator.depth() > 1) {
      navigator.pop();
      settle();
    }
    ASSERT_TRUE(pump([&] { return key("storage-screen") == nullptr; }));
  }
  storage::StorageScreen& screen() { return keyed<storage::StorageScreen>("storage-screen"); }
  StorageFilesState& files() { return screen().filesView()->model(); }
  // Opens the photos and waits for their tiles.
  void openPhotos() {
    click("storage-category-photo");
    settle();
    ASSERT_TRUE(pump([&] { return screen().filesView() != nullptr && showsKey("storage-item-" + ids[0]) &&
                                  !files().loading(); }));
    idle();
  }
  void pickFirst() {
    if (!files().selecting()) click("storage-select");
    keyed<Gtk::CheckButton>("storage-pick-" + ids[0]).set_active(true);
    idle();
    ASSERT_TRUE(files().selecting());
  }
  std::string filesTitle() { return keyed<Gtk::Label>("storage-files-title").get_text(); }
  // The frame the navigator put around the page that holds `widget`: a window of its own.
  static Gtk::Widget& frameOf(Gtk::Widget& widget) {
    for (Gtk::Widget* w = &widget; w != nullptr; w = w->get_parent()) {
      if (auto* frame = dynamic_cast<toolkit::RouteFrame*>(w)) return *frame;
    }
    throw std::runtime_error("not on a page");
  }
  static constexpr uint32_t backdrop = 0xFFFF00FF;
  // The widget drawn by itself over an opaque magenta backdrop.
  static Cairo::RefPtr<Cairo::ImageSurface> drawnOverBackdrop(Gtk::Widget& widget) {
    auto surface =
        Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, widget.get_allocated_width(), widget.get_allocated_height());
    auto cr = Cairo::Context::create(surface);
    cr->set_source_rgb(1, 0, 1);
    cr->paint();
    gtk_widget_draw(GTK_WIDGET(widget.gobj()), cr->cobj());
    surface->flush();
    return surface;
  }
  static uint32_t pixel(const Cairo::RefPtr<Cairo::ImageSurface>& surface, int x, int y) {
    return reinterpret_cast<const uint32_t*>(surface->get_data() + y * surface->get_stride())[x];
  }
  void watchScreen() {
    screen().add_destroy_notify_callback(&screenGone, [](void* flag) -> void* {
      *static_cast<bool*>(flag) = true;
      return nullptr;
    });
  }

  ThemeOnScreen theme;
  async::Deferred<void> closed;
  std::vector<std::string> ids;
  bool screenGone = false;
};

// On a narrow window, whichever way the screen was reached, the browser is a page of its own over the
// screen's page, which keeps its overview; its back arrow (and the route's Back) first ends picking,
// then takes the page away and leaves the screen as it was.
TEST_F(StoragePagesTest, TheNarrowBrowserIsAPageOverTheScreen) {
  struct Road {
    const char* what;
    std::function<void()> open;
  };
  const Road roads[] = {{"from the home page", [&] { openFromHome(600); }},
                        {"from the settings page", [&] { openFromSettings(600); }}};
  for (const Road& road : roads) {
    SCOPED_TRACE(road.what);
    road.open();
    if (HasFatalFailure()) return;
    const size_t depth = navigator.depth();
    ASSERT_EQ(toolkit::Route::of(screen()), navigator.top()) << "the screen is a page of its own";
    openPhotos();
    ASSERT_EQ(navigator.depth(), depth + 1) << "the browser came as a page";
    Gtk::Widget& page = keyed<Gtk::Widget>("storage-files-page");
    EXPECT_EQ(&navigator.top()->page(), &page);
    EXPECT_TRUE(screen().filesView()->is_ancestor(page)) << "the screen knows the browser on its page";
    EXPECT_NE(dynamic_cast<toolkit::PageRoute*>(navigator.top()), nullptr);
    EXPECT_TRUE(static_cast<toolkit::PageRoute*>(navigator.top())->swipeBack());
    EXPECT_TRUE(showsKey("storage-files-back"));
    EXPECT_EQ(filesTitle(), "Ảnh");
    EXPECT_TRUE(keyed<Gtk::Widget>("storage-select").is_ancestor(page)) << "the select button is on the page's bar";
    ASSERT_NE(key("storage-overview-scroll"), nullptr);
    EXPECT_TRUE(keyed<Gtk::Widget>("storage-overview-scroll").get_visible()) << "the screen keeps its overview";
    picture("storage_narrow_files_page");

    struct Back {
      const char* what;
      std::function<void()> press;
    };
    const Back backs[] = {{"the back arrow", [&] { click("storage-files-back"); }},
                          {"the route's Back", [&] { navigator.maybePop(); }}};
    for (const Back& back : backs) {
      SCOPED_TRACE(back.what);
      pickFirst();
      EXPECT_EQ(filesTitle(), "Chọn tệp");
      back.press();
      settle();
      EXPECT_FALSE(files().selecting()) << "Back ended the picking";
      EXPECT_EQ(navigator.depth(), depth + 1) << "and kept the page";
      EXPECT_EQ(filesTitle(), "Ảnh");
    }
    click("storage-files-back");
    settle();
    ASSERT_TRUE(pump([&] { return navigator.depth() == depth && key("storage-files-page") == nullptr; }));
    EXPECT_EQ(screen().filesView(), nullptr);
    EXPECT_EQ(toolkit::Route::of(screen()), navigator.top());
    EXPECT_TRUE(showsKey("storage-category-photo"));
    EXPECT_EQ(keyed<Gtk::Label>("storage-screen-title").get_text(), "Dữ liệu và bộ nhớ");
    // Back to the home page for the next road.
    backToHome();
    if (HasFatalFailure()) return;
  }
}

// On a wide window the browser opens beside the overview, on the screen's own page, under the
// screen's bar: no page of its own and no app bar of its own.
TEST_F(StoragePagesTest, TheWideBrowserStaysBesideTheOverview) {
  openFromHome(1000);
  const size_t depth = navigator.depth();
  openPhotos();
  EXPECT_EQ(navigator.depth(), depth);
  EXPECT_EQ(key("storage-files-page"), nullptr);
  EXPECT_TRUE(screen().filesView()->is_ancestor(screen()));
  EXPECT_FALSE(showsKey("storage-files-title"));
  EXPECT_TRUE(showsKey("storage-screen-title"));
  EXPECT_EQ(keyed<Gtk::Label>("storage-screen-title").get_text(), "Dữ liệu và bộ nhớ › Ảnh");
  EXPECT_TRUE(showsKey("storage-select")) << "after the totals";
  EXPECT_TRUE(showsKey("storage-category-photo")) << "the overview beside";
}

// The select button by layout and picking: "Chọn", then "Xong" while picking; beside the overview it
// gives way to the selection bar's "Bỏ chọn" once something is picked, on the narrow page it stays on
// the bar (where the selection bar has no "Bỏ chọn"). Whichever ends the picking, "Chọn" is back.
TEST_F(StoragePagesTest, TheSelectButtonFollowsTheLayoutAndThePicking) {
  struct Case {
    const char* what;
    int width;
    bool selectWhilePicked;
    const char* endWith;
  };
  const Case cases[] = {{"wide", 1000, false, "storage-clear-pick"}, {"narrow", 600, true, "storage-select"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    openFromHome(c.width);
    if (HasFatalFailure()) return;
    openPhotos();
    auto& select = keyed<Gtk::Button>("storage-select");
    EXPECT_TRUE(shown(&select));
    EXPECT_EQ(select.get_label(), "Chọn");
    click("storage-select");
    EXPECT_TRUE(files().selecting());
    EXPECT_TRUE(shown(&select)) << "nothing picked yet: the only way out";
    EXPECT_EQ(select.get_label(), "Xong");
    pickFirst();
    EXPECT_EQ(shown(&select), c.selectWhilePicked);
    EXPECT_EQ(showsKey("storage-clear-pick"), !c.selectWhilePicked);
    if (!c.selectWhilePicked) {
      // "Bỏ chọn" is outlined: a rim on a clear face.
      auto& clear = keyed<Gtk::Widget>("storage-clear-pick");
      auto drawn = drawnOverBackdrop(clear);
      const int middle = clear.get_allocated_height() / 2;
      EXPECT_NE(pixel(drawn, 0, middle), backdrop) << "the rim";
      EXPECT_EQ(pixel(drawn, 4, middle), backdrop) << "the face";
    }
    if (c.selectWhilePicked) EXPECT_EQ(select.get_label(), "Xong");
    click(c.endWith);
    EXPECT_FALSE(files().selecting());
    EXPECT_TRUE(shown(&select));
    EXPECT_EQ(select.get_label(), "Chọn");
    backToHome();
    if (HasFatalFailure()) return;
  }
}

// The pick badge drawn over a known backdrop: a ring that lets the picture through until it is
// picked (no white box hiding the picture's corner), then filled.
TEST_F(StoragePagesTest, ThePickBadgeIsARingClearUntilPicked) {
  openFromHome(1000);
  openPhotos();
  auto& pick = keyed<Gtk::CheckButton>("storage-pick-" + ids[0]);
  ASSERT_TRUE(shown(&pick)) << "beside the overview the badges show without picking";
  // The badge's pixels at (dx, dy) from its middle, drawn over the backdrop.
  auto pixelsAt = [&](std::vector<std::pair<int, int>> at) {
    const int w = pick.get_allocated_width();
    const int h = pick.get_allocated_height();
    auto surface = drawnOverBackdrop(pick);
    std::vector<uint32_t> out;
    for (auto [dx, dy] : at) out.push_back(pixel(surface, w / 2 + dx, h / 2 + dy));
    return out;
  };
  const std::vector<std::pair<int, int>> spots = {{0, 0}, {0, -9}, {-8, -8}};
  std::vector<uint32_t> clear = pixelsAt(spots);
  EXPECT_EQ(clear[0], backdrop) << "the middle lets the picture through";
  EXPECT_NE(clear[1], backdrop) << "the ring is drawn 9 pixels up";
  EXPECT_EQ(clear[2], backdrop) << "round: the corner of its square is not drawn";
  pick.set_active(true);
  idle();
  ASSERT_TRUE(files().selecting());
  std::vector<uint32_t> picked = pixelsAt({{-5, 0}, {5, 0}, {-8, -8}});
  EXPECT_TRUE(picked[0] != backdrop && picked[1] != backdrop) << "filled once picked";
  EXPECT_EQ(picked[2], backdrop);
}

// A resize across the wide width switches the browser's page at its next layout: widened it drops its
// app bar and shows the select button after the totals; narrowed again the bar comes back with it.
TEST_F(StoragePagesTest, AResizeSwitchesTheBrowserPage) {
  openFromHome(600);
  openPhotos();
  Gtk::Widget& bar = *keyed<Gtk::Widget>("storage-files-title").get_parent();
  auto& select = keyed<Gtk::Widget>("storage-select");
  ASSERT_TRUE(shown(&bar));
  ASSERT_TRUE(select.is_ancestor(bar));
  struct Step {
    int width;
    bool bar;
  };
  for (const Step& step : {Step{900, false}, Step{600, true}}) {
    SCOPED_TRACE(step.width);
    window.resize(step.width, 760);
    ASSERT_TRUE(pump([&] { return host.get_allocated_width() == step.width && shown(&bar) == step.bar; }));
    idle();
    EXPECT_TRUE(shown(&select));
    EXPECT_EQ(select.is_ancestor(bar), step.bar);
    EXPECT_EQ(showsKey("storage-kind-photo"), step.bar) << "kind chips in the narrow layout only";
  }
}

// A drag to the right with a finger or a pen takes the browser's page back, and then the screen's own
// page; the mouse drags neither.
TEST_F(StoragePagesTest, AFingerOrPenDragTakesThePagesBackAndTheMouseDoesNot) {
  struct Case {
    const char* what;
    DragBy by;
    bool back;
  };
  const Case cases[] = {{"finger", DragBy::finger, true}, {"pen", DragBy::pen, true}, {"mouse", DragBy::mouse, false}};
  openFromHome(600);
  watchScreen();
  const size_t depth = navigator.depth();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    openPhotos();
    ASSERT_EQ(navigator.depth(), depth + 1);
    Gtk::Widget& frame = frameOf(keyed<Gtk::Widget>("storage-files-page"));
    horizontalDrag(frame, c.by, 60, 60 + 0.7 * 600, 300);
    settle();
    if (c.back) {
      EXPECT_TRUE(pump([&] { return navigator.depth() == depth && key("storage-files-page") == nullptr; }));
      EXPECT_EQ(screen().filesView(), nullptr);
    } else {
      EXPECT_EQ(navigator.depth(), depth + 1);
      EXPECT_NE(screen().filesView(), nullptr);
      EXPECT_DOUBLE_EQ(navigator.top()->motion().value(), 1.0) << "the page did not move";
      click("storage-files-back");
      settle();
      ASSERT_TRUE(pump([&] { return navigator.depth() == depth; }));
    }
  }
  ASSERT_FALSE(screenGone);
  horizontalDrag(frameOf(screen()), DragBy::mouse, 60, 480, 300);
  settle();
  EXPECT_FALSE(screenGone);
  horizontalDrag(frameOf(screen()), DragBy::finger, 60, 480, 300);
  settle();
  EXPECT_TRUE(pump([&] { return screenGone; })) << "the screen's own page went back too";
}

// While files are picked the page's drag back gives way to the edge swipe: a finger or pen drag from
// the left edge ends the picking and keeps the page; one from further in, or a mouse's, does nothing.
TEST_F(StoragePagesTest, AnEdgeSwipeWhilePickingEndsThePicking) {
  struct Case {
    const char* what;
    DragBy by;
    double fromX;
    bool ends;
  };
  const Case cases[] = {{"a finger from the edge", DragBy::finger, 10, true},
                        {"a pen from the edge", DragBy::pen, 10, true},
                        {"a finger from further in", DragBy::finger, 60, false},
                        {"the mouse from the edge", DragBy::mouse, 10, false}};
  openFromHome(600);
  const size_t depth = navigator.depth();
  openPhotos();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!files().selecting()) pickFirst();
    horizontalDrag(*screen().filesView(), c.by, c.fromX, c.fromX + 400, 500);
    settle();
    EXPECT_EQ(files().selecting(), !c.ends);
    EXPECT_EQ(navigator.depth(), depth + 1) << "the page stays while picking";
  }
}

// Beside the overview the open browser takes an edge swipe from the screen's left edge: a long drag
// or a fling closes the browser (never the screen); a short slow one, or the mouse's, leaves it open.
TEST_F(StoragePagesTest, AnEdgeSwipeClosesTheBrowserBesideTheOverview) {
  struct Case {
    const char* what;
    DragBy by;
    double toX;
    int steps;
    uint32_t stepMs;
    bool closes;
  };
  const Case cases[] = {{"short and slow", DragBy::finger, 200, 20, 50, false},
                        {"a short fling", DragBy::finger, 200, 2, 16, true},
                        {"past half the window", DragBy::pen, 700, 40, 50, true},
                        {"the mouse past half the window", DragBy::mouse, 700, 8, 16, false}};
  openFromHome(1000);
  watchScreen();
  auto& overview = keyed<Gtk::ScrolledWindow>("storage-overview-scroll");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (screen().filesView() == nullptr) openPhotos();
    Gtk::Widget& viewport = *overview.get_child();
    horizontalDrag(viewport, c.by, 10, c.toX, 300, c.steps, c.stepMs);
    settle();
    EXPECT_EQ(screen().filesView() == nullptr, c.closes);
    EXPECT_FALSE(screenGone);
  }
  // With the browser closed the edge swipe is off: the screen stays.
  if (screen().filesView() != nullptr) click("storage-close");
  settle();
  ASSERT_EQ(screen().filesView(), nullptr);
  horizontalDrag(*overview.get_child(), DragBy::finger, 10, 700, 300);
  settle();
  EXPECT_FALSE(screenGone);
}

// The screen's page taken out from under the browser's page (the browser's page stays): the browser
// no longer reaches the screen, and its back arrow takes its own page away.
TEST_F(StoragePagesTest, ABrowserPageThatOutlivesItsScreenStillGoesBack) {
  openFromHome(600);
  watchScreen();
  const size_t depth = navigator.depth();
  openPhotos();
  toolkit::Route* files = navigator.top();
  navigator.remove(*toolkit::Route::of(screen()));
  idle();
  ASSERT_TRUE(pump([&] { return screenGone; }));
  ASSERT_EQ(navigator.top(), files);
  EXPECT_EQ(navigator.depth(), depth);
  click("storage-files-back");
  settle();
  EXPECT_TRUE(pump([&] { return key("storage-files-page") == nullptr; }));
  EXPECT_EQ(navigator.depth(), depth - 1);
}

}  // namespace
}  // namespace plimo::testing
