// TrayOptions: the tray controller's two desktop choices as switches on the settings page.

#include "app/screens/settings/tray_options.h"

#include "app/async/task.h"
#include "app/desktop/tray_controller.h"
#include "app/localisation/localisation.h"
#include "app/state/app_state.h"

namespace plimo {
namespace {

// One entry per state, reached through attached(): the application writes it and the settings page
// reads it. The controller is null until setRunningTray gives one.
struct RunningTray {
  desktop::TrayController* controller = nullptr;
  sigc::signal<void()> changed;
};

// The change of a flag runs on the tray's own side: the page may close while the file is written.
async::Task<void> ask(AppState* state, bool closeToTray, bool on) {
  // Looked up when the task runs, not kept from the page's construction: the controller may have
  // been replaced since, and with none running the flip does nothing.
  desktop::TrayController* tray = runningTray(*state);
  if (tray == nullptr) co_return;
  if (closeToTray) {
    co_await tray->setCloseToTray(on);
  } else {
    co_await tray->setAutostart(on);
  }
}

}  // namespace

desktop::TrayController* runningTray(AppState& state) { return state.attached<RunningTray>().controller; }

// The pointer is stored before the signal goes out, so a listener that calls runningTray() already
// gets the new controller. Setting the same pointer again emits nothing.
void setRunningTray(AppState& state, desktop::TrayController* controller) {
  RunningTray& running = state.attached<RunningTray>();
  if (running.controller == controller) return;
  running.controller = controller;
  running.changed.emit();
}

sigc::signal<void()>& runningTrayChanged(AppState& state) { return state.attached<RunningTray>().changed; }

TrayOptions::TrayOptions(AppState& state)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      _state(state),
      _closeToTray("set-close-to-tray", "close_fullscreen", std::string(tr("Đóng cửa sổ thì thu vào khay")),
                   std::string(tr("Ứng dụng vẫn chạy ở khay cạnh đồng hồ và báo tin mới"))),
      _autostart("set-autostart", "power_settings_new", std::string(tr("Tự chạy khi đăng nhập máy")),
                 std::string(tr("Bắt đầu ở khay, không mở cửa sổ"))) {
  pack_start(_closeToTray, Gtk::PACK_SHRINK);
  pack_start(_autostart, Gtk::PACK_SHRINK);
  // The actions capture the state and not the page, because a flip's task may still be running
  // when the page is gone.
  AppState* at = &_state;
  _closeToTray.setAction([at](bool on) { async::spawn(ask(at, true, on), "settings"); });
  _autostart.setAction([at](bool on) { async::spawn(ask(at, false, on), "settings"); });
  // Tracked: the connection ends with the options.
  if (desktop::TrayController* tray = runningTray(_state)) {
    tray->signalChanged().connect(sigc::mem_fun(*this, &TrayOptions::_refresh));
  }
  _refresh();
  show_all();
}

// Copies both flags from the controller into the switches, at construction and on each change it
// signals. Without a controller the switches keep what they last showed.
void TrayOptions::_refresh() {
  desktop::TrayController* tray = runningTray(_state);
  if (tray == nullptr) return;
  _closeToTray.setValue(tray->closeToTray());
  _autostart.setValue(tray->autostart());
}

}  // namespace plimo
