#pragma once

// WindowQuit: the orderly quit while no tray holds the window. The window's close button, the
// application's "quit" action and a termination signal end the application through it: like the
// tray's quit it first asks the work that must end (a call's hang-up, a storage delete, a sign-out
// under way), hides the window while that work is waited for (each wait bounded), and only then
// destroys the window, which ends the application.

#include <functional>

#include "app/async/clock.h"
#include "app/async/deferred.h"
#include "app/async/task.h"
#include "app/desktop/desktop_window.h"
#include "app/desktop/exit_work.h"

namespace plimo::desktop {

class WindowQuit {
 public:
  // `window` and `clock` must outlive this.
  WindowQuit(DesktopWindow& window, async::Clock& clock) : _window(window), _clock(clock) {}

  // Runs the quit once; a request during a running quit waits for that one. A quit that failed (the
  // window could not be destroyed) calls `quitAborted`, passes the failure on, and may be asked again.
  async::Task<void> quit();
  bool quitting() const { return _run.running(); }

  // Hooks the application installs, as for the tray.
  ExitWork::Pending beforeQuit;
  ExitWork::Pending pendingCleanup;
  std::function<void()> quitAborted;

 private:
  async::Task<void> _quitOnce();

  DesktopWindow& _window;
  async::Clock& _clock;
  QuitRun _run;
};

}  // namespace plimo::desktop
