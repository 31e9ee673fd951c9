/*
 * Tracks whether the window is focused, minimized or hidden, and reports changes. The event
 * methods all go through _set(), which calls the callbacks only when one of the three values
 * differs.
 */
#include "app/desktop/desktop_presence.h"

namespace plimo::desktop {

bool DesktopPresence::wasInFrontJustNow() const {
  if (_focused) return true;
  if (!_lastBlurAt) return false;
  // The comparison is strict: after a blur at 1000 ms, the answer turns false at exactly 1000 +
  // kFrontGraceMs.
  return _clock.monotonicMs() - *_lastBlurAt < kFrontGraceMs;
}

void DesktopPresence::watch() {
  if (_watching) return;
  _watching = true;
  if (onVisible) onVisible(visible());
}

void DesktopPresence::shown() { _set(_focused, false, false); }

void DesktopPresence::hidden() {
  // Forgetting the blur time ends the grace period at once; only blur() starts one.
  _lastBlurAt.reset();
  _set(false, _minimized, true);
}

void DesktopPresence::blurred() {
  _lastBlurAt.reset();
  _set(false, _minimized, std::nullopt);
}

void DesktopPresence::closeRequested() {
  if (onCloseRequest) onCloseRequest();
}

void DesktopPresence::focus() { _set(true, _minimized, false); }

void DesktopPresence::blur() {
  _lastBlurAt = _clock.monotonicMs();
  _set(false, _minimized, std::nullopt);
}

void DesktopPresence::minimize() { _set(_focused, true, std::nullopt); }

void DesktopPresence::windowEvent(std::string_view name) {
  if (name == "show") {
    shown();
  } else if (name == "hide") {
    hidden();
  }
}

// An empty `hidden` keeps the current value. The fields are stored before the callbacks run, so
// these see the new state.
void DesktopPresence::_set(bool focused, bool minimized, std::optional<bool> hidden) {
  const bool windowHidden = hidden.value_or(_windowHidden);
  if (focused == _focused && minimized == _minimized && windowHidden == _windowHidden) return;
  _focused = focused;
  _minimized = minimized;
  _windowHidden = windowHidden;
  if (onVisible) onVisible(visible());
  if (onChange) onChange();
}

}  // namespace plimo::desktop
