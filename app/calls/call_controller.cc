/*
 * Drives a one-to-one call through its phases, from dialling or ringing, through opening the
 * microphone and agreeing on one device, to the active call and its end. Public actions put
 * coroutines into the task group. After each wait these compare a captured generation with the
 * current one and drop out if the call has moved on. The two answer paths meet in _becameActive,
 * and ends meet in _finish, which hands the legs and microphone to _release. A new call begins
 * with _reset, so the fields of an ended call stay readable until then.
 */
#include "app/calls/call_controller.h"

#include "app/calls/call_leg.h"
#include "app/kit/log.h"
#include "app/kit/random.h"

namespace plimo::calls {

// _ends is built from _deps, so _deps must stay declared before it in the class. The parameter
// `deps` has been moved from by then, which is why the later initializers read _deps.
CallController::CallController(async::Clock& clock, Deps deps)
    : _clock(clock),
      _deps(std::move(deps)),
      _ends(clock, [this](const Json& frame) { _deps.send(frame); }, _deps.deviceId),
      _ringTimer(clock),
      _inviteTimer(clock),
      _ringingTimer(clock),
      _offerTimer(clock),
      _confirmTimer(clock),
      _aliveTimer(clock),
      _resumeTimer(clock),
      _exitTimer(clock),
      _sampleTimer(clock),
      _disconnectTimer(clock),
      _reconnectTimer(clock),
      _answerWaitTimer(clock),
      _resumeCapTimer(clock),
      _ratingTimer(clock),
      _reporter(clock, _deps.reportCall) {
  // The first later offer waits on the end of this chain, so the chain has to start out resolved.
  _renegotiationTail.resolve();
  _nativeActions = _deps.native->actions().connect(sigc::mem_fun(*this, &CallController::_onNativeAction));
  if (auto token = _deps.native->takeVoipToken()) _registerToken(token->token, token->environment);
  if (!_deps.random) _deps.random = [](int64_t low, int64_t high) { return kit::randomInt(low, high); };
}

CallController::~CallController() { _nativeActions.disconnect(); }

// dispose finishes a live call before it sets _disposed, so listeners still hear of that last end
// and of nothing after it.
void CallController::_notify() {
  if (!_disposed) notifyChanged();
}

// Fields are copied last, so a "type" or "call_id" among them would replace the standard one.
void CallController::_sendFrame(const std::string& type, Json fields) {
  Json frame = Json{{"type", type}, {"call_id", _callId.value_or("")}};
  for (auto it = fields.begin(); it != fields.end(); ++it) frame[it.key()] = it.value();
  _deps.send(frame);
}

void CallController::_stopTimers() {
  // _exitTimer is left out on purpose: hangupBeforeExit starts it and then hangs up, which comes
  // through here by way of _finish. Stopping it would leave the quitting application without its
  // time limit. _ratingTimer is left out too, as the rating offer outlives the call.
  for (async::Timer* timer : {&_ringTimer, &_inviteTimer, &_ringingTimer, &_offerTimer, &_confirmTimer, &_aliveTimer,
                              &_resumeTimer, &_sampleTimer, &_disconnectTimer, &_reconnectTimer, &_resumeCapTimer}) {
    timer->stop();
  }
  _resumeCapped = false;
}

// Clears the state of one call but not _phase, which _start and _beginIncoming set right
// afterwards. The generation moves first, so pending steps and timers of the old call find
// themselves outdated.
void CallController::_reset() {
  ++_generation;
  _stopTimers();
  auto peers = _takeAllLegs();
  // The empty call id makes _release close the peers without running _afterCall, so no second
  // report arises for a call that has already ended.
  if (!peers.empty()) _steps.add(_release(std::move(peers), nullptr, "", std::nullopt, std::nullopt));
  _chosenDevice.reset();
  _micStream.reset();
  _micAttached = false;
  _p2p = false;
  _inviteSent = _inviteOwed = _ringingOwed = false;
  _ringsLeft = 0;
  _answerPending = _answering = false;
  _shownNatively = false;
  _heldMute.reset();
  _incomingDeadlineMs.reset();
  _quality = QualityTally{};
  _sampleTicks = 0;
  _packetsIn.reset();
  _lastInboundAtMs.reset();
  _lastSample.reset();
  _mediaUp = false;
  _packetsAtReconnect.reset();
  _iceState = "new";
  _restartPending = false;
  _redWanted = _peerRedWanted = _redApplied = _redFailed = false;
  _lossSinceMs.reset();
  _clearSinceMs.reset();
  _dropAwaiting();
  // A later offer of the previous call never holds up this one.
  _renegotiationTail = async::Deferred<void>();
  _renegotiationTail.resolve();
  _emoji.reset();
  _bars = 0;
  _peer.reset();
  _callId.reset();
  _peerMuted = _speaker = _muted = _isCallee = false;
  _answeredAtMs.reset();
  _endedAtMs.reset();
  _endReason.reset();
  _endCode.reset();
  _elsewhereLabel.reset();
  _micHelp = false;
}

// ---- Placing a call --------------------------------------------------------------------------------

void CallController::start(BotInfo peer) { _steps.add(_start(std::move(peer))); }

async::Task<void> CallController::_start(BotInfo peer) {
  if (_exiting || live() || _disposed) co_return;
  if (_deps.roomBusy && _deps.roomBusy()) {
    if (_deps.showRoomScreen) _deps.showRoomScreen();
    co_return;
  }
  _flushRating();
  _reset();
  // Must be read after _reset, which raises the generation; a value taken earlier would make every
  // check below fail.
  const int64_t generation = _generation;
  _callId = newCallId();
  _peer = std::move(peer);
  _isCallee = false;
  _phase = CallPhase::outgoing;
  _notify();

  // Goes straight back to idle instead of through _finish: at this point no invite was sent and
  // the system interface knows nothing of the call. _micHelp stays set for the screens.
  std::function<void()> back = [this] {
    _phase = CallPhase::idle;
    _callId.reset();
    _notify();
  };
  if (!co_await _openMic(generation, back)) co_return;
  // Started after the microphone opened, so time spent on opening it does not count against the 50
  // s of ringing.
  _ringTimer.start(kOutgoingRing, [this, generation] {
    if (generation == _generation && live() && !_answered()) _finish(CallEndReason::timeout);
  });
  // Covers both the wait for a ticket and a socket that is down: unless _sendInvite has run within
  // 10 s, the call fails with "offline".
  _inviteTimer.start(kInviteWait, [this, generation] {
    if (generation == _generation && live() && !_inviteSent) _finish(CallEndReason::failed, {.code = "offline"});
  });
  try {
    co_await _deps.tickets->fresh();
  } catch (const std::exception& e) {
    if (generation != _generation) co_return;
    logLine("calls", std::string("no TURN ticket: ") + e.what());
    _finish(CallEndReason::failed);
    co_return;
  }
  if (generation != _generation) co_return;
  _deps.native->reportOutgoing(CallInfo{*_callId, std::nullopt, *_peer, false});
  if (_ends.online()) {
    _sendInvite();
  } else {
    // _inviteTimer keeps running, so an owed invite has only the rest of the 10 s to go out.
    _inviteOwed = true;
  }
}

async::Task<bool> CallController::_openMic(int64_t generation, std::function<void()> failed) {
  MicStream mic;
  try {
    mic = co_await _deps.engine->openMic();
  } catch (const std::exception& e) {
    // A failure for a call that has moved on is dropped silently; otherwise the microphone help
    // and `failed` would hit whatever call is current now.
    if (generation == _generation) {
      logError("calls", e);
      _micHelp = true;
      failed();
    }
    co_return false;
  }
  // The user may have hung up while the microphone was opening. _finish found no stream to close
  // then, so the late one is closed here and never reaches _micStream.
  if (generation != _generation) {
    try {
      co_await _deps.engine->closeMic(mic);
    } catch (const std::exception&) {
    }
    co_return false;
  }
  _micStream = std::move(mic);
  co_return true;
}

void CallController::_sendInvite() {
  // Besides stopping the invite limit from failing the call, this flag tells _dropOwnCall that the
  // other side needs a "cancel".
  _inviteSent = true;
  _inviteTimer.stop();
  _sendFrame("call_invite", Json{{"peer_id", _peer ? _peer->id : 0}, {"video", false}, {"device_id", _deps.deviceId}});
}

// ---- Ringing here ----------------------------------------------------------------------------------

void CallController::_beginIncoming(const std::string& callId, BotInfo peer, std::chrono::milliseconds ring) {
  _flushRating();
  _reset();
  _callId = callId;
  _peer = std::move(peer);
  _isCallee = true;
  _phase = CallPhase::incoming;
  _limitRing(ring);
  _notify();
}

void CallController::_limitRing(std::chrono::milliseconds ring) {
  // Example: 45 s set at 1000 ms gives a deadline of 46000. At 11000 ms, another 45 s would give
  // 56000 and is ignored, while 30 s gives 41000 and restarts the timer.
  int64_t deadline = _clock.monotonicMs() + ring.count();
  // A limit can only be shortened.
  if (_incomingDeadlineMs && deadline >= *_incomingDeadlineMs) return;
  _incomingDeadlineMs = deadline;
  const int64_t generation = _generation;
  _ringTimer.start(ring, [this, generation] {
    if (generation == _generation && live() && !_answered()) _finish(CallEndReason::timeout);
  });
}

void CallController::_sendRinging() {
  _sendFrame("call_ringing", Json{{"device_id", _deps.deviceId}});
  // Two repeats follow the first frame, so while the call keeps ringing the frames go out at 0, 3
  // and 6 s: the count drops to 1 at 3 s and to 0 at 6 s, where the timer is not started again.
  _ringsLeft = 2;
  const int64_t generation = _generation;
  _ringingTimer.start(kRingingRepeat, [this, generation] { _repeatRinging(generation); });
}

void CallController::_repeatRinging(int64_t generation) {
  if (generation != _generation) return;
  // An answered call whose offer has not come yet still counts as ringing here. Once a leg exists
  // under the own device id, the repeats end; they also end for good when the socket is found
  // down.
  bool ringsHere = _phase == CallPhase::incoming || (_phase == CallPhase::connecting && _answerPending);
  if (!ringsHere || _ringsLeft <= 0 || _legs.contains(_deps.deviceId) || !_ends.online()) return;
  --_ringsLeft;
  _sendFrame("call_ringing", Json{{"device_id", _deps.deviceId}});
  if (_ringsLeft > 0) _ringingTimer.start(kRingingRepeat, [this, generation] { _repeatRinging(generation); });
}

// ---- Answering -------------------------------------------------------------------------------------

void CallController::answer(bool fromNative) { _steps.add(_answer(fromNative)); }

async::Task<void> CallController::_answer(bool fromNative) {
  if (_disposed || !_isCallee || _phase != CallPhase::incoming || _answering) co_return;
  _answering = true;
  // For other calls the ring limit runs on until _completeAnswer, so it can still end the call
  // with a timeout while the microphone opens or the offer is awaited.
  if (_shownNatively) _ringTimer.stop();
  // An answer that came from the system interface is not reported back to it.
  if (!fromNative) _deps.native->reportAnswering(*_callId);
  _notify();
  const int64_t generation = _generation;
  // The end frame goes first because _sendOwnEnd reads the phase, which _finish changes.
  std::function<void()> fail = [this] {
    _sendOwnEnd("failed");
    _finish(CallEndReason::failed);
  };
  if (!co_await _openMic(generation, fail)) co_return;
  if (_deps.endVoiceChat) _deps.endVoiceChat();
  _phase = CallPhase::connecting;
  _notify();
  auto own = _legs.find(_deps.deviceId);
  // The offer may have been handled while the call was still ringing. With a local description
  // ready the answer can go out at once; otherwise the call waits up to 10 s for the offer.
  if (own != _legs.end() && own->second->peer && own->second->localSdp) {
    co_await _completeAnswer(own->second);
    co_return;
  }
  _answerPending = true;
  _offerTimer.start(kOfferWait, [this, generation] {
    if (generation != _generation || !_answerPending) return;
    _sendOwnEnd("failed");
    _finish(CallEndReason::failed);
  });
}

// The microphone is attached before "call_answer" is sent. The phase stays connecting until
// _takeCalleeAnswer confirms that this device got the call, for which 20 s are allowed.
async::Task<void> CallController::_completeAnswer(LegPtr leg) {
  _answerPending = false;
  _offerTimer.stop();
  _ringTimer.stop();
  const int64_t generation = _generation;
  // Linux has no system audio session to wait for.
  co_await _attachMic(leg);
  if (generation != _generation) co_return;
  _sendFrame("call_answer", Json{{"device_id", _deps.deviceId}, {"device_label", _deps.platformLabel}});
  _confirmTimer.start(kConfirmWait, [this, generation] {
    if (generation != _generation || _answered() || _phase != CallPhase::connecting) return;
    _sendOwnEnd("failed");
    _finish(CallEndReason::failed);
  });
}

void CallController::_takeCalleeAnswer(bool p2p, std::optional<int64_t> atMs) {
  if (_answered() || _phase != CallPhase::connecting) return;
  _chosenDevice = _deps.deviceId;
  _p2p = p2p;
  _becameActive(atMs);
  _computeEmoji();
  LegPtr own = _chosenLeg();
  if (p2p && own) {
    _steps.add(_run(own, [this](Leg& leg) -> async::Task<void> {
      // The peer is checked again when the step runs, since the leg may have been closed since it
      // was queued.
      if (leg.peer) co_await _reconfigure(*leg.peer);
    }));
  }
}

// Settles the caller on the device that answered: the legs of the other devices are closed and
// released. The parameters are taken by value because the coroutine outlives the caller's frame
// data.
async::Task<void> CallController::_takeCallerAnswer(std::string device, bool p2p, std::optional<int64_t> atMs) {
  if (_answered() || (_phase != CallPhase::outgoing && _phase != CallPhase::ringingOut)) co_return;
  _chosenDevice = device;
  _p2p = p2p;
  std::vector<std::unique_ptr<CallPeer>> others;
  for (auto it = _legs.begin(); it != _legs.end();) {
    if (it->first == device) {
      ++it;
      continue;
    }
    if (auto peer = _closeLeg(*it->second)) others.push_back(std::move(peer));
    it = _legs.erase(it);
  }
  if (!others.empty()) _steps.add(_release(std::move(others), nullptr, "", std::nullopt, std::nullopt));
  auto found = _legs.find(device);
  // The answering device may have no leg yet, in which case one is made now; if it still has no
  // peer after _attachMic, the call fails.
  LegPtr leg = found != _legs.end() ? found->second : _newLeg(device, true);
  _becameActive(atMs);
  const int64_t generation = _generation;
  co_await _attachMic(leg);
  if (generation != _generation) co_return;
  if (!leg->peer) {
    _sendOwnEnd("failed");
    _finish(CallEndReason::failed);
    co_return;
  }
  _computeEmoji();
  // Only the caller sends the later offer; the callee just reconfigures its own peer in
  // _takeCalleeAnswer, so the two sides do not make offers at once.
  if (_p2p) _renegotiate([this](CallPeer& peer) { return _reconfigure(peer); }, true);
}

// Expects _chosenDevice to be set already, as the ICE state is taken from the chosen leg. Without
// a time from the service, the local wall clock marks the answer.
void CallController::_becameActive(std::optional<int64_t> atMs) {
  _answeredAtMs = atMs.value_or(_clock.wallMs());
  _phase = CallPhase::active;
  _ringTimer.stop();
  _confirmTimer.stop();
  _ringingTimer.stop();
  const int64_t generation = _generation;
  _aliveTimer.startPeriodic(kAlive, [this, generation] {
    if (generation == _generation) _sendFrame("call_alive", Json{{"device_id", _deps.deviceId}});
  });
  LegPtr chosen = _chosenLeg();
  _iceState = chosen ? chosen->iceState : "new";
  // The path may have come up before the answer: offers are answered while the call still rings.
  _mediaUp = _iceState == "connected" || _iceState == "completed";
  _startSampling();
  _deps.native->reportConnected(*_callId);
  // setMuted sends no frame before the answer, so a mute chosen while ringing is made known here.
  if (_muted) _sendFrame("call_update", Json{{"muted", true}});
  _notify();
}

// ---- Ending ----------------------------------------------------------------------------------------

void CallController::_sendOwnEnd(std::string_view reason) {
  // Run this before _finish, which sets the phase to ended. Declining a ringing call gives owe
  // true and resume false; a microphone failure after the user chose to answer gives owe false and
  // resume true.
  bool ringsHere = _isCallee && !_answering && _phase == CallPhase::incoming;
  _ends.sendEnd(*_callId, reason, {.owe = reason != "failed", .resume = !ringsHere});
}

void CallController::decline() {
  if (!live()) return;
  if (!(_isCallee && !_answered() && _phase == CallPhase::incoming)) {
    hangup();
    return;
  }
  _sendOwnEnd("decline");
  _finish(CallEndReason::decline, {.local = true});
}

void CallController::hangup() {
  if (!live()) return;
  CallEndReason reason = CallEndReason::hangup;
  if (!_answered()) {
    if (!_isCallee) {
      reason = CallEndReason::cancel;
    } else if (_phase == CallPhase::incoming) {
      reason = CallEndReason::decline;
    }
  }
  // "cancel" is used for the local end and the system interface only; an unanswered outgoing call
  // goes to the service as "hangup".
  _sendOwnEnd(reason == CallEndReason::decline ? "decline" : "hangup");
  _finish(reason, {.local = true});
}

void CallController::_finish(CallEndReason reason, FinishOptions options) {
  // Makes a second end harmless: whichever of a timer, a frame or the user comes first sets the
  // reason, and later ones return here.
  if (!live()) return;
  const std::string callId = *_callId;
  _ends.addEnded(callId);
  ++_generation;
  _stopTimers();
  _dropAwaiting();
  _phase = CallPhase::ended;
  _endedAtMs = _clock.wallMs();
  _endReason = reason;
  _endCode = std::move(options.code);
  auto peers = _takeAllLegs();
  MicStream mic = std::exchange(_micStream, nullptr);
  _micAttached = false;
  _notify();
  _deps.native->reportEnded(callId, options.nativeReason.value_or(std::string(reasonName(reason))), options.local);
  // The quality map is built now and passed by value, so a new call may reset _quality while the
  // release is still running.
  _steps.add(_release(std::move(peers), std::move(mic), callId, _answeredAtMs, _quality.reportMap(_redApplied)));
}

async::Task<void> CallController::_release(std::vector<std::unique_ptr<CallPeer>> peers, MicStream mic,
                                           std::string callId, std::optional<int64_t> answeredAtMs,
                                           std::optional<Json> quality) {
  // Each step has its own try, so one peer that fails to close leaves neither the others nor the
  // microphone open. There is no generation check: the coroutine owns what it releases and must
  // finish even when a new call has begun.
  for (auto& peer : peers) {
    try {
      co_await peer->close();
    } catch (const std::exception& e) {
      logLine("calls", std::string("release step failed: ") + e.what());
    }
  }
  if (mic) {
    try {
      co_await _deps.engine->closeMic(mic);
    } catch (const std::exception& e) {
      logLine("calls", std::string("release step failed: ") + e.what());
    }
  }
  if (!callId.empty()) _afterCall(callId, answeredAtMs, std::move(quality));
}

// Gives up the own outgoing call without an ended phase or a notification; _phase and _callId are
// left for the caller to replace.
void CallController::_dropOwnCall() {
  const std::string own = *_callId;
  bool wasSent = _inviteSent;
  bool wasOwed = _inviteOwed;
  if (wasSent) _ends.sendEnd(own, "cancel", {.owe = true, .resume = true});
  ++_generation;
  _stopTimers();
  auto peers = _takeAllLegs();
  MicStream mic = std::exchange(_micStream, nullptr);
  _micAttached = false;
  _steps.add(_release(std::move(peers), std::move(mic), "", std::nullopt, std::nullopt));
  // _start reports the call to the system interface just before it sends or owes the invite, so
  // either flag means there is a shown call to end.
  if (wasSent || wasOwed) _deps.native->reportEnded(own, "cancel", true);
}

bool CallController::_keepsOwnCallAgainst(const std::string& incomingId) const {
  // Ids compare as text: own "b2" stays against incoming "a9", while the other side, holding "a9"
  // against "b2", gives way. Equal ids do not keep the own call.
  return _callId && *_callId > incomingId;
}

void CallController::dismiss() {
  if (_phase != CallPhase::ended) return;
  _phase = CallPhase::idle;
  _notify();
}

// ---- Small actions ---------------------------------------------------------------------------------

void CallController::setMuted(bool muted, bool fromNative) {
  if (!live() || muted == _muted) return;
  _muted = muted;
  _notify();
  // A change that came from the system interface is not sent back to it.
  if (!fromNative) _deps.native->setMuted(*_callId, muted);
  if (_answered()) _sendFrame("call_update", Json{{"muted", muted}});
  LegPtr leg = _chosenLeg();
  if (leg && leg->peer) {
    _steps.add(_run(leg, [muted](Leg& l) -> async::Task<void> {
      if (l.peer) co_await l.peer->setMuted(muted);
    }));
  }
}

void CallController::setSpeaker(bool on) {
  if (on == _speaker) return;
  _speaker = on;
  _notify();
}

void CallController::showScreen() {
  ++_screenAsks;
  _notify();
}

// ---- Quitting and release --------------------------------------------------------------------------

std::optional<async::Deferred<void>> CallController::hangupBeforeExit() {
  // Set even when no call is live, so _start refuses new calls until cancelExit.
  _exiting = true;
  if (_exitWait) return _exitWait;
  if (!live()) return std::nullopt;
  _exitCallId = *_callId;
  _exitWait = async::Deferred<void>();
  // A copy is kept because _endExitWait clears the member; the caller's wait must remain usable
  // after that.
  std::optional<async::Deferred<void>> wait = _exitWait;
  _exitTimer.start(kExitWait, [this] { _endExitWait(); });
  hangup();
  return wait;
}

void CallController::_endExitWait() {
  _exitTimer.stop();
  if (_exitWait) _exitWait->resolve();
  _exitWait.reset();
  _exitCallId.reset();
}

void CallController::dispose() {
  if (_disposed) return;
  _reporter.dispose();
  _ratingTimer.stop();
  if (live()) {
    // Unlike _sendOwnEnd, this ignores _answering, so a call whose microphone is still opening
    // also ends as declined.
    bool ringsHere = _isCallee && !_answered() && _phase == CallPhase::incoming;
    _sendOwnEnd(ringsHere ? "decline" : "hangup");
    _finish(ringsHere ? CallEndReason::decline : CallEndReason::hangup, {.local = true});
  }
  // Set after _finish, as _notify is silent from here on.
  _disposed = true;
  _nativeActions.disconnect();
  _deps.native->dispose();
}

}  // namespace plimo::calls
