// The wallpaper screen over a real state against the service double: the highlight follows the state
// (an unknown id highlights the default, the light palette follows the light setting), a tap asks the
// state and moves nothing itself, and the layout switches at 760 wide.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <string>

#include "app/screens/wallpaper/wallpaper_screen.h"
#include "app/state/events/live_events.h"
#include "app/state/theme/theme_sync.h"
#include "tests/app/screens/settings/settings_window.h"

namespace plimo::testing {
namespace {

// The fixture runs the screen against a signed-in state whose theme sync is bound to the theme
// controller. Tests change the setting or the palette from outside and read the result back
// through the raw pointer.
class WallpaperScreenTest : public SettingsWindowTest {
 protected:
  WallpaperScreenTest() {
    runStep(state->boot());
    signIn();
    state->themeSync().bindThemes(&theme.controller);
  }
  ~WallpaperScreenTest() override {
    // The binding is taken off before the palette goes back to dark, so that this reset is not
    // made through a controller the state is still bound to.
    state->themeSync().bindThemes(nullptr);
    theme.controller.choose(AppTheme::dark);
  }

  // The route takes ownership of the page, so the pointer is kept before the move. It holds only
  // while that route is on the navigator, and a second call replaces it.
  void open(int width = 560, int height = 820) {
    showWindow(width, height);
    auto page = std::make_unique<WallpaperScreen>(*state, theme.controller);
    screen = page.get();
    navigator.push(std::make_unique<toolkit::PageRoute>(std::move(page)));
    settle();
  }
  bool picked(const std::string& id) { return showsKey("wallpaper-picked-" + id); }

  WallpaperScreen* screen = nullptr;
};

TEST_F(WallpaperScreenTest, ATapAsksTheStateAndTheHighlightFollowsIt) {
  open();
  EXPECT_EQ(screen->highlighted(), "");
  EXPECT_TRUE(picked("default"));
  EXPECT_TRUE(showsKey("wallpaper-preview"));
  for (const char* id : {"default", "doodle", "waves", "stars", "leaves", "deco", "graphite"}) {
    EXPECT_TRUE(showsKey(std::string("wallpaper-option-") + id)) << id;
  }
  // The log is emptied so that request 0 below is the one the tap caused, not one from signing in
  // or opening.
  service.clearLog();
  keyed<Gtk::ToggleButton>("wallpaper-option-waves").clicked();
  ASSERT_TRUE(pump([&] { return screen->highlighted() == "waves"; }));
  EXPECT_TRUE(picked("waves"));
  EXPECT_FALSE(picked("default"));
  EXPECT_TRUE(keyed<Gtk::ToggleButton>("wallpaper-option-waves").get_active());
  EXPECT_FALSE(keyed<Gtk::ToggleButton>("wallpaper-option-default").get_active());
  // The request is awaited apart from the highlight, and the assertion ends the test before an
  // empty list could be indexed.
  ASSERT_TRUE(pump([&] { return !service.requestsTo("PUT", "/api/v1/prefs/settings").empty(); }));
  EXPECT_EQ(service.requestsTo("PUT", "/api/v1/prefs/settings")[0].json(), (nlohmann::json{{"wallpaper", "waves"}}));
  picture("wallpaper_screen_column_vi");
}

TEST_F(WallpaperScreenTest, OnlyTheCoreAndTheThemeSyncWakeIt) {
  open();
  int64_t everyChange = 0;
  // This listener is the control: it proves that the event did reach the state, so an unchanged
  // wake count means the screen ignored it. It captures a local by reference and is disconnected
  // before the test ends.
  sigc::connection counting = state->signalChanged().connect([&] { ++everyChange; });
  const int64_t wakes = screen->wakes();
  state->events().onEvent(Json{{"type", "pins"}, {"bot_id", 77}, {"total", 0}, {"pins", Json::array()}});
  EXPECT_GE(everyChange, 1) << "the whole state was told";
  EXPECT_EQ(screen->wakes(), wakes) << "a chat's pins are no part of the screen";

  runStep(state->themeSync().setWallpaper("waves"));
  EXPECT_GT(screen->wakes(), wakes);
  EXPECT_EQ(screen->highlighted(), "waves");
  counting.disconnect();
}

TEST_F(WallpaperScreenTest, AnUnknownWallpaperHighlightsTheDefault) {
  runStep(state->themeSync().setWallpaper("no-such-wallpaper"));
  open();
  // The state keeps the unknown id as it was set; the fallback is the screen's alone.
  EXPECT_EQ(state->themeSync().activeWallpaper(), "no-such-wallpaper");
  EXPECT_EQ(screen->highlighted(), "");
  EXPECT_TRUE(picked("default"));
}

TEST_F(WallpaperScreenTest, OnTheLightPaletteTheHighlightFollowsTheLightSetting) {
  // Set while dark is active, this belongs to the dark palette. Choosing leaves under light must
  // not overwrite it, which the return to dark at the end checks.
  runStep(state->themeSync().setWallpaper("stars"));
  open();
  EXPECT_TRUE(picked("stars"));
  theme.controller.choose(AppTheme::light);
  ASSERT_TRUE(pump([&] { return screen->highlighted() == ""; })) << "the light setting is still the default";
  keyed<Gtk::ToggleButton>("wallpaper-option-leaves").clicked();
  ASSERT_TRUE(pump([&] { return screen->highlighted() == "leaves"; })) << "shown once the server took it";
  picture("wallpaper_screen_light");
  theme.controller.choose(AppTheme::dark);
  ASSERT_TRUE(pump([&] { return screen->highlighted() == "stars"; }));
}

TEST_F(WallpaperScreenTest, From760WideThePreviewAndTheGridSitSideBySide) {
  const struct {
    int width;
    bool sideBySide;
  } cases[] = {{760, true}, {759, false}, {1100, true}, {480, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    open(c.width, 760);
    ASSERT_TRUE(pump([&] { return screen->sideBySide() == c.sideBySide; }));
    idle();
    if (c.width == 1100) picture("wallpaper_screen_wide_vi");
    // The page is popped before the next width is opened, leaving the pointer stale until open()
    // sets it again.
    navigator.pop();
    settle();
  }
}

TEST(WallpaperPreviewHeightTest, TheColumnsPreviewTakes42PercentWithinItsBounds) {
  // 42 percent of 700 is 294, which lies within the bounds. 400 gives 168 and is raised to 250,
  // 857 gives 359.94 and is expected as 360, and 2000 gives 840 and is held at 360.
  const struct {
    int body;
    int preview;
  } cases[] = {{400, 250}, {700, 294}, {857, 360}, {2000, 360}, {0, 250}};
  for (const auto& c : cases) EXPECT_EQ(WallpaperScreen::previewHeight(c.body), c.preview) << c.body;
}

}  // namespace
}  // namespace plimo::testing
