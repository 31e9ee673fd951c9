// Call quality for CallController: one sample a second while the call is active, the three-step
// level, the inbound watch, and the report (after an optional rating) when the call has ended.

#include "app/calls/call_controller.h"

#include "app/calls/call_leg.h"

namespace plimo::calls {

namespace {

double numberOr0(const Json& stats, std::string_view key) {
  const Json* v = kit::member(stats, key);
  return v ? kit::asNumber(*v).value_or(0) : 0;
}

}  // namespace

void CallController::_startSampling() {
  _sampleTicks = 0;
  _packetsIn.reset();
  _lastInboundAtMs.reset();
  const int64_t generation = _generation;
  _sampleTimer.startPeriodic(kSamplePeriod, [this, generation] {
    if (generation != _generation) return;
    // Light samples on the odd seconds after the answer, full ones on the even seconds.
    const bool full = _sampleTicks++ % 2 == 1;
    _steps.add(_sample(full));
  });
}

bool CallController::_stillSampling(int64_t generation) const {
  return generation == _generation && _answered() &&
         (_phase == CallPhase::active || _phase == CallPhase::reconnecting);
}

async::Task<void> CallController::_sample(bool full) {
  LegPtr leg = _chosenLeg();
  if (!leg || !leg->peer || _sampling) co_return;
  const int64_t generation = _generation;
  _sampling = true;
  Json stats;
  try {
    stats = co_await leg->peer->stats(full);
  } catch (const std::exception&) {
    _sampling = false;
    co_return;
  }
  _sampling = false;
  if (!_stillSampling(generation)) co_return;
  const Json* packets = kit::member(stats, "packets_in");
  _watchInbound(packets ? kit::asNumber(*packets) : std::nullopt);
  if (!full || !_stillSampling(generation)) co_return;
  _quality.add(stats);
  const double rtt = numberOr0(stats, "rtt_ms");
  const double loss = numberOr0(stats, "loss_pct");
  _lastSample = QualitySample::of(stats, _quality.relayed);
  // A sample that measured nothing says nothing of the quality: the bars stay as they were (dim
  // before the first measured sample).
  const int level = _lastSample->measured() ? qualityBars(rtt, loss) : _bars;
  if (level != _bars) {
    _bars = level;
    _notify();
  }
  _redWish(loss);
}

void CallController::_redWish(double loss) {
  const int64_t now = _clock.monotonicMs();
  if (loss > 5) {
    _clearSinceMs.reset();
    if (!_lossSinceMs) _lossSinceMs = now;
    if (!_redWanted && now - *_lossSinceMs >= kRedAfterLoss.count()) {
      _redWanted = true;
      _redChanged();
    }
  } else if (loss < 2) {
    _lossSinceMs.reset();
    if (!_clearSinceMs) _clearSinceMs = now;
    if (_redWanted && now - *_clearSinceMs >= kRedOffAfterClear.count()) {
      _redWanted = false;
      _redChanged();
    }
  } else {
    _lossSinceMs.reset();
    _clearSinceMs.reset();
  }
}

void CallController::_mediaFlowed() {
  if (_mediaUp) return;
  _mediaUp = true;
  _notify();
}

void CallController::_watchInbound(std::optional<double> packets) {
  if (!packets) return;
  if (*packets > 0) _mediaFlowed();
  std::optional<double> previous = std::exchange(_packetsIn, packets);
  if (!previous || *packets < *previous) return;
  const int64_t now = _clock.monotonicMs();
  if (*packets > *previous) {
    _lastInboundAtMs = now;
    if (_phase == CallPhase::reconnecting && (!_packetsAtReconnect || *packets > *_packetsAtReconnect)) {
      _leaveReconnecting();
    }
    return;
  }
  // A muted peer sends no audio packets at all.
  if (_peerMuted) {
    _lastInboundAtMs.reset();
    return;
  }
  // Audio that stopped arriving restarts ICE before the stack calls the path disconnected.
  if (_lastInboundAtMs && _phase == CallPhase::active && now - *_lastInboundAtMs >= kInboundSilence.count()) {
    _lastInboundAtMs.reset();
    if (_deps.checkLine) _deps.checkLine();
    _iceRestart();
  }
}

void CallController::_afterCall(const std::string& callId, std::optional<int64_t> answeredAtMs,
                                std::optional<Json> quality) {
  if (_disposed) return;
  const bool long_enough = answeredAtMs && _clock.wallMs() - *answeredAtMs > kRatingAfter.count();
  if (long_enough && _deps.random(0, 9) == 0) {
    _flushRating();
    _ratingOpen = true;
    _pendingReport = std::make_pair(callId, std::move(quality));
    _ratingTimer.start(kRatingOpen, [this] { rate(std::nullopt); });
    _notify();
    return;
  }
  if (quality) _reporter.send(callId, std::move(quality));
}

void CallController::rate(std::optional<int64_t> stars) {
  if (!_ratingOpen || !_pendingReport) return;
  auto [callId, quality] = std::move(*_pendingReport);
  _pendingReport.reset();
  _ratingOpen = false;
  _ratingTimer.stop();
  _notify();
  if (stars || quality) _reporter.send(callId, std::move(quality), stars);
}

void CallController::_flushRating() {
  if (_ratingOpen) rate(std::nullopt);
}

}  // namespace plimo::calls
