#pragma once

// Page chrome: what the platform draws around the application's pages (a browser's or phone's bars)
// follows the palette's brightness. The desktop has none, so the hook does nothing here; the
// following itself is kept so a platform with page chrome only fills in the hook.

#include <sigc++/sigc++.h>

#include <functional>

#include "app/appearance/plimo_palette.h"
#include "app/appearance/theme_controller.h"

namespace plimo {

// The platform hook: nothing on the desktop.
void paintPageChrome(Brightness brightness);

// Calls `paint` once at once with the controller's brightness, then after each notification of the
// controller whose palette brightness differs from the last one painted (not on every notification).
// The listener lives until the returned connection is dropped or the controller goes.
sigc::connection followPageChrome(ThemeController& controller,
                                  std::function<void(Brightness)> paint = paintPageChrome);

}  // namespace plimo
