/*
 * Runs loops, deferred callbacks and one-second callbacks from a single timer. _schedule() works
 * out the nearest need and arms the timer; _tick() advances beat time, steps the live loops, calls
 * the due clock callbacks, runs the deferred ones and then schedules again. Two times are kept
 * apart: _beatTime stands still while no beat is due, while the clock reading runs on from the
 * first clock listener. Callbacks may add, remove or destroy entries during a tick, so the tick
 * walks copies, and destroyed entries are nulled or looked up again.
 */
#include "app/controls/paced_loop.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <utility>

#include "app/controls/second_clock.h"
#include "app/kit/log.h"

namespace plimo {
namespace {

constexpr int64_t kBeatUs = PacedBeat::kBeat.count();
constexpr int64_t kSecondUs = 1'000'000;

// The % operator keeps the sign of the value: -20'000 with a period of 50'000 gives -20'000, which
// becomes 30'000.
int64_t positiveModulo(int64_t value, int64_t period) {
  const int64_t r = value % period;
  return r < 0 ? r + period : r;
}

// Timers take whole milliseconds; never fire early.
async::Millis ceilMillis(int64_t micros) { return async::Millis((std::max<int64_t>(micros, 0) + 999) / 1000); }

template <class Vector, class Key>
auto findKey(Vector& entries, const Key& key) {
  return std::find_if(entries.begin(), entries.end(), [&](const auto& entry) { return entry.first == key; });
}

// Main thread only, as the beats themselves.
std::vector<PacedBeat*>& beatsRunning() {
  static std::vector<PacedBeat*> beats;
  return beats;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------

PacedCallback::~PacedCallback() {
  // _beat is null when no beat holds this callback or the beat went first.
  if (_beat) _beat->_forget(*this);
}

// ---------------------------------------------------------------------------------------------------

PacedBeat::PacedBeat(async::Clock& clock)
    : _clock(clock),
      _timer(clock),
      _second(std::make_unique<SecondClock>(*this, async::Millis(1000))),
      _minute(std::make_unique<SecondClock>(*this, async::Millis(60'000))) {
  beatsRunning().push_back(this);
}

PacedBeat::~PacedBeat() {
  auto& beats = beatsRunning();
  beats.erase(std::remove(beats.begin(), beats.end(), this), beats.end());
  _timer.stop();
  // Callbacks can outlive the beat; with a null _beat their destructors do not reach back into it.
  for (auto& [callback, _] : _pending) callback->_beat = nullptr;
  for (auto& [callback, _] : _clocks) callback->_beat = nullptr;
}

PacedBeat* PacedBeat::on(const async::Clock& clock) {
  const auto& beats = beatsRunning();
  for (auto it = beats.rbegin(); it != beats.rend(); ++it) {
    if (&(*it)->_clock == &clock) return *it;
  }
  return nullptr;
}

bool PacedBeat::foreground() const {
  // An empty optional is not equal to false, so a window that has not been reported yet counts as
  // visible.
  if (_windowVisible == false) return false;
  return _lifecycle == AppLifecycle::unknown || _lifecycle == AppLifecycle::resumed ||
         _lifecycle == AppLifecycle::inactive;
}

// Measured from _beatTime, which does not yet include the time the armed timer has already waited.
bool PacedBeat::_beatSoon() const { return _timer.running() && _due && *_due - _beatTime <= kBeatUs; }

int64_t PacedBeat::_clockReading() const {
  return _clockStartMs ? (_clock.monotonicMs() - *_clockStartMs) * 1000 : 0;
}

void PacedBeat::_cancelTimer() {
  if (_timer.running() && _due) {
    // The time already waited counts towards the beat.
    _beatTime += (_clock.monotonicMs() - _waitStartMs) * 1000;
  }
  _timer.stop();
}

void PacedBeat::_schedule(bool restart, bool keepBeat, bool clocksChanged) {
  // Callbacks may call defer() or addListener() in the middle of a tick. Arming the timer then
  // would work from half-updated lists, so just the wish for a restart is kept.
  if (_tickRunning) {
    // The tick reschedules when it ends.
    if (restart) _restartAsked = true;
    return;
  }
  restart = restart || _restartAsked;
  _restartAsked = false;

  const bool beatNeeded = !_live.empty() || !_pending.empty() || keepBeat;
  if ((!beatNeeded && _clocks.empty()) || !foreground()) {
    // Has to come before _due is cleared, since the time waited is credited only while a beat is
    // due.
    _cancelTimer();
    _due.reset();
    // Without this mark setLifecycle() would store the new state but not wake the beat on the
    // return to the foreground.
    if (beatNeeded || !_clocks.empty()) _ensureWatcher();
    return;
  }
  _ensureWatcher();
  // A timer armed for a beat stays as it is. When only clock callbacks are left it has to be timed
  // anew for them.
  if (_timer.running() && !restart && !clocksChanged && beatNeeded) return;
  _cancelTimer();

  std::optional<int64_t> delay;
  if (beatNeeded) {
    // A due time already set is kept, so adding a clock listener does not push the next beat back.
    if (restart || !_due) {
      std::optional<int64_t> candidate;
      if (!_pending.empty() || keepBeat) candidate = kBeatUs;
      for (const PacedLoop* loop : _live) {
        const int64_t untilLoop = kBeatUs + _untilMoving(*loop, _beatTime + kBeatUs);
        if (!candidate || untilLoop < *candidate) candidate = untilLoop;
      }
      _due = _beatTime + candidate.value_or(kBeatUs);
    }
    delay = std::max<int64_t>(*_due - _beatTime, 0);
  } else {
    _due.reset();
  }

  if (!_clocks.empty()) {
    const int64_t now = _clockReading();
    int64_t earliest = _clocks.front().second;
    for (const auto& entry : _clocks) earliest = std::min(earliest, entry.second);
    // An overdue callback waits one beat, not zero. With a clock callback due in 20 ms, a beat due
    // in 50 ms serves both, but a beat due in 300 ms is too far off and the timer wakes after 20
    // ms with _due unchanged.
    const int64_t nextClock = earliest > now ? earliest - now : kBeatUs;
    // Otherwise the clock callbacks ride on the beat, at most 50 ms late.
    if (!delay || *delay > nextClock + kBeatUs) delay = (nextClock + 999) / 1000 * 1000;
  }

  _plannedDelay = *delay;
  _waitStartMs = _clock.monotonicMs();
  _timer.start(ceilMillis(*delay), [this] {
    try {
      // A failing tick has already scheduled the next one before it rethrows, so logging here is
      // enough to keep the beat going.
      _tick();
    } catch (const std::exception& e) {
      logError("paced beat", e);
    } catch (...) {
      logLine("paced beat", "unknown error");
    }
  });
}

// Gives how long after `from` the loop first leaves its still ranges, 0 if it moves at `from`. The
// limit on passes also ends the search for a loop that is still over its whole period.
int64_t PacedBeat::_untilMoving(const PacedLoop& loop, int64_t from) const {
  const int64_t period = loop._period.count();
  int64_t b = from;
  // One pass more than there are ranges: a range may end where the next one begins.
  for (size_t pass = 0; pass <= loop._still.size(); ++pass) {
    const double f = static_cast<double>(positiveModulo(b, period)) / static_cast<double>(period);
    auto range = std::find_if(loop._still.begin(), loop._still.end(),
                              [f](const StillRange& r) { return r.start <= f && f <= r.end; });
    if (range == loop._still.end()) break;
    // The extra microsecond steps past the inclusive end. With a period of 1'000'000, a range from
    // 0.5 to 1 and b at 750'000, f is 0.75 and b becomes 1'000'001, just inside the next round.
    b += static_cast<int64_t>(std::ceil((range->end - f) * static_cast<double>(period))) + 1;
  }
  return b - from;
}

void PacedBeat::_tick() {
  const int64_t waited = (_clock.monotonicMs() - _waitStartMs) * 1000;
  // The millisecond clock can show slightly less than the planned wait: 500'000 for a plan of
  // 500'001. Taking the larger value makes sure the beat time reaches _due.
  if (_due) _beatTime += std::max(waited, _plannedDelay);
  const bool isBeat = _due && _beatTime >= *_due;
  if (isBeat) _due.reset();

  _tickRunning = true;
  bool keepBeat = false;
  std::exception_ptr failure;
  try {
    if (isBeat) {
      // Steps go through a copy because listeners may join or leave loops, which changes _live.
      _stepping = _live;
      for (size_t i = 0; i < _stepping.size(); ++i) _step(i);
      _stepping.clear();
    }

    if (!_clocks.empty()) {
      const int64_t now = _clockReading();
      const auto snapshot = _clocks;
      for (const auto& [callback, due] : snapshot) {
        if (due > now) continue;
        // An earlier callback may have removed or destroyed this one, so its address is only
        // compared until it is found again with the same due time.
        auto entry = findKey(_clocks, callback);
        if (entry == _clocks.end() || entry->second != due) continue;
        // Missed seconds are skipped: the next call stays on the callback's one-second grid.
        entry->second = due + ((now - due) / kSecondUs + 1) * kSecondUs;
        // The next due time is stored before the call: one due at 3'000'000 and run at 5'200'000
        // moves to 6'000'000. The function is copied because it may destroy its own PacedCallback.
        auto fn = callback->_fn;
        fn();
      }
    }

    std::vector<std::pair<PacedCallback*, bool>> taken;
    for (auto it = _pending.begin(); it != _pending.end();) {
      // When the timer woke for a clock callback only, entries that keep the beat stay in the list
      // until the real beat.
      if (isBeat || !it->second) {
        taken.push_back(*it);
        it = _pending.erase(it);
      } else {
        ++it;
      }
    }
    _running.clear();
    // One callback with the flag set is enough to ask for another beat after this one. Whatever is
    // deferred while these run goes into _pending and waits for a later tick.
    for (const auto& [callback, keep] : taken) {
      keepBeat = keepBeat || keep;
      _running.push_back(callback);
    }
    for (size_t i = 0; i < _running.size(); ++i) {
      if (PacedCallback* callback = _running[i]) {
        auto fn = callback->_fn;
        fn();
      }
    }
  } catch (...) {
    // Held back until the lists are tidy and the timer is armed again; rethrowing at once would
    // leave _tickRunning set and block every later _schedule().
    failure = std::current_exception();
    _stepping.clear();
  }
  // _running is emptied first, because _release() looks there and would otherwise keep the link to
  // the beat.
  const auto ran = std::exchange(_running, {});
  for (PacedCallback* callback : ran) {
    if (callback) _release(*callback);
  }

  _tickRunning = false;
  // Pulls a distant beat closer when something was deferred during a tick that was not a beat:
  // with _due 400 ms away, it moves to 50 ms from now.
  const bool restart = !_pending.empty() && _due && *_due - _beatTime > kBeatUs;
  _schedule(restart, keepBeat);
  if (failure) std::rethrow_exception(failure);
}

void PacedBeat::_step(size_t index) {
  PacedLoop* loop = _stepping[index];
  if (loop == nullptr) return;
  const int64_t period = loop->_period.count();
  const double phase = static_cast<double>(positiveModulo(_beatTime, period)) / static_cast<double>(period);
  // Skipped only if the last shown phase was still as well, so the first step into a still range
  // is drawn. A beat time of 1'250'000 with a period of 1'000'000 gives phase 0.25.
  if (loop->isStill(phase) && loop->isStill(loop->_phase)) return;
  loop->_phase = phase;
  loop->_notify();
  // A listener may have destroyed the loop (its entry is nulled then).
  if (_stepping[index] != nullptr && !loop->hasListeners()) {
    auto it = std::find(_live.begin(), _live.end(), loop);
    if (it != _live.end()) _live.erase(it);
  }
}

void PacedBeat::_release(PacedCallback& callback) {
  // The link may go only when none of the three lists holds the callback; cleared too early, its
  // destructor would leave a dangling pointer here.
  if (findKey(_pending, &callback) == _pending.end() && findKey(_clocks, &callback) == _clocks.end() &&
      std::find(_running.begin(), _running.end(), &callback) == _running.end()) {
    callback._beat = nullptr;
  }
}

void PacedBeat::_join(PacedLoop& loop) {
  if (std::find(_live.begin(), _live.end(), &loop) != _live.end()) return;
  _live.push_back(&loop);
  // A beat due within 50 ms will step the new loop anyway; a later one, planned around other
  // loops' still ranges, is brought forward.
  if (!_beatSoon()) _schedule(true);
}

void PacedBeat::_leave(PacedLoop& loop) {
  auto it = std::find(_live.begin(), _live.end(), &loop);
  if (it == _live.end()) return;
  _live.erase(it);
  if (_live.empty()) _schedule();
}

void PacedBeat::_forget(PacedCallback& callback) {
  callback._beat = nullptr;
  // Nulled, not erased, so that the indexes of a tick walking the list stay valid.
  std::replace(_running.begin(), _running.end(), &callback, static_cast<PacedCallback*>(nullptr));
  if (auto it = findKey(_pending, &callback); it != _pending.end()) {
    _pending.erase(it);
    if (_pending.empty() && _live.empty()) _schedule();
  }
  if (auto it = findKey(_clocks, &callback); it != _clocks.end()) {
    _clocks.erase(it);
    if (_clocks.empty()) _clockStartMs.reset();
    _schedule(false, false, true);
  }
}

void PacedBeat::defer(PacedCallback& callback, bool keepBeat) {
  if (!keepBeat && foreground() && !_tickRunning && !_beatSoon()) {
    auto fn = callback._fn;
    fn();
    return;
  }
  if (auto it = findKey(_pending, &callback); it != _pending.end()) {
    // Once any caller has asked to keep the beat, a later defer() without the flag does not take
    // that back.
    it->second = it->second || keepBeat;
  } else {
    _pending.emplace_back(&callback, keepBeat);
    callback._beat = this;
  }
  if (_tickRunning || _beatSoon()) return;
  _schedule(true);
}

void PacedBeat::cancel(PacedCallback& callback) {
  // Only a waiting entry is found here; one the running tick has already taken still runs.
  auto it = findKey(_pending, &callback);
  if (it == _pending.end()) return;
  _pending.erase(it);
  _release(callback);
  if (_pending.empty() && _live.empty()) _schedule();
}

void PacedBeat::addClockListener(PacedCallback& callback) {
  if (findKey(_clocks, &callback) != _clocks.end()) return;
  // The watch starts with the first listener and must be running before the reading below: the
  // first due time is then 1'000'000, and a listener added 300 ms later gets 1'300'000.
  if (!_clockStartMs) _clockStartMs = _clock.monotonicMs();
  _clocks.emplace_back(&callback, _clockReading() + kSecondUs);
  callback._beat = this;
  _schedule(false, false, true);
}

void PacedBeat::removeClockListener(PacedCallback& callback) {
  auto it = findKey(_clocks, &callback);
  if (it == _clocks.end()) return;
  _clocks.erase(it);
  _release(callback);
  if (_clocks.empty()) _clockStartMs.reset();
  _schedule(false, false, true);
}

void PacedBeat::setWindowVisible(bool visible) {
  if (_windowVisible == visible) return;
  _windowVisible = visible;
  _schedule();
  _second->reschedule(visible);
  _minute->reschedule(visible);
}

void PacedBeat::setLifecycle(AppLifecycle state) {
  if (_lifecycle == state) return;
  _lifecycle = state;
  // The state is stored even when nothing has needed the beat yet, so foreground() is right at the
  // first _schedule().
  if (!_watching) return;
  _schedule();
  _second->reschedule(false);
  _minute->reschedule(state == AppLifecycle::resumed);
}

void PacedBeat::reportWindow(bool visible, const std::vector<AppLifecycle>& steps) {
  if (!visible) setWindowVisible(false);
  for (AppLifecycle step : steps) setLifecycle(step);
  if (visible) setWindowVisible(true);
}

// ---------------------------------------------------------------------------------------------------

PacedLoop::PacedLoop(Micros period, std::vector<StillRange> still, PacedBeat& beat)
    : _beat(beat), _period(period), _still(std::move(still)) {
  // positiveModulo() divides by the period, so zero must not get through.
  if (_period.count() <= 0) throw std::invalid_argument("PacedLoop: the period must be positive");
}

PacedLoop::~PacedLoop() {
  // A tick may be stepping this loop right now; the nulled entry tells _step() to leave it alone.
  std::replace(_beat._stepping.begin(), _beat._stepping.end(), this, static_cast<PacedLoop*>(nullptr));
  _beat._leave(*this);
}

bool PacedLoop::isStill(double phase) const {
  return std::any_of(_still.begin(), _still.end(),
                     [phase](const StillRange& r) { return r.start <= phase && phase <= r.end; });
}

PacedLoop::ListenerId PacedLoop::addListener(std::function<void()> listener) {
  const ListenerId id = _nextId++;
  _listeners.emplace_back(id, std::move(listener));
  // Makes the loop live with its first listener; for further ones _join() finds it in the list and
  // does nothing.
  _beat._join(*this);
  return id;
}

void PacedLoop::removeListener(ListenerId id) {
  auto it = findKey(_listeners, id);
  if (it == _listeners.end()) return;
  _listeners.erase(it);
  if (_listeners.empty()) _beat._leave(*this);
}

void PacedLoop::_notify() {
  // Works from the ids present at the start: listeners added during the pass wait for the next
  // step, and removed ones are no longer found.
  std::vector<ListenerId> ids;
  ids.reserve(_listeners.size());
  for (const auto& [id, _] : _listeners) ids.push_back(id);
  // Expires with the loop, so after each call it shows whether _listeners may still be touched.
  const std::weak_ptr<bool> alive = _alive;
  for (ListenerId id : ids) {
    auto it = findKey(_listeners, id);
    if (it == _listeners.end()) continue;
    auto listener = it->second;  // it may remove itself or others, or destroy the loop
    listener();
    if (alive.expired()) return;
  }
}

}  // namespace plimo
