/*
 * Reports brightness changes to a paint callback. The direct first call and the connected lambda
 * share the last painted value, so a notification with the same brightness paints nothing.
 */
#include "app/controls/page_chrome.h"

#include <memory>
#include <optional>

namespace plimo {

void paintPageChrome(Brightness) {}

sigc::connection followPageChrome(ThemeController& controller, std::function<void(Brightness)> paint) {
  auto painted = std::make_shared<std::optional<Brightness>>();
  auto follow = [&controller, painted, paint = std::move(paint)] {
    const Brightness now = controller.palette().brightness;
    if (*painted == now) return;
    *painted = now;
    paint(now);
  };
  follow();
  return controller.signalChanged().connect(std::move(follow));
}

}  // namespace plimo
