#pragma once

// QuitHooks: the work that has to end before the application quits (a call's hang-up, ...). Each
// unit that may have such work joins with a hook; a quit asks them all and waits for what they give,
// each for at most its own bound, so one stuck hook cannot hold the exit forever.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/async/clock.h"
#include "app/async/deferred.h"
#include "app/async/task_group.h"

namespace plimo::desktop {

class QuitHooks {
 public:
  // The pending result of work under way, or nothing when there is none.
  using Hook = std::function<std::optional<async::Deferred<void>>()>;

  // `clock` must outlive the hooks.
  explicit QuitHooks(async::Clock& clock) : _clock(clock) {}

  // Adds `hook`; a quit waits for its result at most `limit` (zero: without a bound). `name` is for
  // the log. Returns the id leave() takes.
  uint64_t join(std::string name, Hook hook, async::Millis limit);
  void leave(uint64_t id);
  size_t size() const { return _hooks.size(); }

  // Asks every hook in the order they joined (one that throws counts as having nothing). Nothing when
  // no hook gave a result; else one result that settles once every given result has settled, failed
  // or reached its bound. Waits still running end with the hooks.
  std::optional<async::Deferred<void>> run();

 private:
  struct Entry {
    uint64_t id;
    std::string name;
    Hook hook;
    async::Millis limit;
  };

  async::Clock& _clock;
  uint64_t _nextId = 1;
  std::vector<Entry> _hooks;
  async::TaskGroup _waits{"quit"};
};

}  // namespace plimo::desktop
