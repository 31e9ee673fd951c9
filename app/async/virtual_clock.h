#pragma once

// VirtualClock: a Clock for tests whose time moves only when the test says so, while the GLib main
// context it was made on (the thread-default one at construction) keeps running real I/O. 300 s of
// timers run in milliseconds of real time; real loopback sockets still make progress in between.

#include "app/async/clock.h"
#include "app/async/gobject_ptr.h"

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

namespace plimo::async {

class VirtualClock : public Clock {
 public:
  // Monotonic time starts at `startMonotonicMs`; wall time at `startWallMs` (default 2024-01-01 UTC).
  explicit VirtualClock(int64_t startMonotonicMs = 0, int64_t startWallMs = 1704067200000);
  ~VirtualClock() override;
  VirtualClock(const VirtualClock&) = delete;
  VirtualClock& operator=(const VirtualClock&) = delete;

  int64_t monotonicMs() const override { return _now; }
  int64_t wallMs() const override { return _wallStart + (_now - _monoStart); }
  uint64_t schedule(Millis delay, std::function<void()> fire) override;
  void cancel(uint64_t id) override;

  // Moves the wall clock (a user changing the system time); monotonic time is unchanged.
  void setWallMs(int64_t wallMs) { _wallStart = wallMs - (_now - _monoStart); }  // test seam

  // Runs every timer due within `d`, in time order (ties in scheduling order; timers scheduled by
  // callbacks included when due within `d`), setting the time to each timer's due time before it
  // fires; between timers drains the main context (whatever is ready: real I/O, idles, microtasks)
  // without waiting. Ends with the time at now + d and one more drain.
  void advance(Millis d);  // test seam

  // Runs what is ready now: main context sources that are ready, microtasks and timers already due,
  // until nothing is left. Never waits and never moves time.
  void drain();

  // Drives the test until `done()` holds: drains, then waits in real time (up to `quietReal` at a
  // time) for real I/O; when nothing real happens for `quietReal`, moves time to the next timer, as
  // long as it is due within `maxVirtual` of the start. Gives up after `realLimit` of real time.
  // With maxVirtual 0 (the default) time never moves: it only waits for real events.
  // Returns whether done() held.
  bool runUntil(  // test seam
      const std::function<bool()>& done, Millis maxVirtual = Millis(0), Millis realLimit = Millis(10000),
      Millis quietReal = Millis(20));

  // Timers not yet fired.
  size_t pendingTimers() const { return _timers.size(); }
  // Milliseconds until the next timer, or -1 when there is none.
  int64_t nextTimerInMs() const;

  GMainContext* context() const { return _context.get(); }

 private:
  struct Key {
    int64_t due;
    uint64_t seq;
    bool operator<(const Key& o) const { return due != o.due ? due < o.due : seq < o.seq; }
  };

  bool _fireNextDue(int64_t limit);
  bool _iterateContext();
  bool _waitReal(Millis quiet);

  MainContextPtr _context;
  int64_t _now;
  int64_t _monoStart;
  int64_t _wallStart;
  uint64_t _seq = 0;
  std::map<Key, std::pair<uint64_t, std::function<void()>>> _timers;
  std::map<uint64_t, Key> _byId;
};

}  // namespace plimo::async
