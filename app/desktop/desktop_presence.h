#pragma once

// DesktopPresence: the one record of whether the main window is focused, minimised or hidden, fed by
// the window's events (WindowPresenceLink) and by whoever shows or hides the window on purpose (the
// start-up, the tray). From it the rest of the application learns whether the user is looking at the
// window now (`active`) and whether it was in front a moment ago (`wasInFrontJustNow`: a click on the
// tray icon blurs the window before the click arrives, so "in front" outlives a blur by 600 ms).

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "app/async/clock.h"

namespace plimo::desktop {

class DesktopPresence {
 public:
  static constexpr int64_t kFrontGraceMs = 600;

  // `clock` must outlive the presence; it dates blurs.
  explicit DesktopPresence(async::Clock& clock) : _clock(clock) {}
  DesktopPresence(const DesktopPresence&) = delete;
  DesktopPresence& operator=(const DesktopPresence&) = delete;

  // Called after every change of focused, minimised or hidden.
  std::function<void()> onChange;
  // Told whether the window can be seen (not hidden, not minimised) at `watch` and after each change:
  // the paced animations sleep while it cannot.
  std::function<void(bool visible)> onVisible;
  // The user asked to close the window; none lets the window close.
  std::function<void()> onCloseRequest;

  bool focused() const { return _focused; }
  bool minimized() const { return _minimized; }
  bool windowHidden() const { return _windowHidden; }
  bool watching() const { return _watching; }
  bool active() const { return _focused && !_windowHidden && !_minimized; }
  bool visible() const { return !_windowHidden && !_minimized; }
  bool wasInFrontJustNow() const;

  // Runs once: marks the presence watching and tells `onVisible` where things stand.
  void watch();

  // The window was shown on purpose (or restored): neither minimised nor hidden; focus unchanged.
  void shown();
  // The window went to the tray (or never showed): unfocused and hidden; forgets the last blur.
  void hidden();
  // The window was minimised on purpose: unfocused; forgets the last blur.
  void blurred();

  // Window events.
  void closeRequested();
  void focus();
  void blur();
  void minimize();
  // Restore, maximise and unmaximise all mean the window is on screen.
  void restore() { shown(); }
  // "show" and "hide"; other names are ignored.
  void windowEvent(std::string_view name);
  // The answer to "is the window focused?" asked when the account is entered; the last writer wins.
  void focusAnswer(bool focused) { _set(focused, _minimized, std::nullopt); }

 private:
  void _set(bool focused, bool minimized, std::optional<bool> hidden);

  async::Clock& _clock;
  bool _focused = true;
  bool _minimized = false;
  bool _windowHidden = false;
  bool _watching = false;
  std::optional<int64_t> _lastBlurAt;
};

}  // namespace plimo::desktop
