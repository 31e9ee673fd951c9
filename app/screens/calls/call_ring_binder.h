#pragma once

// Rings the desktop for the call ringing here: while the call controller rings for an incoming call
// the ringer shows its notification, whose answer and decline buttons act on that call only; when
// the ring ends the notification goes, and a call the caller gave up while the application was in
// the background leaves a missed-call notification that opens the calls tab.

#include <functional>
#include <optional>
#include <string>

#include <sigc++/connection.h>

#include "app/async/clock.h"
#include "app/async/task.h"
#include "app/calls/call_controller.h"
#include "app/desktop/desktop_ringer.h"

namespace plimo::calls_view {

class CallRingBinder {
 public:
  static constexpr async::Millis kHapticRepeat{2000};

  struct Inputs {
    bool haptics = false;
    std::function<bool()> inForeground;
    std::function<void()> openCalls;
    std::function<void()> hapticPulse;
    std::function<void()> bringToFront;
    // A message notification: title, body, key and click.
    std::function<async::Task<void>(std::string title, std::string body, std::string key, std::function<void()> click)>
        notifyMissed;
  };

  // Starts at once: a call that already rings rings on the desktop now. `clock`, `controller` and
  // `ringer` outlive the binder.
  CallRingBinder(async::Clock& clock, calls::CallController& controller, desktop::DesktopRinger& ringer, Inputs inputs);
  ~CallRingBinder();
  CallRingBinder(const CallRingBinder&) = delete;
  CallRingBinder& operator=(const CallRingBinder&) = delete;

  // Stops listening and takes the notification of a ring in progress away, without a missed-call
  // notification. Also done by the destructor.
  void dispose();

  const std::optional<std::string>& ringingId() const { return _ringingId; }

 private:
  void _changed();
  void _endRing(bool missed);
  void _pressed(const desktop::RingAction& action);

  calls::CallController& _controller;
  desktop::DesktopRinger& _ringer;
  Inputs _in;
  sigc::connection _listening;
  sigc::connection _actions;
  std::optional<std::string> _ringingId;
  std::string _ringingName;
  async::Timer _haptic;
  bool _disposed = false;
};

}  // namespace plimo::calls_view
