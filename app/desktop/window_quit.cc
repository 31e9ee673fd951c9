#include "app/desktop/window_quit.h"

namespace plimo::desktop {

async::Task<void> WindowQuit::quit() {
  co_await _run.run([this] { return _quitOnce(); }, quitAborted);
}

async::Task<void> WindowQuit::_quitOnce() {
  const ExitWork work = ExitWork::ask(beforeQuit, pendingCleanup);
  if (work.any()) {
    // Gone from the screen at once; the process ends when the work did.
    try {
      _window.hide();
    } catch (...) {
    }
    co_await work.wait(_clock);
  }
  _window.destroy();
}

}  // namespace plimo::desktop
