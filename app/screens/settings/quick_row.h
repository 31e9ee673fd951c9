#pragma once

// The settings page's quick sign-in switch ("set-quick"): whether this device signs the account in
// without its password. Turning it on runs the enrolment flow, turning it off asks the state; while
// either runs the switch is off limits. The page makes the row only where the device offers a quick
// sign-in method (QuickState::quickSwitchShown), which this platform never does.

#include <memory>

#include "app/async/change_watch.h"
#include "app/async/task.h"
#include "app/screens/settings/settings_rows.h"

namespace plimo {

class AppState;

class QuickRow : public SettingsSwitch {
 public:
  explicit QuickRow(AppState& state);
  ~QuickRow() override;

  bool busy() const { return _busy; }

 private:
  void _refresh();
  async::Task<void> _flip(bool on);

  AppState& _state;
  bool _busy = false;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
  // The core and quick sign-in: no other area wakes the row.
  async::ChangeWatch _stateChanged;
};

}  // namespace plimo
