#pragma once

// The theme as the application starts it: the controller booted from the device's theme store, the
// platform's light or dark preference it will follow, and the generated GTK style sheet kept in step
// with it. Main thread only.

#include <memory>

#include "app/appearance/theme_controller.h"
#include "app/appearance/theme_store.h"
#include "app/controls/theme_css.h"

namespace plimo {

// Everything the controller leans on, owned together so that nothing it refers to goes away first.
class Themes {
 public:
  Themes(std::unique_ptr<ThemeStore> store, std::unique_ptr<PlatformBrightness> platform);
  ~Themes();
  Themes(const Themes&) = delete;
  Themes& operator=(const Themes&) = delete;

  ThemeController& controller() { return _controller; }
  PlatformBrightness& platform() { return *_platform; }
  ThemeCss& css() { return *_css; }

 private:
  // Declared in dependency order: the controller refers to both above it, the style sheet to it.
  std::unique_ptr<ThemeStore> _store;
  std::unique_ptr<PlatformBrightness> _platform;
  ThemeController _controller;
  std::unique_ptr<ThemeCss> _css;
};

// Builds the controller on `store` (which must not be null) and boots it, so the stored choice is read
// once, synchronously, before the first frame; then installs its style sheet for the default screen.
// Without `platform`, the desktop's preference as GTK sees it. The controller is not yet attached to
// the platform: the caller does that once the rest of start-up is ready for a palette swap.
std::unique_ptr<Themes> startThemes(std::unique_ptr<ThemeStore> store,
                                    std::unique_ptr<PlatformBrightness> platform = nullptr);

}  // namespace plimo
