#pragma once

// What a view on the shared beat does while its window is out of sight: the desktop integration
// tells the beat the window is hidden (minimised, or the window itself hidden to the tray). Nothing
// of the view may then be left on the clock to wake the loop; shown again, it moves on.

#include <gtest/gtest.h>
#include <glib.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include "app/async/virtual_clock.h"
#include "app/controls/paced_loop.h"
#include "app/controls/second_clock.h"

namespace plimo::testing {

// Runs what the loop has ready, up to a bound.
inline void settleLoop() {
  for (int i = 0; i < 10000 && Gtk::Main::events_pending(); ++i) Gtk::Main::iteration(false);
}

enum class HiddenHow { minimised, toTray };

inline const char* hiddenName(HiddenHow how) { return how == HiddenHow::minimised ? "minimised" : "hidden to the tray"; }

// Hides `window` as `how` says; the wake-ups the clock still has armed (timers waiting to fire).
inline size_t hideWindow(Gtk::Window& window, PacedBeat& beat, async::VirtualClock& clock, HiddenHow how) {
  if (how == HiddenHow::toTray) window.hide();
  beat.setWindowVisible(false);
  beat.setLifecycle(AppLifecycle::hidden);
  beat.setLifecycle(AppLifecycle::paused);
  clock.drain();
  settleLoop();
  return clock.pendingTimers();
}

inline void showWindow(Gtk::Window& window, PacedBeat& beat, async::VirtualClock& clock) {
  window.show();
  for (int i = 0; i < 1000 && !window.get_mapped(); ++i) g_main_context_iteration(nullptr, TRUE);
  beat.setWindowVisible(true);
  beat.setLifecycle(AppLifecycle::resumed);
  clock.drain();
  settleLoop();
}

}  // namespace plimo::testing
