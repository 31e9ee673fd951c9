// StorageDeletes: confirmed storage deletes that outlive the browser that asked for them.

#include "app/state/storage/storage_deletes.h"

#include <exception>
#include <utility>

namespace plimo {

void StorageDeletes::run(async::Task<void> flush) { _runs.add(_watch(this, std::move(flush))); }

async::Task<void> StorageDeletes::_watch(StorageDeletes* self, async::Task<void> flush) {
  ++self->_running;
  try {
    co_await std::move(flush);
  } catch (const std::exception&) {
    // The delete tells its own failure; a quit only waits for its end.
  }
  if (--self->_running > 0) co_return;
  std::vector<async::Deferred<void>> waiting = std::move(self->_waiting);
  self->_waiting.clear();
  for (async::Deferred<void>& done : waiting) done.resolve();
}

uint64_t StorageDeletes::hold(std::function<void()> sendNow) {
  const uint64_t id = _nextId++;
  _held.emplace(id, std::move(sendNow));
  return id;
}

void StorageDeletes::release(uint64_t id) { _held.erase(id); }

std::optional<async::Deferred<void>> StorageDeletes::finish() {
  // Each send releases its own entry: walk a copy.
  std::map<uint64_t, std::function<void()>> held = std::move(_held);
  _held.clear();
  for (auto& [id, sendNow] : held) {
    if (sendNow) sendNow();
  }
  if (_running == 0) return std::nullopt;
  async::Deferred<void> done;
  _waiting.push_back(done);
  return done;
}

}  // namespace plimo
