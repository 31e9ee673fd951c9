#pragma once

// The settings side of the local message cache: the user's size limit for it (kept in the device
// key-value store and handed to the message store) and the screens' questions about it: its size on
// disk, its size per chat, and the maintenance actions. StoreDeviceCache stands on the running
// message store and tells its listeners when the store's state changes; NoDeviceCache stands in on a
// machine without one.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sigc++/connection.h>
#include <sigc++/signal.h>

#include "app/async/deferred.h"
#include "app/async/task.h"
#include "app/async/task_group.h"
#include "app/localstores/local_store.h"
#include "app/store/device_store.h"

namespace plimo {

class DeviceCache {
 public:
  static constexpr const char* kLimitKey = "plimochat.device-cache.limit-bytes";
  static constexpr int64_t kDefaultLimit = 209715200;
  // The limits offered, in the order the screens show them; none is no limit.
  static const std::vector<std::optional<int64_t>>& allowedLimits();

  // `keys` must outlive the cache. Reading the stored limit starts at once; see ready().
  explicit DeviceCache(LocalStore& keys);
  virtual ~DeviceCache() = default;
  DeviceCache(const DeviceCache&) = delete;
  DeviceCache& operator=(const DeviceCache&) = delete;

  // Completes once the stored limit has been read (or could not be).
  async::Task<void> ready() const { return _ready.wait(); }

  std::optional<int64_t> limitBytes() const { return _limit; }
  // Throws std::invalid_argument("Expected 100 MB, 200 MB, 500 MB, 1 GB, or null") for any other
  // value, changing nothing. Writes reach the key in the order of the calls.
  virtual void setLimitBytes(std::optional<int64_t> value);

  virtual async::Task<int64_t> messagesBytes() = 0;
  virtual async::Task<std::vector<StoreChatSize>> chatSizes();
  virtual async::Task<void> clear();
  virtual async::Task<void> clearChat(int64_t chatId);
  virtual async::Task<void> rebuild();
  // None for a cache that never changes (NoDeviceCache).
  virtual sigc::signal<void()>* signalChanged() { return nullptr; }

 private:
  async::Task<void> _loadLimit();
  async::Task<void> _write(async::Deferred<void> before, async::Deferred<void> done, std::string text);

  LocalStore& _keys;
  async::Deferred<void> _ready;
  std::optional<int64_t> _limit = kDefaultLimit;
  bool _userSet = false;
  async::Deferred<void> _writes;
  async::TaskGroup _tasks{"store limit"};
};

class StoreDeviceCache final : public DeviceCache {
 public:
  struct Actions {
    std::function<async::Task<void>(int64_t)> clearChat;
    std::function<async::Task<void>()> clearAll;
    std::function<async::Task<void>()> rebuild;
  };
  // `store` must outlive the cache.
  StoreDeviceCache(LocalStore& keys, DeviceStore& store, Actions actions);
  ~StoreDeviceCache() override;

  void setLimitBytes(std::optional<int64_t> value) override;
  async::Task<int64_t> messagesBytes() override;
  async::Task<std::vector<StoreChatSize>> chatSizes() override;
  async::Task<void> clear() override;
  async::Task<void> clearChat(int64_t chatId) override;
  async::Task<void> rebuild() override;
  sigc::signal<void()>* signalChanged() override { return &_changed; }

  DeviceStore& store() { return _store; }
  // The short text of the store's last failed open, when the store tells one.
  std::optional<std::string> storeReason() const;

 private:
  DeviceStore& _store;
  Actions _actions;
  StoreState _seen;
  sigc::connection _following;
  sigc::signal<void()> _changed;
  async::TaskGroup _limits{"store limit"};
};

class NoDeviceCache final : public DeviceCache {
 public:
  using DeviceCache::DeviceCache;
  async::Task<int64_t> messagesBytes() override { co_return 0; }
};

}  // namespace plimo
