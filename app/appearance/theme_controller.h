#pragma once

// The theme choice in force and the palette it resolves to. Boots from the device's theme store before
// the first frame, follows the platform's light or dark preference while the choice is "system", and
// tells its listeners after every change. Main thread only.

#include <sigc++/sigc++.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "app/appearance/app_theme.h"
#include "app/appearance/plimo_palette.h"
#include "app/appearance/theme_store.h"

namespace plimo {

// The platform's light or dark preference. The GTK implementation follows GtkSettings and the desktop
// portal (app/controls/platform_brightness.h).
class PlatformBrightness {
 public:
  virtual ~PlatformBrightness() = default;
  virtual Brightness brightness() const = 0;
  // Called whenever the preference may have changed.
  virtual sigc::connection connectChanged(sigc::slot<void()> slot) = 0;
};

// A preference set by hand: headless runs and tests.
class FixedPlatformBrightness final : public PlatformBrightness {
 public:
  explicit FixedPlatformBrightness(Brightness b = Brightness::dark) : _brightness(b) {}
  Brightness brightness() const override { return _brightness; }
  sigc::connection connectChanged(sigc::slot<void()> slot) override { return _changed.connect(std::move(slot)); }
  // Sets the preference and announces it, as the platform would.
  void set(Brightness b) {
    _brightness = b;
    _changed.emit();
  }

 private:
  Brightness _brightness;
  sigc::signal<void()> _changed;
};

class ThemeController : public sigc::trackable {
 public:
  // Both must outlive the controller.
  ThemeController(ThemeStore& store, PlatformBrightness& platform);
  ~ThemeController();
  ThemeController(const ThemeController&) = delete;
  ThemeController& operator=(const ThemeController&) = delete;

  // Reads the stored choice (dark when none) and puts its palette in force, without notifying.
  void boot();
  // Starts following the platform's preference; once only.
  void attach();
  // The user's choice: stored (always, even when unchanged), then applied.
  void choose(AppTheme theme);
  // A theme name from the account's settings: chosen when it names a choice other than the current.
  void adopt(std::string_view name);
  // The platform's preference changed: applied while the choice is "system"; never stored.
  void didChangePlatformBrightness();
  // Stops following the platform and drops every listener. The destructor does it too.
  void dispose();

  AppTheme choice() const { return _choice; }
  const PlimoPalette& palette() const { return *_palette; }
  int revision() const { return _revision; }
  // Whether a light palette has been in force during this run.
  bool lightSeen() const { return _lightSeen; }
  bool attached() const { return _platformConnection.connected(); }

  // The toolkit's theme data for the palette in force: the generated style sheet, built once per
  // brightness.
  const std::string& theme();

  // Emitted once after every change of choice or palette.
  sigc::signal<void()>& signalChanged() { return _changed; }
  // Emitted with the new revision just before a palette swap, while the old palette is still in force.
  sigc::signal<void(int)>& signalRevision() { return _revisionChanged; }

  // What redraws every view after a palette swap (views read the current palette directly). The GTK
  // layer sets it; without it nothing more happens.
  void setRebuildAll(std::function<void()> rebuildAll) { _rebuildAll = std::move(rebuildAll); }

 private:
  const PlimoPalette& _resolve() const;
  bool _apply();

  ThemeStore& _store;
  PlatformBrightness& _platform;
  int _revision = 0;
  AppTheme _choice = AppTheme::dark;
  const PlimoPalette* _palette = &PlimoPalette::dark();
  std::map<Brightness, std::string> _themeCache;
  bool _lightSeen = false;
  sigc::connection _platformConnection;
  sigc::signal<void()> _changed;
  sigc::signal<void(int)> _revisionChanged;
  std::function<void()> _rebuildAll;
};

}  // namespace plimo
