#pragma once

// The wide button at the bottom of the Bot and Chats sections while a newer build is offered: it
// shows how far the download and install have come and starts the update. The chat list hands it the
// state's update values and rebuilds nothing else when they change.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/progressbar.h>
#include <gtkmm/spinner.h>

#include <functional>
#include <optional>
#include <string>

#include "app/async/task.h"
#include "app/async/task_group.h"
#include "app/controls/menu_guard.h"
#include "app/state/app_state.h"

namespace plimo {

struct UpdateBarInputs {
  // The fraction downloaded (0 to 1); none while no download runs.
  std::optional<double> progress;
  bool downloaded = false;
  bool installing = false;
  // An update asked for here or elsewhere (a room's end card, an earlier bar) has not ended.
  bool applying = false;
  std::string version;
  // The last update that failed was this same version.
  bool failedBefore = false;
  // Why the last download failed; "" when none did.
  std::string error;

  friend bool operator==(const UpdateBarInputs&, const UpdateBarInputs&) = default;
};

// The bar's text; `starting` is the bar's own flag (the user started the update, it has not ended).
std::string updateBarLabel(const UpdateBarInputs& in, bool starting);
// The bar's inputs from the state's update values.
UpdateBarInputs updateBarInputs(const AppState& state);

class UpdateBar : public Gtk::Box {
 public:
  // `guard` (the home screen's) and `clock` must outlive the bar. `onUpdate` is the state's
  // applyUpdate.
  UpdateBar(MenuGuard& guard, async::Clock& clock, std::function<async::Task<void>()> onUpdate, UpdateBarInputs inputs);

  void setInputs(UpdateBarInputs inputs);
  bool starting() const { return _starting; }
  bool busy() const { return _starting || _in.installing || _in.applying || _in.progress.has_value(); }
  std::string label() const { return _label.get_text(); }

 private:
  void _pressed();
  async::Task<void> _update();
  void _restyle();

  MenuGuard& _guard;
  async::Clock& _clock;
  std::function<async::Task<void>()> _onUpdate;
  UpdateBarInputs _in;
  bool _starting = false;
  Gtk::Button _button;
  Gtk::Box _face{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box _row{Gtk::ORIENTATION_HORIZONTAL, 10};
  Gtk::Spinner _spinner;
  Gtk::Label _icon;
  Gtk::Label _label;
  // The failed download's reason, under the label while nothing runs.
  Gtk::Label _problem;
  Gtk::ProgressBar _line;
  // Declared last: its steps go first. They only wait for the update, which is the state's own and
  // runs on when the bar goes.
  async::TaskGroup _steps{"home"};
};

}  // namespace plimo
