/*
 * Drives a tone player from call phase changes. onPhase either keeps a loop going, stops it or
 * plays a single cue. A loop is a chain in which _round plays the tone, waits for it to finish and
 * arms the timer for the next _round. Each start and stop of a loop raises _generation, and a
 * round that wakes with an older number drops out, so a stopped chain cannot run on beside a new
 * one.
 */
#include "app/calls/call_tones.h"

#include <algorithm>

#include "app/kit/log.h"

namespace plimo::calls {

CallTones::CallTones(async::Clock& clock, std::function<std::shared_ptr<TonePlayer>()> makePlayer)
    : _clock(clock), _makePlayer(std::move(makePlayer)), _loopTimer(clock) {}

CallTones::~CallTones() {
  *_alive = false;
  _loop.reset();
  ++_generation;
  _loopTimer.stop();
  if (_player) {
    std::shared_ptr<TonePlayer> player = std::move(_player);
    // The player is passed as a parameter, which the coroutine frame keeps; a capture would die
    // with the temporary lambda. That way stop and dispose can finish after this object is gone.
    async::spawn([](std::shared_ptr<TonePlayer> p) -> async::Task<void> {
      co_await p->stop();
      co_await p->dispose();
    }(std::move(player)), "call");
  }
}

std::shared_ptr<TonePlayer> CallTones::_playerNow() {
  if (!_player && _makePlayer) _player = _makePlayer();
  return _player;
}

void CallTones::onPhase(const Change& c) {
  switch (c.phase) {
    case CallPhase::idle:
      stopLoop();
      _release();
      break;
    case CallPhase::outgoing:
    case CallPhase::ringingOut: _startLoop(CallTone::ring); break;
    case CallPhase::incoming: ringIncoming(); break;
    case CallPhase::connecting:
    case CallPhase::reconnecting: stopLoop(); break;
    case CallPhase::active:
      stopLoop();
      // A reconnect that returns to the same call is silent; a changed id makes it a new call with
      // its own cue.
      if (!(c.previous == CallPhase::reconnecting && c.previousId == c.id)) {
        if (_haptic) _haptic();
        _once(CallTone::connected);
      }
      break;
    case CallPhase::ended:
      stopLoop();
      if (!c.takenElsewhere) {
        if (_haptic) _haptic();
        _once(CallTone::ended);
      }
      break;
  }
}

void CallTones::ringIncoming() { _startLoop(CallTone::incoming); }

void CallTones::_startLoop(CallTone tone) {
  // Moving from outgoing to ringingOut asks for the same tone, so the loop keeps its rhythm.
  if (_loop == tone) return;
  stopLoop();
  // Checked after the stop, so a loop already running ends even when tones are not allowed.
  if (!_allowed) return;
  _loop = tone;
  ++_generation;
  _round(_generation);
}

void CallTones::_round(int64_t generation) {
  if (!_loop) return;
  const async::Millis period = *_loop == CallTone::incoming ? kIncomingPeriod : kRingPeriod;
  const int64_t started = _clock.monotonicMs();
  async::Deferred<void> done = _play(*_loop);
  async::spawn([](CallTones* self, std::weak_ptr<bool> alive, async::Deferred<void> done, int64_t generation,
                  int64_t started, async::Millis period) -> async::Task<void> {
    co_await done.wait();
    // The alive check comes first: self may be gone after the wait, and reading _generation would
    // then touch freed memory.
    if (alive.expired() || self->_generation != generation) co_return;
    const int64_t spent = self->_clock.monotonicMs() - started;
    // A ring that took 400 ms waits 1100 ms more; one that took 1800 ms starts again with no wait.
    const async::Millis wait(std::max<int64_t>(period.count() - spent, 0));
    self->_loopTimer.start(wait, [self, generation] {
      if (self->_generation == generation) self->_round(generation);
    });
  }(this, _alive, done, generation, started, period), "call");
}

void CallTones::stopLoop() {
  const bool was = _loop.has_value();
  _loop.reset();
  ++_generation;
  _loopTimer.stop();
  // Only a loop is cut off. A single cue goes on, so the ended tone survives the move to idle.
  if (was && _player) async::spawn(_player->stop(), "call");
}

void CallTones::_once(CallTone tone) {
  if (!_allowed) return;
  _play(tone);
}

// The result resolves when the tone ends, when it fails with a std::exception and when there is no
// player, so a waiting round or _release can go on.
async::Deferred<void> CallTones::_play(CallTone tone) {
  async::Deferred<void> done;
  _lastCue = done;
  std::shared_ptr<TonePlayer> player = _playerNow();
  if (!player) {
    done.resolve();
    return done;
  }
  async::spawn([](std::shared_ptr<TonePlayer> player, CallTone tone, async::Deferred<void> done) -> async::Task<void> {
    try {
      co_await player->play(tone);
    } catch (const std::exception& e) {
      // A tone that cannot play only ends its cycle early.
      logLine("call", std::string("tone: ") + e.what());
    }
    done.resolve();
  }(std::move(player), tone, done), "call");
  return done;
}

void CallTones::_release() {
  if (!_player) return;
  // The ended cue plays to its end, then the player goes.
  std::shared_ptr<TonePlayer> player = std::move(_player);
  std::optional<async::Deferred<void>> last = std::exchange(_lastCue, std::nullopt);
  async::spawn([](std::shared_ptr<TonePlayer> player, std::optional<async::Deferred<void>> last) -> async::Task<void> {
    if (last) co_await last->wait();
    co_await player->dispose();
  }(std::move(player), std::move(last)), "call");
}

std::optional<async::Millis> callCloseDelay(CallPhase phase, bool answered, std::optional<CallEndReason> reason,
                                            bool hasEndCode, bool takenElsewhere, bool ratingOpen, bool micHelp) {
  if (phase != CallPhase::ended || ratingOpen || micHelp) return std::nullopt;
  // A missing reason passes as plain here, since an empty optional differs from failed.
  const bool plain = answered && reason != CallEndReason::failed && !hasEndCode && !takenElsewhere;
  return plain ? async::Millis(1500) : async::Millis(4000);
}

}  // namespace plimo::calls
