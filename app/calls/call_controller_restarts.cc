// Keeping the media path of CallController: ICE states of the chosen leg, ICE restarts, the caller's
// later offers one at a time, and the capped reconnecting phase.

#include "app/calls/call_controller.h"

#include "app/calls/call_leg.h"
#include "app/calls/ice_config.h"
#include "app/calls/opus_tuning.h"
#include "app/kit/log.h"

namespace plimo::calls {

// Every leg records its own state, but the call reacts only to the chosen leg of an answered call
// that is active or reconnecting.
void CallController::_iceChanged(Leg& leg, const std::string& state) {
  leg.iceState = state;
  if (_chosenDevice != leg.deviceId || !_answered()) return;
  if (_phase != CallPhase::active && _phase != CallPhase::reconnecting) return;
  _iceState = state;
  if (state == "connected" || state == "completed") {
    _disconnectTimer.stop();
    _mediaFlowed();
    _leaveReconnecting();
  } else if (state == "disconnected") {
    // A repeated "disconnected" must not push the grace period out, so a running timer is left
    // alone. A state such as "checking" does not stop it either; the callback looks again and
    // restarts only if the state is still "disconnected".
    if (_disconnectTimer.running()) return;
    if (_deps.checkLine) _deps.checkLine();
    const int64_t generation = _generation;
    _disconnectTimer.start(kDisconnectGrace, [this, generation] {
      if (generation == _generation && _iceState == "disconnected") _iceRestart();
    });
  } else if (state == "failed") {
    _disconnectTimer.stop();
    if (_deps.checkLine) _deps.checkLine();
    _iceRestart();
  }
}

// Both sides come here, but only the caller makes an offer. The callee refreshes its own peer and
// then asks with a "restart" update; the caller queues a renegotiation.
void CallController::_iceRestart() {
  if (!_answered() || (_phase != CallPhase::active && _phase != CallPhase::reconnecting)) return;
  _enterReconnecting();
  if (_isCallee) {
    auto own = _legs.find(_deps.deviceId);
    if (own == _legs.end()) return;
    // The caller makes the restart offer once this side has its fresh relay credentials.
    _steps.add([](CallController* self, LegPtr leg, int64_t generation) -> async::Task<void> {
      co_await self->_run(leg, [self](Leg& l) -> async::Task<void> {
        if (l.peer) co_await self->_reconfigure(*l.peer);
      });
      // The awaits above may outlast the call; the generation taken when the step was queued keeps
      // this frame out of a later one.
      if (generation == self->_generation) self->_sendFrame("call_update", Json{{"restart", true}});
    }(this, own->second, _generation));
    return;
  }
  if (_restartPending) return;
  // Further requests before the queued run gets its turn fold into that run. _renegotiation clears
  // the flag when the turn comes, so a restart wanted after that is queued anew.
  _restartPending = true;
  _renegotiate([this](CallPeer& peer) { return _reconfigure(peer); }, true);
}

async::Task<void> CallController::_reconfigure(CallPeer& peer) {
  TurnTicket ticket = co_await _deps.tickets->fresh();
  co_await peer.setConfig(rtcConfig(ticket.iceServers, !_p2p));
}

// Runs form a chain: each waits on the old tail and leaves its own Deferred as the new one. With A
// running, B waits on A's and C on B's.
void CallController::_renegotiate(std::function<async::Task<void>(CallPeer&)> prepare, bool iceRestart) {
  async::Deferred<void> previous = _renegotiationTail;
  async::Deferred<void> mine;
  _renegotiationTail = mine;
  _steps.add(_renegotiation(std::move(previous), std::move(mine), std::move(prepare), iceRestart));
}

async::Task<void> CallController::_renegotiation(async::Deferred<void> previous, async::Deferred<void> mine,
                                                 std::function<async::Task<void>(CallPeer&)> prepare,
                                                 bool iceRestart) {
  const int64_t generation = _generation;
  co_await previous.wait();
  if (iceRestart) _restartPending = false;
  LegPtr leg = _chosenLeg();
  // Checked after the wait, since the call may have ended or changed meanwhile. An unusable run
  // sends nothing but still resolves `mine` below, or the runs behind it would hang.
  bool usable = generation == _generation && _answered() &&
                (_phase == CallPhase::active || _phase == CallPhase::reconnecting) && leg;
  std::optional<async::Deferred<void>> waitFor;
  if (usable) {
    co_await _run(leg, [this, &prepare, iceRestart, &waitFor](Leg& l) -> async::Task<void> {
      if (!l.peer) co_return;
      co_await prepare(*l.peer);
      std::string sdp = tuneOpus(co_await l.peer->offer(iceRestart));
      if (l.closed) co_return;
      l.localSdp = sdp;
      _dropAwaiting();
      _awaitedAnswer = async::Deferred<void>();
      // Stays empty unless an offer goes out, so a run whose leg has no peer passes its turn on
      // without waiting.
      waitFor = _awaitedAnswer;
      _offerSentAtMs = _clock.monotonicMs();
      _sendFrame("call_sdp", Json{{"device_id", l.deviceId}, {"sdp", Json{{"type", "offer"}, {"sdp", sdp}}}});
    });
  }
  if (waitFor) {
    // The next later offer waits for this one's answer, but never more than 10 s.
    _answerWaitTimer.start(kAnswerWait, [this, waitFor] {
      if (_awaitedAnswer && waitFor->settled() == false) _dropAwaiting();
    });
    co_await waitFor->wait();
  }
  mine.resolve();
}

// Resolving before the reset matters: the run waiting on this answer holds its own copy and would
// otherwise never wake. With nothing awaited this merely clears the timer and the time.
void CallController::_dropAwaiting() {
  _answerWaitTimer.stop();
  if (_awaitedAnswer) _awaitedAnswer->resolve();
  _awaitedAnswer.reset();
  _offerSentAtMs.reset();
}

void CallController::_restartAsked() {
  if (_awaitedAnswer && _offerSentAtMs) {
    // An offer sent 500 ms ago leaves 1500 ms of the 2 s hold. The restart itself is queued below
    // at once and takes its turn when the pending offer is answered or dropped.
    const int64_t age = _clock.monotonicMs() - *_offerSentAtMs;
    if (age < kRestartHold.count()) {
      // A pending offer holds the restart back for 2 s from its sending, not for the full 10 s.
      _answerWaitTimer.start(std::chrono::milliseconds(kRestartHold.count() - age), [this] { _dropAwaiting(); });
    } else {
      _dropAwaiting();
    }
  }
  _iceRestart();
}

void CallController::_enterReconnecting() {
  if (_phase == CallPhase::active) {
    _phase = CallPhase::reconnecting;
    _packetsAtReconnect = _packetsIn;
    _notify();
  }
  // A cap already running is not started again, so repeated restarts within one outage cannot
  // prolong it.
  if (_resumeCapped || _reconnectTimer.running()) return;
  const int64_t generation = _generation;
  _reconnectTimer.start(kReconnectCap, [this, generation] {
    if (generation != _generation || _phase != CallPhase::reconnecting) return;
    // With the socket up, the other side is told and the call fails now. With it down, the call
    // gets one more period of the same length, and _startResumeCap ends it if the socket is still
    // down then.
    if (_ends.online()) {
      _sendOwnEnd("failed");
      _finish(CallEndReason::failed);
      return;
    }
    _resumeCapped = true;
    _startResumeCap();
  });
}

void CallController::_startResumeCap() {
  const int64_t generation = _generation;
  _resumeCapTimer.start(kReconnectCap, [this, generation] {
    // The socket is still down: no frame can go.
    if (generation == _generation && _resumeCapped && !_ends.online()) _finish(CallEndReason::failed);
  });
}

void CallController::_leaveReconnecting() {
  // The timers are cleared before the phase check, so this may be called on any "connected", also
  // while the call is already active.
  _reconnectTimer.stop();
  _resumeCapped = false;
  _resumeCapTimer.stop();
  if (_phase != CallPhase::reconnecting) return;
  _phase = CallPhase::active;
  _notify();
}

void CallController::_redChanged() {
  // The caller applies the change by a new offer. The callee makes none: it sends its wish to the
  // caller and sets its own peer directly.
  if (!_isCallee) {
    _applyRed();
    return;
  }
  _sendFrame("call_update", Json{{"red", _redWanted}});
  auto own = _legs.find(_deps.deviceId);
  if (own == _legs.end() || _redFailed) return;
  _steps.add(_run(own->second, [this, red = _redWanted](Leg& leg) -> async::Task<void> {
    if (!leg.peer) co_return;
    try {
      co_await leg.peer->setRed(red);
    } catch (const std::exception&) {
      _redFailed = true;
    }
  }));
}

void CallController::_applyRed() {
  const bool wanted = _redWanted || _peerRedWanted;
  if (wanted == _redApplied || _redFailed || !_answered()) return;
  if (_phase != CallPhase::active && _phase != CallPhase::reconnecting) return;
  // Set before the run is queued, so a second call with the same wish returns above and does not
  // queue another offer. A failure puts it back to false.
  _redApplied = wanted;
  const int64_t generation = _generation;
  _renegotiate(
      [this, wanted, generation](CallPeer& peer) -> async::Task<void> {
        try {
          co_await peer.setRed(wanted);
        } catch (const std::exception&) {
          // RED stays off for the rest of the call; this run sends no offer.
          if (generation == _generation) {
            _redFailed = true;
            _redApplied = false;
          }
          throw;
        }
      },
      false);
}

}  // namespace plimo::calls
