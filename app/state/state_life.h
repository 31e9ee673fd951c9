#pragma once

// What every service of the application state leans on: the session's life (its generation, which
// a sign-out moves, and whether the state went), the state's running steps, and the change
// notification of an area. A service gets it at construction from the state that owns it.
//
// Late answers: a service's asynchronous step takes `generation()` before its first wait and, after
// each wait, drops its result unless `current(generation)` still holds.
//
// No GTK here. Main thread only.

#include <cstdint>

#include "app/async/change_notifier.h"
#include "app/async/deferred.h"
#include "app/async/task_group.h"

namespace plimo {

// One area's change notification. A view that shows one area listens to that area's notifier (its
// `signalChanged()`) and is not woken by the changes of the others. Every change an area tells is
// told to the whole state's listeners too.
class AreaNotifier final : public async::ChangeNotifier {
 public:
  // Emits to this area's listeners; the owner of the services calls it (StateLife::changed).
  void tellListeners() { notifyChanged(); }
};

class StateLife {
 public:
  // The session generation: moved by every sign-out and by the state's end.
  virtual uint64_t generation() const = 0;
  // The state was disposed: nothing is told or started any more.
  virtual bool disposed() const = 0;
  bool current(uint64_t generation) const { return !disposed() && this->generation() == generation; }
  // The state's running steps: they end with the state, before any service goes.
  virtual async::TaskGroup& tasks() = 0;
  // Marks `area` to be told with the state's next notification (a change whose caller tells the
  // whole state once at its end).
  virtual void owe(AreaNotifier& area) = 0;
  // Tells `area`'s listeners and then the whole state's. While the state holds its notifications,
  // the area is told with the next one.
  virtual void changed(AreaNotifier& area) = 0;

 protected:
  ~StateLife() = default;
};

namespace app_state {

// A step that has already ended: the start of a chain of writes.
inline async::Deferred<void> settledStep() {
  async::Deferred<void> done;
  done.resolve();
  return done;
}

}  // namespace app_state

}  // namespace plimo
