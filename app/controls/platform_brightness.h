#pragma once

// The desktop's light or dark preference, as GTK 3 sees it: the desktop portal's "color-scheme"
// setting when a portal answers with a preference, else the GTK theme's name ("Adwaita-dark" is dark).
// The application's own "gtk-application-prefer-dark-theme" is deliberately not read: the window frame
// follows the palette through it, and reading it back would make "system" follow itself.

#include <gio/gio.h>
#include <gtkmm/settings.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/appearance/theme_controller.h"
#include "app/async/task.h"
#include "app/async/task_group.h"

namespace plimo {

class GtkPlatformBrightness final : public PlatformBrightness {
 public:
  // Without settings, the default screen's. With `askPortal`, the session bus's desktop portal is read
  // (asynchronously) and followed.
  explicit GtkPlatformBrightness(Glib::RefPtr<Gtk::Settings> settings = {}, bool askPortal = true);
  ~GtkPlatformBrightness() override;
  GtkPlatformBrightness(const GtkPlatformBrightness&) = delete;
  GtkPlatformBrightness& operator=(const GtkPlatformBrightness&) = delete;

  Brightness brightness() const override;
  sigc::connection connectChanged(sigc::slot<void()> slot) override { return _changed.connect(std::move(slot)); }

  // Whether the portal has answered with a preference (for tests and diagnostics).
  std::optional<Brightness> portalPreference() const { return _portal; }

  // A GTK theme name is dark when it says so ("Adwaita-dark", "Arc-Dark", "Yaru:dark").
  static Brightness fromThemeName(std::string_view name);
  // The portal's color-scheme: 1 prefers dark, 2 prefers light, anything else states no preference.
  static std::optional<Brightness> fromColorScheme(uint32_t scheme);

 private:
  async::Task<void> _askPortal();
  // The portal's answer to `method`, or none when it failed (`unknownMethod` tells why).
  async::Task<GVariant*> _read(const char* method, bool& unknownMethod);
  static void _signal(GDBusProxy* proxy, const gchar* sender, const gchar* name, GVariant* parameters,
                      gpointer self);
  void _takeScheme(GVariant* value);
  void _announce();

  Glib::RefPtr<Gtk::Settings> _settings;
  sigc::connection _themeName;
  GDBusProxy* _proxy = nullptr;
  gulong _signalId = 0;
  std::optional<Brightness> _portal;
  sigc::signal<void()> _changed;
  // Last: the portal steps are cancelled before anything they touch goes.
  async::TaskGroup _portalSteps{"platform brightness"};
};

}  // namespace plimo
