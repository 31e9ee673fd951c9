// The frames of the service for CallController, the home socket's state and the resume exchange.

#include "app/calls/call_controller.h"

#include <unordered_map>

#include "app/calls/call_leg.h"
#include "app/calls/frame_time.h"

namespace plimo::calls {

namespace {

// Frames enter through onFrame, which first settles the records in _ends and then lets only frames
// that name the live call reach the handler table in _onCurrent. Invites branch off earlier
// because they may name a call unknown here; they are refused, matched to the current call or
// begun as an incoming one. When the home socket returns, socketState sends an owed invite or
// ringing frame, or else starts the resume exchange. Its retries and its reply share _resumeTimer,
// and _generation stops a retry that outlives its call.
bool flag(const Json& frame, std::string_view key) { return kit::isTrue(kit::memberOrNull(frame, key)); }

}  // namespace

void CallController::onFrame(const Json& frame) {
  if (_disposed) return;
  // A frame is proof that the socket is up.
  _ends.markOnline();
  auto type = kit::asString(kit::memberOrNull(frame, "type"));
  if (!type) return;
  if (*type == "calls") {
    // This type carries its id inside "call", so it must be handled before the "call_id" check
    // below, which would drop it.
    if (auto id = kit::asString(kit::memberOrNull(kit::memberOrNull(frame, "call"), "id"))) _confirm(*id);
    return;
  }
  auto callId = kit::asString(kit::memberOrNull(frame, "call_id"));
  if (!callId) return;
  // Confirmed before the live-call check, since the end may belong to a call already finished
  // here, possibly the one _exitCallId waits for.
  if (*type == "call_end") _confirm(*callId);
  if (*type == "call_resumed") _ends.resumed();
  if (*type == "call_invite") {
    _onInvite(frame);
    return;
  }
  if (!live() || _callId != *callId) return;
  _onCurrent(*type, frame);
}

void CallController::_confirm(const std::string& callId) {
  _ends.confirm(callId);
  if (_exitCallId == callId) _endExitWait();
}

void CallController::_onInvite(const Json& frame) {
  // The dereference relies on onFrame having returned already when "call_id" is not a string.
  const std::string callId = *kit::asString(kit::memberOrNull(frame, "call_id"));
  const Json& from = kit::memberOrNull(frame, "from");
  if (_exiting) {
    if (!_ends.wasEnded(callId)) _ends.sendEnd(callId, "decline");
    return;
  }
  // A repeated invite for the call already ringing here starts nothing new. It replaces the peer's
  // profile, which after a push holds just an id and a name, and pays the ringing frame that
  // _onPushedCall left owed while offline.
  if (live() && _callId == callId && _isCallee) {
    if (from.is_object()) _peer = BotInfo::fromPerson(from);
    if (_ringingOwed) {
      _ringingOwed = false;
      _sendRinging();
    }
    _notify();
    return;
  }
  if (_ends.wasEnded(callId)) {
    if (_ends.isOwed(callId) && _ends.online()) _ends.sendOwed();
    return;
  }
  if (live()) {
    auto fromId = kit::asInt(kit::memberOrNull(from, "id"));
    // While this side calls person 7 and has no answer, an invite from 7 is a crossing. An invite
    // from person 9, or from 7 once the call is answered, gets "busy".
    bool crossing = fromId && _peer && *fromId == _peer->id && !_isCallee && !_answered();
    if (!crossing) {
      _ends.sendEnd(callId, "busy");
      return;
    }
    // Both sides see the other's invite while their own is out. Were both to drop their own call,
    // each would ring for a call the other has just cancelled and the two would never talk: the call
    // with the greater id goes on, and its callee drops its own call for it.
    if (_keepsOwnCallAgainst(callId)) {
      // Recorded as ended, so that a repeat of this invite stops at the wasEnded check above.
      _ends.addEnded(callId);
      return;
    }
    // No return here: with the own call gone, the other side's invite goes on through the checks
    // below like any other.
    _dropOwnCall();
  }
  if (_deps.roomBusy && _deps.roomBusy()) {
    _ends.sendEnd(callId, "busy");
    return;
  }
  if (!from.is_object()) return;
  // A negative lifetime has run out already: no grace either.
  const Json* expires = kit::member(frame, "expires_in");
  std::optional<std::chrono::seconds> lifetime = frameSeconds(expires, kMaxRing);
  bool runOut = lifetime && expires && kit::asNumber(*expires).value_or(0) < 0;
  std::chrono::seconds ring = lifetime.value_or(kDefaultRing);
  // If frameSeconds gives 30 s, the limit is 30 s plus kRingGrace; if it gives nothing,
  // kDefaultRing takes the place of the 30 s. An expires_in of -5 that still yields a lifetime
  // gives 0 ms.
  std::chrono::milliseconds limit = runOut ? std::chrono::milliseconds(0) : ring + kRingGrace;
  _beginIncoming(callId, BotInfo::fromPerson(from), limit);
  // The system gets the expiry without the grace: a ring of 30 s is reported as wall time plus
  // 30000 ms. _beginIncoming has to run first because *_peer is read here.
  _deps.native->reportIncoming(
      CallInfo{callId, instantFromMs(_clock.wallMs() + std::chrono::milliseconds(ring).count()), *_peer, false});
  _sendRinging();
}

void CallController::_onCurrent(const std::string& type, const Json& frame) {
  using Handler = void (*)(CallController&, const Json&);
  // The table is static and shared by all controllers, so its lambdas capture nothing and take the
  // controller as an argument. A type without an entry is ignored.
  static const std::unordered_map<std::string, Handler> kHandlers = {
      {"call_sent",
       [](CallController& c, const Json& f) {
         if (c._isCallee || c._answered()) return;
         const Json& peer = kit::memberOrNull(f, "peer");
         if (!peer.is_object()) return;
         c._peer = BotInfo::fromPerson(peer);
         c._notify();
       }},
      {"call_alerting",
       [](CallController& c, const Json&) {
         // Accepted only from outgoing, so a late or repeated frame cannot move the phase back.
         if (c._isCallee || c._phase != CallPhase::outgoing) return;
         c._phase = CallPhase::ringingOut;
         c._notify();
       }},
      {"call_ringing",
       [](CallController& c, const Json& f) {
         auto device = kit::asString(kit::memberOrNull(f, "device_id"));
         if (c._isCallee || c._answered() || !device) return;
         c._onRinging(*device);
       }},
      {"call_sdp", [](CallController& c, const Json& f) { c._onSdp(f); }},
      {"call_ice", [](CallController& c, const Json& f) { c._onIce(f); }},
      {"call_update", [](CallController& c, const Json& f) { c._onUpdate(f); }},
      {"call_answer",
       [](CallController& c, const Json& f) {
         auto device = kit::asString(kit::memberOrNull(f, "device_id"));
         if (c._isCallee || !device) return;
         // The caller's side of an answer is a task and goes to _steps, while the callee's side
         // below runs at once. Neither frame passes an answer time; _onResumed does.
         c._steps.add(c._takeCallerAnswer(*device, flag(f, "p2p"), std::nullopt));
       }},
      {"call_answered",
       [](CallController& c, const Json& f) {
         if (c._isCallee) c._takeCalleeAnswer(flag(f, "p2p"), std::nullopt);
       }},
      {"call_taken",
       [](CallController& c, const Json& f) {
         if (!c._isCallee || c._answered()) return;
         c._elsewhereLabel = kit::asString(kit::memberOrNull(f, "device_label")).value_or("");
         c._finish(CallEndReason::hangup, {.nativeReason = "answeredElsewhere"});
       }},
      {"call_end",
       [](CallController& c, const Json& f) {
         auto reason = kit::asString(kit::memberOrNull(f, "reason"));
         c._finish(parseReason(reason), {.code = kit::asString(kit::memberOrNull(f, "code"))});
       }},
      {"call_resumed", [](CallController& c, const Json& f) { c._onResumed(f); }},
  };
  auto handler = kHandlers.find(type);
  if (handler != kHandlers.end()) handler->second(*this, frame);
}

// ---- The home socket and the resume exchange -------------------------------------------------------

void CallController::socketState(bool connected) {
  if (_disposed) return;
  if (connected) {
    _ends.connected();
    _resumeCapTimer.stop();
  } else {
    _ends.lost();
    _resumeTimer.stop();
    // With the path already given up, losing the socket again restarts the cap that a connection
    // had stopped.
    if (_resumeCapped) _startResumeCap();
  }
  if (!connected || !live()) return;
  // An owed invite or ringing frame goes out in place of call_resume; each branch clears its flag
  // first and returns before the resume exchange.
  if (_inviteOwed) {
    _inviteOwed = false;
    _sendInvite();
    return;
  }
  if (_ringingOwed) {
    _ringingOwed = false;
    _sendRinging();
    return;
  }
  _startResume();
  // _onSdp makes the callee's leg when an offer arrives. No leg suggests that no offer has come,
  // so ringing is announced again to prompt one.
  if (_isCallee && !_answered() && !_legs.contains(_deps.deviceId)) _sendRinging();
}

void CallController::networkChanged() {
  if (live() && _deps.checkLine) _deps.checkLine();
  if (_answered() && (_phase == CallPhase::active || _phase == CallPhase::reconnecting)) _iceRestart();
}

void CallController::_startResume() {
  _resumeTimer.stop();
  Json fields = Json{{"device_id", _deps.deviceId}};
  if (_isCallee && _phase == CallPhase::incoming) fields["ringing"] = true;
  _sendFrame("call_resume", fields);
  _resumeTick(_generation, -1);
}

// attemptsLeft counts the frames still to send, and -1 only arms the timer. Frames go out at 0, 2
// and 4 s, and the call with 0 left decides the outcome at 6 s.
void CallController::_resumeTick(int64_t generation, int attemptsLeft) {
  if (attemptsLeft < 0) {
    // The first frame went out in _startResume: two more follow, 2 s apart.
    _resumeTimer.start(kResumeAttempt, [this, generation] { _resumeTick(generation, 2); });
    return;
  }
  // A lost socket ends the chain here too; the next connection starts a new one through
  // socketState.
  if (generation != _generation || !live() || !_ends.online()) return;
  if (attemptsLeft > 0) {
    Json fields = Json{{"device_id", _deps.deviceId}};
    if (_isCallee && _phase == CallPhase::incoming) fields["ringing"] = true;
    _sendFrame("call_resume", fields);
    _resumeTimer.start(kResumeAttempt, [this, generation, attemptsLeft] { _resumeTick(generation, attemptsLeft - 1); });
    return;
  }
  // No reply 2 s after the third frame: a call still ringing here cannot be saved, nor one whose path
  // was already given up while the socket was away.
  if (_isCallee && _phase == CallPhase::incoming) {
    _finish(CallEndReason::failed);
  } else if (_resumeCapped) {
    _sendOwnEnd("failed");
    _finish(CallEndReason::failed);
  }
}

void CallController::_onResumed(const Json& frame) {
  _resumeTimer.stop();
  std::optional<int64_t> atMs;
  if (auto at = frameInstant(kit::member(frame, "answered_at"))) atMs = epochMs(*at);
  bool p2p = flag(frame, "p2p");
  if (_answered()) {
    _resumeCapped = false;
    _resumeCapTimer.stop();
    // The path may have broken while the socket was away: restore it.
    if (_phase == CallPhase::reconnecting || _iceState == "disconnected" || _iceState == "failed") {
      if (!_isCallee) _dropAwaiting();
      _iceRestart();
    }
    return;
  }
  // The service knows of an answer this side has not taken, perhaps because its frame was missed
  // while offline. It is taken now with its original time. The caller also needs the answering
  // device, since legs are keyed by device.
  if (atMs) {
    if (!_isCallee) {
      if (auto device = kit::asString(kit::memberOrNull(frame, "peer_device_id"))) {
        _steps.add(_takeCallerAnswer(*device, p2p, atMs));
      }
    } else if (_phase == CallPhase::connecting) {
      _takeCalleeAnswer(p2p, atMs);
    }
    return;
  }
  // The service reports no answer although the microphone is attached here, so the answer is sent
  // again.
  if (_isCallee && _phase == CallPhase::connecting && _micAttached) {
    _sendFrame("call_answer", Json{{"device_id", _deps.deviceId}, {"device_label", _deps.platformLabel}});
  }
}

}  // namespace plimo::calls
