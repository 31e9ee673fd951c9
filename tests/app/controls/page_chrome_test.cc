// Page chrome follows the palette's brightness: painted once at start, then only when the brightness
// really changes, not on every notification of the theme controller.
#include "app/controls/page_chrome.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/appearance/theme_controller.h"

namespace plimo {
namespace {

TEST(PageChrome, PaintsAtStartAndOnlyWhenTheBrightnessChanges) {
  MemoryThemeStore store;
  FixedPlatformBrightness platform(Brightness::dark);
  ThemeController controller(store, platform);
  controller.boot();
  controller.attach();
  std::vector<Brightness> painted;
  sigc::connection following = followPageChrome(controller, [&](Brightness b) { painted.push_back(b); });
  EXPECT_EQ(painted, std::vector<Brightness>{Brightness::dark});

  controller.choose(AppTheme::system);  // a new choice, the same dark palette
  platform.set(Brightness::light);      // followed: the palette turns light
  controller.choose(AppTheme::light);   // a new choice, the same light palette
  platform.set(Brightness::dark);       // not followed any more: nothing changes
  controller.choose(AppTheme::dark);
  EXPECT_EQ(painted, (std::vector<Brightness>{Brightness::dark, Brightness::light, Brightness::dark}));

  following.disconnect();
  controller.choose(AppTheme::light);
  EXPECT_EQ(painted.size(), 3u);
  PlimoPalette::setCurrent(PlimoPalette::dark());
}

}  // namespace
}  // namespace plimo
