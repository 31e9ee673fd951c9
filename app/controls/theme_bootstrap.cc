#include "app/controls/theme_bootstrap.h"

#include <stdexcept>
#include <utility>

#include "app/controls/platform_brightness.h"

namespace plimo {
namespace {

std::unique_ptr<PlatformBrightness> orGtk(std::unique_ptr<PlatformBrightness> platform) {
  if (platform) return platform;
  return std::make_unique<GtkPlatformBrightness>();
}

ThemeStore& checked(const std::unique_ptr<ThemeStore>& store) {
  if (!store) throw std::invalid_argument("startThemes: no theme store");
  return *store;
}

}  // namespace

Themes::Themes(std::unique_ptr<ThemeStore> store, std::unique_ptr<PlatformBrightness> platform)
    : _store(std::move(store)),
      _platform(orGtk(std::move(platform))),
      _controller(checked(_store), *_platform) {
  _controller.boot();
  // Installed after boot, so the first style sheet is already the stored choice's.
  _css = std::make_unique<ThemeCss>(_controller);
}

Themes::~Themes() {
  // The style sheet lets go of the controller before the controller goes.
  _css.reset();
  _controller.dispose();
}

std::unique_ptr<Themes> startThemes(std::unique_ptr<ThemeStore> store, std::unique_ptr<PlatformBrightness> platform) {
  return std::make_unique<Themes>(std::move(store), std::move(platform));
}

}  // namespace plimo
