/*
 * Connects the tray item, the main window and the stored desktop choices. `startTray` makes a
 * controller only once a tray host is there, and `start` loads the choices before it sends the
 * menu. Clicks come in through the callbacks set in the constructor, and menu clicks run as tasks
 * in `_steps`. The quit entry and a window close that is not turned into hiding both lead through
 * `_quit` to `_quitOnce`, which takes the icon away before it destroys the window. Once `_removed`
 * is set, nothing more is sent to the tray.
 */
#include "app/desktop/tray_controller.h"

#include <glib.h>

#include <algorithm>

#include "app/async/wait_bounded.h"
#include "app/localisation/localisation.h"

namespace plimo::desktop {

namespace {

constexpr const char* kTitle = "PLIMO Chat";

}  // namespace

TrayController::TrayController(std::unique_ptr<LinuxTray> tray, DesktopWindow& window, LinuxAutostart autostart,
                               FileTrayStore store, DrawIcon draw, async::Clock& clock)
    : _tray(std::move(tray)),
      _window(window),
      _autostartFile(std::move(autostart)),
      _store(std::move(store)),
      _draw(std::move(draw)),
      _clock(clock) {
  // The item calls back on the loop; the controller owns the tray, so these end with it.
  _tray->onActivate = [this] { onLeftClick(); };
  _tray->onClicked = [this](const std::string& key) { _steps.add(onMenu(key)); };
}

TrayController::~TrayController() {
  // Stopped first, because running menu steps use this object.
  _steps.cancelAll();
  _tray->onActivate = nullptr;
  _tray->onClicked = nullptr;
}

bool TrayController::startHiddenFrom(const std::vector<std::string>& arguments) {
  return std::find(arguments.begin(), arguments.end(), "--hidden") != arguments.end();
}

async::Task<void> TrayController::start(bool hidden) {
  std::optional<std::string> closeToTray = co_await _store.read("desktop.closeToTray");
  // Only a stored "false" turns this off; a missing or unknown value leaves it on.
  _closeToTray = closeToTray != "false";
  std::optional<std::string> autostart = co_await _store.read("desktop.autostart");
  // No stored choice means a first start, which turns autostart on.
  if (!autostart) {
    try {
      _autostartFile.set(true);
    } catch (const std::exception& error) {
      g_message("plimochat: tray: autostart entry: %s", error.what());
    }
    co_await _store.write("desktop.autostart", "true");
    _autostart = true;
  } else {
    _autostart = *autostart == "true";
    if (_autostart) {
      bool present = false;
      try {
        present = _autostartFile.enabled();
      } catch (const std::exception&) {
      }
      // The choice says on but the entry is gone, so it counts as switched off elsewhere and is
      // not created again. An `enabled` that throws counts as gone too.
      if (!present) {
        _autostart = false;
        co_await _store.write("desktop.autostart", "false");
      } else {
        // The entry starts the program that runs now, whichever wrote it.
        try {
          _autostartFile.refresh();
        } catch (const std::exception& error) {
          g_message("plimochat: tray: autostart entry: %s", error.what());
        }
      }
    }
  }
  co_await unread(0);
  _sendMenu();
  _changed.emit();
  // Last, so the window goes away only after the choices are loaded and the menu is built.
  if (hidden) _hideWindow();
}

void TrayController::_setIcon(int count) {
  // Limits the pictures to eleven, 0 to 10: a count of 25 draws badge 10 and a negative one draws
  // 0.
  int badge = count < 1 ? 0 : std::min(count, 10);
  auto cached = _iconCache.find(badge);
  try {
    // Each badge is drawn once. A failed drawing is not cached and leaves the tray's present icon
    // as it is.
    if (cached == _iconCache.end()) cached = _iconCache.emplace(badge, _draw(badge)).first;
  } catch (const std::exception& error) {
    g_message("plimochat: tray: icon for %d: %s", badge, error.what());
    return;
  }
  if (!_removed) _tray->setIcon(cached->second);
}

async::Task<void> TrayController::unread(int count) {
  _unreadCount = count;
  int badge = count <= 0 ? 0 : std::min(count, 10);
  // Going from 12 to 15 unread keeps badge 10, so no icon is sent, but the tooltip below shows the
  // full count and changes.
  if (badge != _shownBadge) {
    _shownBadge = badge;
    _setIcon(count);
  }
  std::string tooltip = count > 0 ? std::string(kTitle) + " · " + trf("{n} tin chưa đọc", {{"n", count}}) : kTitle;
  if (tooltip != _shownTooltip) {
    _shownTooltip = tooltip;
    if (!_removed) _tray->setTooltip(tooltip);
  }
  co_return;
}

void TrayController::_sendMenu() {
  // Rebuilt as a whole at each change, since the labels follow the language and the state. The
  // notifications label names what a click will do, so it offers to turn them off while they are
  // on.
  _menu = {
      {false, "open", std::string(tr("Mở PLIMO Chat")), std::nullopt},
      {false, "notifications",
       std::string(_notificationsOn ? tr("Tắt thông báo tin mới") : tr("Bật thông báo tin mới")), std::nullopt},
      {false, "autostart", std::string(tr("Khởi động cùng máy")), _autostart},
      {true, "", "", std::nullopt},
      {false, "quit", std::string(tr("Thoát PLIMO Chat")), std::nullopt},
  };
  if (!_removed) _tray->setItems(_menu);
}

async::Task<void> TrayController::languageChanged() {
  // The tooltip is compared by text, so a new language sends it again.
  co_await unread(_unreadCount);
  _sendMenu();
}

void TrayController::notifications(bool on) {
  _notificationsOn = on;
  _sendMenu();
}

async::Task<void> TrayController::setAutostart(bool on) {
  _autostart = on;
  try {
    _autostartFile.set(on);
  } catch (const std::exception& error) {
    g_message("plimochat: tray: autostart entry: %s", error.what());
  }
  // The menu and the listeners learn of the choice before the write is awaited, so a slow store
  // does not delay them.
  _sendMenu();
  _changed.emit();
  co_await _store.write("desktop.autostart", on ? "true" : "false");
}

async::Task<void> TrayController::setCloseToTray(bool on) {
  _closeToTray = on;
  _changed.emit();
  co_await _store.write("desktop.closeToTray", on ? "true" : "false");
}

async::Task<void> TrayController::takeEarlierChoices() {
  std::map<std::string, std::string> earlier = co_await _store.takeEarlier();
  // Without an earlier value the present choice stays.
  if (auto it = earlier.find("desktop.closeToTray"); it != earlier.end()) _closeToTray = it->second != "false";
  _changed.emit();
}

async::Task<void> TrayController::onMenu(std::string key) {
  if (key == "open") {
    // Ignored during a quit, which hides or destroys the window.
    if (!_quitting) _showWindow();
  } else if (key == "notifications") {
    // Only asks for the opposite state; the label changes when `notifications` is called with the
    // result.
    if (onNotificationsToggle) co_await onNotificationsToggle(!_notificationsOn);
  } else if (key == "autostart") {
    co_await setAutostart(!_autostart);
  } else if (key == "quit") {
    // A menu click has no caller to take the exception, so it ends in the log.
    try {
      co_await _quit();
    } catch (const std::exception& error) {
      g_message("plimochat: tray: quit failed: %s", error.what());
    }
  }
}

void TrayController::onLeftClick() {
  if (_quitting) return;
  // The click itself may take the focus from the window, so one that was in front a moment ago
  // counts as focused; otherwise the click would show it again instead of hiding it. A visible
  // window behind others is brought forward.
  if (_window.isVisible() && (_window.wasInFrontJustNow() || _window.isFocused())) {
    _hideWindow();
  } else {
    _showWindow();
  }
}

void TrayController::_hideWindow() {
  if (_tray->hostRegistered()) {
    _window.hide();
    _window.markHidden();
  } else {
    // Without a tray host a hidden window could not be brought back.
    _window.minimise();
    _window.markBlurred();
  }
}

void TrayController::_showWindow() {
  // `_hideWindow` may have minimised the window instead of hiding it.
  if (_window.isMinimised()) _window.restore();
  _window.show();
  _window.markShown();
  _window.focus();
}

async::Task<bool> TrayController::onWindowCloseRequested() {
  // `closeQuits`, when set and answering true, overrides the close-to-tray choice. The result is
  // true when the window was only put away and false after the quit has run.
  if (_closeToTray && !(closeQuits && closeQuits())) {
    _hideWindow();
    co_return true;
  }
  co_await _quit();
  co_return false;
}

async::Task<void> TrayController::_removeIcon() {
  if (_removed) co_return;
  // Set before the wait, so a second call returns at once and no update reaches a tray that is
  // closing.
  _removed = true;
  co_await _tray->close();
}

async::Task<void> TrayController::_quit() {
  co_await _quitRun.run([this] { return _quitOnce(); },
                        [this] {
                          // A new quit may start; the tray keeps working ("open" still shows the window).
                          _quitting = false;
                          if (quitAborted) quitAborted();
                        });
}

async::Task<void> TrayController::_quitOnce() {
  _quitting = true;
  const ExitWork work = ExitWork::ask(beforeQuit, pendingCleanup);
  if (work.any()) {
    try {
      _window.hide();
    } catch (...) {
    }
    async::Deferred<void> removed;
    // The object and the result are passed as parameters, not captured, because the lambda is gone
    // before the coroutine ends. `removed` is resolved after a failure too.
    async::Task<void> removing = [](TrayController* self, async::Deferred<void> removed) -> async::Task<void> {
      try {
        co_await self->_removeIcon();
      } catch (...) {
      }
      removed.resolve();
    }(this, removed);
    // The icon gets a second to disappear before the remaining work is awaited; a slow bus does
    // not hold that work up any longer.
    co_await async::waitBounded(removed, async::Millis(1000), _clock);
    co_await work.wait(_clock);
    // The removal uses this object, so it has to end before the quit goes on.
    co_await std::move(removing);
  }
  try {
    // Does the removal when there was no work to wait for; otherwise `_removed` is already set and
    // this returns at once.
    co_await _removeIcon();
  } catch (...) {
  }
  _window.destroy();
}

async::Task<std::unique_ptr<TrayController>> startTray(std::string busAddress, bool hidden, DesktopWindow& window,
                                                       LinuxAutostart autostart, FileTrayStore store,
                                                       TrayController::DrawIcon draw, async::Clock& clock) {
  std::unique_ptr<LinuxTray> tray;
  try {
    tray = co_await LinuxTray::start(busAddress, clock);
    // A hidden start waits 20 s instead of 2 s, as the tray is then the user's way to the window.
    bool host = co_await tray->waitForHost(async::Millis(hidden ? 20000 : 2000));
    if (!host) {
      co_await tray->close();
      co_return nullptr;
    }
  } catch (const std::exception& error) {
    g_message("plimochat: tray: not started: %s", error.what());
    co_return nullptr;
  }
  auto controller = std::make_unique<TrayController>(std::move(tray), window, std::move(autostart), std::move(store),
                                                     std::move(draw), clock);
  // The clean-up has to await the tray's close, which C++ does not allow inside a catch block, so
  // the result is carried out in a flag.
  bool started = false;
  try {
    window.preventClose(true);
    co_await controller->start(hidden);
    started = true;
  } catch (const std::exception& error) {
    g_message("plimochat: tray: not started: %s", error.what());
  }
  if (started) co_return controller;
  try {
    // Without a controller nobody would answer a close request, so the window must close by itself
    // again.
    window.preventClose(false);
  } catch (...) {
  }
  co_await controller->tray().close();
  co_return nullptr;
}

}  // namespace plimo::desktop
