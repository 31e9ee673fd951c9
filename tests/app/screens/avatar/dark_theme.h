#pragma once

// The application's theme for the avatar windows' tests: booted dark, with its style sheet
// installed; the dark palette is in force again afterwards.

#include <memory>

#include "app/appearance/theme_controller.h"
#include "app/controls/theme_css.h"

namespace plimo::testing {

struct DarkTheme {
  DarkTheme() {
    controller.boot();
    css = std::make_unique<ThemeCss>(controller);
  }
  ~DarkTheme() {
    css.reset();
    PlimoPalette::setCurrent(PlimoPalette::dark());
  }
  MemoryThemeStore store;
  FixedPlatformBrightness platform;
  ThemeController controller{store, platform};
  std::unique_ptr<ThemeCss> css;
};

}  // namespace plimo::testing
