// The system call interface for CallController: its actions, calls delivered by its push path, a
// call it held while the application was not running, hold and VoIP tokens. Linux has no such
// interface; the controller takes every action all the same.

#include "app/calls/call_controller.h"

#include "app/calls/call_leg.h"

namespace plimo::calls {

namespace {

// Actions of the system call interface become calls on the controller, and those meant for the
// current call are dropped unless their id matches it. Pushed calls, including one restored at
// start, go through _onPushedCall, which decides much as the invite path does but also reports
// refusals to the system. A push can come before the socket is up, so its ringing frame may stay
// owed. Hold is made of muting both directions, with _heldMute keeping the user's own mute setting
// meanwhile.
BotInfo personProfile(int64_t id, const std::string& name) {
  return BotInfo::fromPerson(Json{{"id", id}, {"username", ""}, {"name", name}, {"about", ""}, {"avatar", ""}});
}

}  // namespace

void CallController::_onNativeAction(const NativeCallAction& a) {
  if (_disposed) return;
  using Kind = NativeCallAction::Kind;
  const bool current = live() && _callId == a.callId;
  switch (a.kind) {
    case Kind::incomingFromPush:
      _onPushedCall(a.callId, a.personId, a.name, a.ringTime, a.shownNatively);
      return;
    case Kind::answer:
      if (current) answer(true);
      return;
    case Kind::audioSession:
      // Linux starts call audio by itself: nothing waits for the session.
      return;
    case Kind::hold:
      if (current) _hold(a.held);
      return;
    case Kind::ended:
      if (!current || _answered()) return;
      if (a.reason == "answered_elsewhere") {
        if (!_elsewhereLabel) _elsewhereLabel = "";
        _finish(CallEndReason::hangup, {.nativeReason = "answeredElsewhere"});
      } else {
        _finish(parseReason(a.reason));
      }
      return;
    case Kind::voipToken:
      _registerToken(a.token, a.environment);
      return;
    case Kind::voipTokenDropped:
      // The stored text is the token, a space and the environment. The space keeps a dropped "ab"
      // from matching a stored "abc prod". Clearing the text lets the same token be registered
      // again.
      if (_lastVoipToken.starts_with(a.token + " ")) _lastVoipToken.clear();
      if (_deps.removeDevice) _deps.removeDevice(a.token);
      return;
    case Kind::startCall:
      start(personProfile(a.personId, a.name));
      return;
    case Kind::endRequest: {
      const bool unanswered = _isCallee && !_answered() &&
                              (_phase == CallPhase::incoming || _phase == CallPhase::connecting);
      if (a.reason == "busy" && current && unanswered) {
        if (!_shownNatively) _sendOwnEnd("busy");
        _finish(CallEndReason::busy);
      } else if (a.reason == "busy" && !current) {
        _ends.sendEnd(a.callId, "busy");
      } else if (current) {
        // Declining fits only a call that still rings and that nobody has begun to answer; from
        // then on the request is a hangup.
        if (_isCallee && !_answering && _phase == CallPhase::incoming) {
          decline();
        } else {
          hangup();
        }
      }
      return;
    }
    case Kind::mute:
      if (current) setMuted(a.muted, true);
      return;
  }
}

void CallController::_onPushedCall(const std::string& callId, int64_t personId, const std::string& name,
                                   std::optional<std::chrono::milliseconds> ringTime, bool shownNatively) {
  if (_exiting) {
    if (!_ends.wasEnded(callId)) _ends.sendEnd(callId, "decline");
    _deps.native->reportEnded(callId, "decline", false);
    return;
  }
  if (_deps.checkLine) _deps.checkLine();
  if (live() && _callId == callId) {
    // Once true, this stays true for the call, even if a later push says otherwise.
    if (_isCallee) _shownNatively = shownNatively || _shownNatively;
    if (ringTime && !_answered() && !_answering) _limitRing(*ringTime);
    return;
  }
  if (_ends.wasEnded(callId)) {
    // The system may still be showing this call, so it is told that the call is over.
    _deps.native->reportEnded(callId, "remote", false);
    return;
  }
  if (live()) {
    const bool crossing = _peer && _peer->id == personId && !_isCallee && !_answered();
    if (!crossing) {
      if (shownNatively) {
        _ends.addEnded(callId);
      } else {
        _ends.sendEnd(callId, "busy");
      }
      _deps.native->reportEnded(callId, "busy", false);
      return;
    }
    _dropOwnCall();
  }
  if (_deps.roomBusy && _deps.roomBusy()) {
    _ends.sendEnd(callId, "busy");
    _deps.native->reportEnded(callId, "busy", false);
    return;
  }
  // A ring time from the push is used as it is; the grace is added only to the default.
  const std::chrono::milliseconds ring =
      ringTime ? *ringTime : std::chrono::milliseconds(kDefaultRing) + std::chrono::milliseconds(kRingGrace);
  _beginIncoming(callId, personProfile(personId, name), ring);
  _shownNatively = shownNatively;
  if (_ends.online()) {
    _sendRinging();
  } else {
    // Paid by socketState on the next connection, or by a repeated invite for this call.
    _ringingOwed = true;
  }
}

void CallController::restorePending() {
  if (_disposed) return;
  std::optional<PendingNativeCall> pending = _deps.native->takePendingCall();
  if (!pending) return;
  if (pending->ended) {
    // The call ended before the controller could take it up, so the service still has to be told:
    // "hangup" if it had been answered, "decline" if not.
    _ends.sendEnd(pending->callId, pending->answered ? "hangup" : "decline");
    return;
  }
  _onPushedCall(pending->callId, pending->from, pending->name, pending->ringTime, pending->shownNatively);
  // _onPushedCall may have refused the call, and then there is no state to restore.
  if (!live() || _callId != pending->callId) return;
  if (pending->muted || pending->held) {
    // A call held but not muted stores false in _heldMute while _muted becomes true, so releasing
    // the hold unmutes it. This precedes answer, so that _attachMic finds the mute already set.
    if (pending->held) _heldMute = pending->muted;
    _muted = true;
    _notify();
  }
  if (pending->answered) answer(true);
}

void CallController::_hold(bool held) {
  for (auto& [device, leg] : _legs) {
    if (!leg->peer) continue;
    _steps.add(_run(leg, [held](Leg& l) -> async::Task<void> {
      try {
        if (l.peer) co_await l.peer->setRemoteMuted(held);
      } catch (const std::exception&) {
      }
    }));
  }
  if (held) {
    // This tests whether a value is stored, not the value itself. If an unmuted user is held
    // twice, the first hold stores false and the second leaves it, so release unmutes; storing
    // again would keep true.
    if (!_heldMute) _heldMute = _muted;
    setMuted(true, true);
    return;
  }
  // Taking the value out makes a second release, or one without a hold, leave the mute alone.
  std::optional<bool> before = std::exchange(_heldMute, std::nullopt);
  if (before) setMuted(*before, true);
}

void CallController::_registerToken(const std::string& token, const std::string& environment) {
  std::string text = token + " " + environment;
  // A token already registered is not sent again.
  if (text == _lastVoipToken) return;
  _lastVoipToken = text;
  if (_deps.registerVoipToken) _deps.registerVoipToken(token, environment);
}

}  // namespace plimo::calls
