#pragma once

// The desktop section's tray options: close to the tray instead of quitting, and start with the
// computer. They show the running tray controller's flags and follow its changes (the tray menu
// changes autostart too); a flip asks the controller, which changes the flag at once and then writes
// it to "desktop.json".
//
// The application tells the state which tray controller runs (setRunningTray); the settings page has
// the section only while one does.

#include <gtkmm/box.h>

#include <sigc++/signal.h>

#include "app/screens/settings/settings_rows.h"

namespace plimo {

class AppState;

namespace desktop {
class TrayController;
}

// The running tray controller, or null while none runs.
desktop::TrayController* runningTray(AppState& state);
// `controller` (null: none any more) must outlive its entry or be replaced before it goes.
void setRunningTray(AppState& state, desktop::TrayController* controller);
// Emitted when a tray controller came or went.
sigc::signal<void()>& runningTrayChanged(AppState& state);

class TrayOptions : public Gtk::Box {
 public:
  // Needs a running tray controller (runningTray(state)).
  explicit TrayOptions(AppState& state);

  SettingsSwitch& closeToTray() { return _closeToTray; }
  SettingsSwitch& autostart() { return _autostart; }

 private:
  void _refresh();

  AppState& _state;
  SettingsSwitch _closeToTray;
  SettingsSwitch _autostart;
};

}  // namespace plimo
