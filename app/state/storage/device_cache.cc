// DeviceCache, StoreDeviceCache and NoDeviceCache: the local message cache's limit and upkeep.

#include "app/state/storage/device_cache.h"

#include <algorithm>
#include <stdexcept>
#include <typeinfo>

#include "app/kit/log.h"
#include "app/store/isolate_device_store.h"

namespace plimo {

// Holds the user's size limit for the message cache, restores it at start and persists each
// change. Construction begins reading the stored value; setLimitBytes() accepts only a listed
// value, updates memory at once and appends a write to a chain, so the key ends with the latest
// choice. StoreDeviceCache also passes the limit to the running store, answers size questions from
// its statistics and leaves maintenance to the supplied actions.
const std::vector<std::optional<int64_t>>& DeviceCache::allowedLimits() {
  static const std::vector<std::optional<int64_t>> limits = {104857600, 209715200, 524288000, 1073741824,
                                                              std::nullopt};
  return limits;
}

DeviceCache::DeviceCache(LocalStore& keys) : _keys(keys) {
  // Settles the head of the write chain, so the first _write() has nothing to wait for.
  _writes.resolve();
  _tasks.add(_loadLimit());
}

async::Task<void> DeviceCache::_loadLimit() {
  try {
    std::optional<std::string> text = co_await _keys.read(kLimitKey);
    // A limit the user chose meanwhile wins over the one stored before.
    if (!_userSet) _limit = storeLimitFrom(text);
  } catch (const std::exception&) {
    // The default stays.
  }
  // Reached after a failed read too, so ready() completes either way.
  _ready.resolve();
}

void DeviceCache::setLimitBytes(std::optional<int64_t> value) {
  const auto& allowed = allowedLimits();
  if (std::find(allowed.begin(), allowed.end(), value) == allowed.end()) {
    throw std::invalid_argument("Expected 100 MB, 200 MB, 500 MB, 1 GB, or null");
  }
  _userSet = true;
  _limit = value;
  // Each call waits on its predecessor's completion and leaves its own as the new tail. With calls
  // A then B, B's write starts only after A's has ended.
  async::Deferred<void> before = _writes;
  async::Deferred<void> done;
  _writes = done;
  _tasks.add(_write(before, done, value ? std::to_string(*value) : "0"));
}

async::Task<void> DeviceCache::_write(async::Deferred<void> before, async::Deferred<void> done, std::string text) {
  try {
    co_await before.wait();
    co_await _keys.write(kLimitKey, std::move(text));
  } catch (const std::exception&) {
    // A lost write only costs the value at the next start; later writes still run.
  }
  // Stands outside the try, so a failed write still releases the one queued behind it.
  done.resolve();
}

async::Task<std::vector<StoreChatSize>> DeviceCache::chatSizes() { co_return std::vector<StoreChatSize>{}; }
async::Task<void> DeviceCache::clear() { co_return; }
async::Task<void> DeviceCache::clearChat(int64_t) { co_return; }
async::Task<void> DeviceCache::rebuild() { co_return; }

StoreDeviceCache::StoreDeviceCache(LocalStore& keys, DeviceStore& store, Actions actions)
    : DeviceCache(keys), _store(store), _actions(std::move(actions)), _seen(store.state().value()) {
  _following = _store.state().changed().connect([this](const StoreState& state) {
    // Only a state that differs from the last one seen wakes the listeners.
    if (state == _seen) return;
    _seen = state;
    _changed.emit();
  });
}

StoreDeviceCache::~StoreDeviceCache() { _following.disconnect(); }

std::optional<std::string> StoreDeviceCache::storeReason() const {
  if (const auto* isolate = dynamic_cast<const IsolateDeviceStore*>(&_store)) return isolate->reason();
  return std::nullopt;
}

void StoreDeviceCache::setLimitBytes(std::optional<int64_t> value) {
  // The base call throws on a value outside the list, so the store is never handed one.
  DeviceCache::setLimitBytes(value);
  // Store and limit are parameters, not captures: the coroutine frame keeps them after the
  // temporary lambda is gone.
  _limits.add([](DeviceStore& store, std::optional<int64_t> limit) -> async::Task<void> {
    try {
      co_await store.setLimit(limit);
    } catch (const std::exception& e) {
      logLine("store limit", typeid(e).name());
    }
  }(_store, value));
}

async::Task<int64_t> StoreDeviceCache::messagesBytes() {
  StoreStats stats = co_await _store.stats();
  co_return stats.bytes;
}

async::Task<std::vector<StoreChatSize>> StoreDeviceCache::chatSizes() {
  StoreStats stats = co_await _store.stats();
  co_return std::move(stats.chats);
}

async::Task<void> StoreDeviceCache::clear() {
  if (_actions.clearAll) co_await _actions.clearAll();
}

async::Task<void> StoreDeviceCache::clearChat(int64_t chatId) {
  if (_actions.clearChat) co_await _actions.clearChat(chatId);
}

async::Task<void> StoreDeviceCache::rebuild() {
  if (_actions.rebuild) co_await _actions.rebuild();
}

}  // namespace plimo
