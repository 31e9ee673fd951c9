#pragma once

// StorageDeletes: the account storage deletes the user confirmed, kept where no closing view reaches
// them. A delete waiting for its undo time is held here with a way to send it at once; a delete that
// was sent runs here to its end, so its answer still reaches the host's callbacks. A quit sends what
// waits and waits for what runs. The state keeps one (AppState::attached).

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "app/async/deferred.h"
#include "app/async/task.h"
#include "app/async/task_group.h"

namespace plimo {

class StorageDeletes {
 public:
  // Runs a sent delete to its end; only destroying this object cancels it.
  void run(async::Task<void> flush);
  // A delete in its undo time, which `sendNow` sends at once; returns the id release() takes.
  uint64_t hold(std::function<void()> sendNow);
  void release(uint64_t id);

  // For a quit: sends every held delete now, then gives what settles once no delete runs; nothing
  // when none does.
  std::optional<async::Deferred<void>> finish();
  size_t held() const { return _held.size(); }
  size_t running() const { return _running; }

 private:
  static async::Task<void> _watch(StorageDeletes* self, async::Task<void> flush);

  uint64_t _nextId = 1;
  std::map<uint64_t, std::function<void()>> _held;
  size_t _running = 0;
  std::vector<async::Deferred<void>> _waiting;
  // Last: its steps use the fields above.
  async::TaskGroup _runs{"storage"};
};

}  // namespace plimo
