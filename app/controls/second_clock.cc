/*
 * Runs one periodic timer for a list of listeners, and only while that list is non-empty and the
 * beat is in the foreground. Adding a listener, or removing the last one, goes through
 * reschedule(), which starts or stops the timer, and a tick reaches the listeners through
 * _notify().
 */
#include "app/controls/second_clock.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "app/kit/log.h"

namespace plimo {

SecondClock::SecondClock(PacedBeat& beat, async::Millis period)
    : _beat(beat), _period(period), _timer(beat.clock()) {}

SecondClock::~SecondClock() { _timer.stop(); }

SecondClock::ListenerId SecondClock::addListener(std::function<void()> listener) {
  const ListenerId id = _nextId++;
  _listeners.emplace_back(id, std::move(listener));
  reschedule();
  return id;
}

void SecondClock::removeListener(ListenerId id) {
  auto it = std::find_if(_listeners.begin(), _listeners.end(), [id](const auto& e) { return e.first == id; });
  if (it == _listeners.end()) return;
  _listeners.erase(it);
  if (_listeners.empty()) reschedule();
}

void SecondClock::reschedule(bool refresh) {
  if (hasListeners() && _beat.foreground()) {
    _beat._ensureWatcher();
    // A running timer is left alone, so a listener that joins late shares the current period
    // instead of restarting it.
    if (!_timer.running()) {
      _timer.startPeriodic(_period, [this] {
        try {
          _notify();
        } catch (const std::exception& e) {
          logError("second clock", e);
        } catch (...) {
          logLine("second clock", "unknown error");
        }
      });
    }
    if (refresh) _notify();
    return;
  }
  _timer.stop();
  if (hasListeners()) _beat._ensureWatcher();
}

void SecondClock::_notify() {
  // Listeners may add or remove entries while they run, which would invalidate an iterator over
  // the vector. Walking a list of ids avoids that: a removed one is skipped, an added one waits
  // for the next round.
  std::vector<ListenerId> ids;
  ids.reserve(_listeners.size());
  for (const auto& [id, _] : _listeners) ids.push_back(id);
  for (ListenerId id : ids) {
    auto it = std::find_if(_listeners.begin(), _listeners.end(), [id](const auto& e) { return e.first == id; });
    if (it == _listeners.end()) continue;
    auto listener = it->second;  // it may remove itself or others
    listener();
  }
}

}  // namespace plimo
