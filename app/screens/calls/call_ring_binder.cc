/*
 * Follows one call controller and mirrors its incoming ring on the desktop ringer. _ringingId is
 * the state the methods share: _changed sets it when a ring starts, _endRing clears it, and
 * _pressed accepts a button only while it matches. Controller signals drive _changed and ringer
 * actions drive _pressed.
 */
#include "app/screens/calls/call_ring_binder.h"

#include "app/localisation/localisation.h"

namespace plimo::calls_view {

using calls::CallEndReason;
using calls::CallPhase;

namespace {

// Desktop notifications are best effort: a failure never reaches the call.
async::Task<void> quietly(async::Task<void> step) {
  try {
    co_await std::move(step);
  } catch (...) {
  }
}

// make() runs before the body of quietly is entered, so an exception from it, or from spawning,
// needs this second guard.
void runQuietly(std::function<async::Task<void>()> make) {
  try {
    async::spawn(quietly(make()), "call ringing");
  } catch (...) {
  }
}

}  // namespace

CallRingBinder::CallRingBinder(async::Clock& clock, calls::CallController& controller, desktop::DesktopRinger& ringer,
                               Inputs inputs)
    : _controller(controller), _ringer(ringer), _in(std::move(inputs)), _haptic(clock) {
  _listening = _controller.signalChanged().connect(sigc::mem_fun(*this, &CallRingBinder::_changed));
  _actions = _ringer.actions().connect(sigc::mem_fun(*this, &CallRingBinder::_pressed));
  _changed();
}

CallRingBinder::~CallRingBinder() { dispose(); }

void CallRingBinder::dispose() {
  if (_disposed) return;
  _disposed = true;
  _listening.disconnect();
  _actions.disconnect();
  if (_ringingId) _endRing(false);
  _haptic.stop();
}

void CallRingBinder::_changed() {
  if (_disposed) return;
  const std::optional<std::string>& id = _controller.callId();
  const bool ringingNow = _controller.phase() == CallPhase::incoming && id.has_value();
  // Ends the old ring before a new one may start. If call "a" rings and the controller moves
  // straight to an incoming "b", "a" ends without a missed-call notice, _ringingId is empty again,
  // and the code below rings "b".
  if (_ringingId && (!ringingNow || id != _ringingId)) {
    _endRing(_controller.phase() == CallPhase::ended && id == _ringingId);
  }
  if (!ringingNow || _ringingId) return;
  _ringingId = *id;
  const std::optional<BotInfo>& peer = _controller.peer();
  _ringingName = peer ? peer->name() : "";
  desktop::RingCall call{.callId = *id,
                         .name = _ringingName,
                         .avatarKey = peer ? peer->avatar : "",
                         .avatarId = peer && peer->id != 0 ? std::optional<int64_t>(peer->id) : std::nullopt};
  runQuietly([this, call] { return _ringer.ring(call); });
  if (_in.haptics && _in.hapticPulse) {
    _in.hapticPulse();
    _haptic.startPeriodic(kHapticRepeat, _in.hapticPulse);
  }
}

void CallRingBinder::_endRing(bool missed) {
  // Both values are moved out first, so the binder already counts as not ringing while the rest
  // runs.
  const std::string id = std::exchange(_ringingId, std::nullopt).value_or("");
  const std::string name = std::exchange(_ringingName, "");
  _haptic.stop();
  runQuietly([this, id] { return _ringer.stop(id); });
  if (!missed) return;
  const std::optional<CallEndReason> reason = _controller.endReason();
  const bool gaveUp = reason == CallEndReason::cancel || reason == CallEndReason::timeout;
  if (_controller.answeredAtMs() || _controller.elsewhereLabel() || !gaveUp) return;
  if (_in.inForeground && _in.inForeground()) return;
  if (!_in.notifyMissed) return;
  // The click holds copies of the two callbacks and not the binder, since a notification can be
  // clicked after the binder is gone.
  std::function<void()> click = [front = _in.bringToFront, open = _in.openCalls] {
    if (front) front();
    if (open) open();
  };
  runQuietly([notify = _in.notifyMissed, name, id, click] {
    return notify(trf("Cuộc gọi nhỡ từ {name}", {{"name", name}}), std::string(tr("Mở mục Cuộc gọi")),
                  desktop::missedCallKey(id), click);
  });
}

void CallRingBinder::_pressed(const desktop::RingAction& action) {
  if (_disposed || !_ringingId || action.callId != *_ringingId) return;
  if (_controller.callId() != _ringingId || _controller.phase() != CallPhase::incoming) return;
  if (action.answer) {
    // A failure to raise the window must not keep the call from being answered.
    try {
      if (_in.bringToFront) _in.bringToFront();
    } catch (...) {
    }
    _controller.answer();
  } else {
    _controller.decline();
  }
}

}  // namespace plimo::calls_view
