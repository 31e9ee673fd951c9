#pragma once

// The tray's behaviour: the unread badge and tooltip, the tray menu and what its entries do, hiding
// the window to the tray instead of closing it, and the orderly quit. Keeps the desktop choices in
// "desktop.json".

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sigc++/signal.h>

#include "app/async/clock.h"
#include "app/async/deferred.h"
#include "app/async/task.h"
#include "app/async/task_group.h"
#include "app/desktop/autostart.h"
#include "app/desktop/desktop_window.h"
#include "app/desktop/exit_work.h"
#include "app/desktop/linux_tray.h"
#include "app/desktop/tray_icon.h"
#include "app/desktop/tray_store.h"

namespace plimo::desktop {

class TrayController {
 public:
  // The pictures of a badge value (0 to 10); throws when they cannot be drawn.
  using DrawIcon = std::function<std::vector<TrayPixmap>(int badge)>;
  // A pending result (an unfinished sign-out, a call's hang-up), or nothing.
  using Pending = ExitWork::Pending;

  static constexpr async::Millis kCleanupLimit = ExitWork::kCleanupLimit;

  // `window` and `clock` must outlive the controller; the controller owns the tray.
  TrayController(std::unique_ptr<LinuxTray> tray, DesktopWindow& window, LinuxAutostart autostart,
                 FileTrayStore store, DrawIcon draw, async::Clock& clock);
  ~TrayController();

  static bool startHiddenFrom(const std::vector<std::string>& arguments);

  async::Task<void> start(bool hidden);
  async::Task<void> unread(int count);
  async::Task<void> languageChanged();
  void notifications(bool on);
  async::Task<void> setAutostart(bool on);
  async::Task<void> setCloseToTray(bool on);
  async::Task<void> takeEarlierChoices();
  async::Task<void> onMenu(std::string key);
  void onLeftClick();
  // True when the window was hidden, false when the application quits.
  async::Task<bool> onWindowCloseRequested();

  bool closeToTray() const { return _closeToTray; }
  bool autostart() const { return _autostart; }
  bool notificationsOn() const { return _notificationsOn; }
  bool quitting() const { return _quitting; }
  const std::vector<TrayItem>& menu() const { return _menu; }
  LinuxTray& tray() { return *_tray; }
  // Emitted when the close-to-tray or autostart flag changed (from the menu, the settings or the start).
  sigc::signal<void()>& signalChanged() { return _changed; }

  // Hooks the application installs.
  std::function<async::Task<void>(bool on)> onNotificationsToggle;
  std::function<bool()> closeQuits;
  Pending pendingCleanup;
  Pending beforeQuit;
  std::function<void()> quitAborted;

 private:
  void _sendMenu();
  void _setIcon(int badge);
  void _hideWindow();
  void _showWindow();
  async::Task<void> _removeIcon();
  async::Task<void> _quit();
  async::Task<void> _quitOnce();

  std::unique_ptr<LinuxTray> _tray;
  DesktopWindow& _window;
  LinuxAutostart _autostartFile;
  FileTrayStore _store;
  DrawIcon _draw;
  async::Clock& _clock;
  std::map<int, std::vector<TrayPixmap>> _iconCache;
  bool _removed = false;

  bool _closeToTray = true;
  bool _autostart = false;
  bool _notificationsOn = true;
  int _unreadCount = 0;
  int _shownBadge = -1;
  std::optional<std::string> _shownTooltip;
  std::vector<TrayItem> _menu;
  bool _quitting = false;
  QuitRun _quitRun;
  sigc::signal<void()> _changed;
  async::TaskGroup _steps{"tray"};
};

// Starts the tray on the bus at `busAddress` ("" for the session bus): no controller when no tray
// host shows up within 20 s (started hidden) or 2 s. The caller shows the window when it gets none.
async::Task<std::unique_ptr<TrayController>> startTray(std::string busAddress, bool hidden, DesktopWindow& window,
                                                       LinuxAutostart autostart, FileTrayStore store,
                                                       TrayController::DrawIcon draw, async::Clock& clock);

}  // namespace plimo::desktop
