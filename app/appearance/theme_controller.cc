/*
 * Resolves the theme choice to a palette and puts it in force. boot() sets the state directly,
 * without signals; later changes from the user, the account or the platform go through _apply(),
 * which swaps palettes and notifies in a fixed order.
 */
#include "app/appearance/theme_controller.h"

#include "app/appearance/app_theme_css.h"

namespace plimo {

ThemeController::ThemeController(ThemeStore& store, PlatformBrightness& platform)
    : _store(store), _platform(platform) {}

ThemeController::~ThemeController() { dispose(); }

const PlimoPalette& ThemeController::_resolve() const {
  const bool light = _choice == AppTheme::light ||
                     (_choice == AppTheme::system && _platform.brightness() == Brightness::light);
  return PlimoPalette::forBrightness(light ? Brightness::light : Brightness::dark);
}

void ThemeController::boot() {
  _choice = _store.readSync().value_or(AppTheme::dark);
  _palette = &_resolve();
  _lightSeen = _palette->brightness == Brightness::light;
  PlimoPalette::setCurrent(*_palette);
}

void ThemeController::attach() {
  if (_platformConnection.connected()) return;
  _platformConnection =
      _platform.connectChanged(sigc::mem_fun(*this, &ThemeController::didChangePlatformBrightness));
}

void ThemeController::choose(AppTheme theme) {
  _store.write(theme);
  const AppTheme old = _choice;
  _choice = theme;
  // Switching between "system" and the explicit choice it resolves to swaps nothing but is still a
  // change for the settings that show the choice.
  if (!_apply() && _choice != old) _changed.emit();
}

bool ThemeController::_apply() {
  const PlimoPalette& next = _resolve();
  // Each palette is a single object, so equal addresses mean there is nothing to swap.
  if (&next == _palette) return false;
  ++_revision;
  _revisionChanged.emit(_revision);
  _palette = &next;
  if (next.brightness == Brightness::light) _lightSeen = true;
  // Must precede the signal and the rebuild below, because views redrawn by them read the current
  // palette at once.
  PlimoPalette::setCurrent(next);
  _changed.emit();
  if (_rebuildAll) _rebuildAll();
  return true;
}

void ThemeController::adopt(std::string_view name) {
  const auto theme = parseStored(name);
  // Skipping an equal choice avoids storing it again.
  if (theme && *theme != _choice) choose(*theme);
}

void ThemeController::didChangePlatformBrightness() {
  if (_choice == AppTheme::system) _apply();
}

const std::string& ThemeController::theme() {
  // Map entries do not move, so a returned reference stays valid when the other brightness is
  // added.
  auto [it, inserted] = _themeCache.try_emplace(_palette->brightness);
  if (inserted) it->second = buildAppTheme(*_palette);
  return it->second;
}

// Can run twice, as it does when called before destruction.
void ThemeController::dispose() {
  _platformConnection.disconnect();
  _revisionChanged.clear();
  _changed.clear();
  _rebuildAll = nullptr;
}

}  // namespace plimo
