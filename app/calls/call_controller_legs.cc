// The media legs of CallController: peers, offers, answers and candidates.

#include "app/calls/call_controller.h"

#include "app/calls/call_leg.h"
#include "app/calls/ice_config.h"
#include "app/calls/opus_tuning.h"
#include "app/calls/verify_emoji.h"
#include "app/kit/log.h"

namespace plimo::calls {

// Each device in the call gets a leg with its own peer, and _run queues the steps of a leg so that
// they never overlap. The caller makes a leg for each ringing device and sends it an offer; the
// callee keeps one leg under its own device id and answers offers on it. _peerFor creates the peer
// on first need. A leg can be closed while a step waits, so the offer and answer steps look at
// leg.closed again before storing or sending a description. Once the chosen leg has both
// descriptions, _computeEmoji derives the emoji from them.
CallController::LegPtr CallController::_newLeg(const std::string& device, bool firstOffer) {
  auto leg = std::make_shared<Leg>();
  leg->deviceId = device;
  _legs[device] = leg;
  if (firstOffer) _steps.add(_run(leg, [this](Leg& l) { return _firstOffer(l); }));
  return leg;
}

// Both parameters are held by value: the leg must outlive the waits even after _legs drops it, and
// a coroutine lambda reads its captures from the function object, which must live until the step
// ends. A step must not await another step of the same leg, as that one would be queued behind it.
async::Task<void> CallController::_run(LegPtr leg, std::function<async::Task<void>(Leg&)> step) {
  async::Deferred<void> previous = leg->tail;
  async::Deferred<void> mine;
  // The tail is replaced before the first wait. If A and then B are queued, B waits on A's
  // deferred and a later C waits on B's.
  leg->tail = mine;
  try {
    co_await previous.wait();
  } catch (const std::exception&) {
  }
  // Checked after the wait, so steps still queued when the leg closes are skipped.
  if (!leg->closed) {
    try {
      co_await step(*leg);
    } catch (const std::exception& e) {
      logLine("calls", std::string("leg step failed: ") + e.what());
    }
  }
  // Reached after a failed or skipped step as well; otherwise the following steps of this leg
  // would wait forever.
  mine.resolve();
}

// Closing a peer is a task and this method is not, so the peer is handed to the caller, who then
// owns it. The result is null if the leg never got a peer.
std::unique_ptr<CallPeer> CallController::_closeLeg(Leg& leg) {
  leg.closed = true;
  for (auto& connection : leg.subscriptions) connection.disconnect();
  leg.subscriptions.clear();
  return std::move(leg.peer);
}

std::vector<std::unique_ptr<CallPeer>> CallController::_takeAllLegs() {
  std::vector<std::unique_ptr<CallPeer>> peers;
  for (auto& [device, leg] : _legs) {
    if (auto peer = _closeLeg(*leg)) peers.push_back(std::move(peer));
  }
  _legs.clear();
  return peers;
}

CallController::LegPtr CallController::_chosenLeg() const {
  if (!_chosenDevice) return nullptr;
  auto found = _legs.find(*_chosenDevice);
  return found == _legs.end() ? nullptr : found->second;
}

// False tells the calling step to stop: there was no ticket, or the call or leg ended during a
// wait. An existing peer is reused, so later offers keep their connection.
async::Task<bool> CallController::_peerFor(Leg& leg) {
  if (leg.peer) co_return true;
  const int64_t generation = _generation;
  TurnTicket ticket;
  try {
    ticket = co_await _deps.tickets->fresh();
  } catch (const std::exception& e) {
    logLine("calls", std::string("no TURN ticket: ") + e.what());
    co_return false;
  }
  if (generation != _generation || leg.closed) co_return false;
  // Every peer starts relay-only; the service may allow direct paths once the call is answered.
  Json config = rtcConfig(ticket.iceServers, true);
  std::unique_ptr<CallPeer> peer = co_await _deps.engine->newPeer(std::move(config));
  if (generation != _generation || leg.closed) {
    // This peer was never stored in the leg, so _closeLeg could not have handed it over; it has to
    // be closed here.
    co_await peer->close();
    co_return false;
  }
  // The callee names itself, the caller names the callee device of the leg.
  std::string device = _isCallee ? _deps.deviceId : leg.deviceId;
  // Connected before any offer or answer is made on this peer, so that the candidates these
  // produce are sent.
  leg.subscriptions.push_back(peer->candidates().connect([this, device](Json candidate) {
    _sendFrame("call_ice", Json{{"device_id", device}, {"candidate", std::move(candidate)}});
  }));
  // The reference to the leg is bounded by the leg's own subscription list, which _closeLeg
  // disconnects.
  leg.subscriptions.push_back(peer->iceState().connect([this, &leg](std::string state) { _iceChanged(leg, state); }));
  leg.peer = std::move(peer);
  co_return true;
}

async::Task<void> CallController::_firstOffer(Leg& leg) {
  if (!co_await _peerFor(leg)) co_return;
  std::string sdp = tuneOpus(co_await leg.peer->offer(false));
  if (leg.closed) co_return;
  leg.localSdp = sdp;
  leg.offeredAtMs = _clock.monotonicMs();
  _sendFrame("call_sdp", Json{{"device_id", leg.deviceId}, {"sdp", Json{{"type", "offer"}, {"sdp", sdp}}}});
}

void CallController::_onRinging(const std::string& device) {
  if (_phase == CallPhase::outgoing) {
    _phase = CallPhase::ringingOut;
    _notify();
  }
  auto found = _legs.find(device);
  if (found == _legs.end()) {
    _newLeg(device, true);
    return;
  }
  // A repeated ringing frame may mean that the offer was lost. The checks sit inside the step
  // because steps queued ahead may deliver the answer or send an offer first.
  _steps.add(_run(found->second, [this](Leg& leg) -> async::Task<void> {
    if (leg.remoteSdp || _answered()) co_return;
    if (leg.offeredAtMs && _clock.monotonicMs() - *leg.offeredAtMs < kRepeatOfferAfter.count()) co_return;
    // No peer means that the earlier first offer failed, for example for want of a ticket, so it
    // is tried again from the start.
    if (!leg.peer) {
      co_await _firstOffer(leg);
      co_return;
    }
    std::string sdp = tuneOpus(co_await leg.peer->offer(false));
    if (leg.closed || leg.remoteSdp) co_return;
    leg.localSdp = sdp;
    leg.offeredAtMs = _clock.monotonicMs();
    _sendFrame("call_sdp", Json{{"device_id", leg.deviceId}, {"sdp", Json{{"type", "offer"}, {"sdp", sdp}}}});
  }));
}

async::Task<void> CallController::_answerOffer(Leg& leg, std::string offer) {
  // Read before _peerFor fills leg.peer: only the offer that creates the peer may complete a
  // pending answer, not a later one.
  bool first = !leg.peer;
  if (!co_await _peerFor(leg)) co_return;
  std::string answer = tuneOpus(co_await leg.peer->answer(offer));
  if (leg.closed) co_return;
  leg.remoteSdp = std::move(offer);
  leg.localSdp = answer;
  _sendFrame("call_sdp", Json{{"device_id", _deps.deviceId}, {"sdp", Json{{"type", "answer"}, {"sdp", answer}}}});
  _computeEmoji();
  if (first && _answerPending) {
    // Not awaited: completing the answer queues its own step on this leg, behind this one.
    auto found = _legs.find(_deps.deviceId);
    if (found != _legs.end()) _steps.add(_completeAnswer(found->second));
  }
}

void CallController::_onSdp(const Json& frame) {
  const Json* sdp = kit::member(frame, "sdp");
  if (sdp == nullptr || !sdp->is_object()) return;
  auto text = kit::asString(kit::memberOrNull(*sdp, "sdp"));
  auto type = kit::asString(kit::memberOrNull(*sdp, "type"));
  if (!text || !type) return;
  if (_isCallee) {
    if (*type != "offer") return;
    auto found = _legs.find(_deps.deviceId);
    LegPtr leg = found != _legs.end() ? found->second : _newLeg(_deps.deviceId, false);
    _steps.add(_run(leg, [this, offer = *text](Leg& l) { return _answerOffer(l, offer); }));
    return;
  }
  if (*type != "answer") return;
  auto device = kit::asString(kit::memberOrNull(frame, "device_id"));
  if (!device || !_legs.contains(*device)) return;
  _steps.add(_run(_legs[*device], [this, answer = *text](Leg& leg) -> async::Task<void> {
    if (!leg.peer) co_return;
    co_await leg.peer->accept(answer);
    if (leg.closed) co_return;
    leg.remoteSdp = answer;
    // Several devices may answer the offer, but just the chosen one counts for the emoji and for
    // the awaited answer.
    if (_chosenDevice == leg.deviceId) {
      _computeEmoji();
      _dropAwaiting();
    }
  }));
}

void CallController::_onIce(const Json& frame) {
  const Json* candidate = kit::member(frame, "candidate");
  if (candidate == nullptr || !candidate->is_object()) return;
  std::string device = _deps.deviceId;
  if (!_isCallee) {
    auto named = kit::asString(kit::memberOrNull(frame, "device_id"));
    if (!named) return;
    device = *named;
  }
  auto found = _legs.find(device);
  // On the callee, a candidate before the first offer has no leg and is lost.
  if (found == _legs.end()) return;
  // Queued like any step, so a candidate that arrives while the first offer is being worked on
  // waits until the peer exists. The candidate is copied because the frame may be gone by then.
  _steps.add(_run(found->second, [copy = *candidate](Leg& leg) -> async::Task<void> {
    if (leg.peer) co_await leg.peer->addCandidate(copy);
  }));
}

void CallController::_onUpdate(const Json& frame) {
  if (!_answered()) return;
  if (auto muted = kit::asBool(kit::memberOrNull(frame, "muted"))) {
    _peerMuted = *muted;
    _notify();
  }
  // Both sides take the peer's mute state, but restart and red requests are acted on by the caller
  // alone.
  if (_isCallee) return;
  if (kit::isTrue(kit::memberOrNull(frame, "restart"))) _restartAsked();
  if (auto red = kit::asBool(kit::memberOrNull(frame, "red"))) {
    _peerRedWanted = *red;
    _applyRed();
  }
}

async::Task<void> CallController::_attachMic(LegPtr leg) {
  co_await _run(leg, [this](Leg& l) -> async::Task<void> {
    if (!l.peer || !_micStream) co_return;
    // Muted before the microphone is attached, so that no sound slips out in between.
    if (_muted) co_await l.peer->setMuted(true);
    co_await l.peer->attachMic(_micStream);
    _micAttached = true;
  });
}

void CallController::_computeEmoji() {
  // Computed once per value of _emoji: a later offer or answer does not change what is already
  // shown.
  if (_emoji) return;
  LegPtr leg = _chosenLeg();
  if (!leg || !leg->localSdp || !leg->remoteSdp) return;
  auto local = fingerprintOf(*leg->localSdp);
  auto remote = fingerprintOf(*leg->remoteSdp);
  if (!local || !remote) return;
  _emoji = verifyEmoji(*local, *remote);
  _notify();
}

}  // namespace plimo::calls
