#pragma once

// The working device message store: the SQLite store runs on its own worker thread (StoreSession)
// and this side talks to it by messages only. Every step that waits checks afterwards that its
// session is still the current one before it changes the store's state.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/async/clock.h"
#include "app/store/device_store.h"
#include "app/store/store_message.h"

namespace plimo {

namespace store {
class StoreSession;
}

class IsolateDeviceStore : public DeviceStore {
 public:
  // `cacheDir` is the chat cache folder; the store lives in its per-server folders. `clock` gives the
  // worker its wall time (with the start and every batch); it must outlive the store.
  IsolateDeviceStore(std::filesystem::path cacheDir, async::Clock& clock);
  ~IsolateDeviceStore() override;

  async::Task<std::optional<StoreBoot>> open(std::string legacyJsonPath, std::string origin, int64_t userId) override;
  async::Task<std::optional<StoreWindow>> openNewest(int64_t chat, std::string home) override;
  async::Task<std::optional<StoreWindow>> readBefore(int64_t chat, std::string home, int64_t anchor) override;
  async::Task<std::optional<StoreWindow>> readAround(int64_t chat, std::string home, int64_t anchor) override;
  async::Task<std::optional<StoreWindow>> readAfter(int64_t chat, std::string home, int64_t anchor) override;
  void send(StoreBatch batch) override;
  async::Task<StoreStats> stats() override;
  async::Task<void> setLimit(std::optional<int64_t> limit) override;
  async::Task<void> clearAll() override;
  async::Task<void> checkpoint() override;
  async::Task<std::optional<StoreBoot>> reopen() override;
  async::Task<void> drop() override;
  async::Task<void> wipe() override;

  // The one-line text of the last failed open; none after a successful one.
  const std::optional<std::string>& reason() const { return _reason; }
  // The database file: "<cache>/<16 hex digits of the origin's SHA-256>/<user id>.db", known once
  // open() has named the account and server.
  std::optional<std::string> path() const;
  std::optional<std::filesystem::path> originDir() const;
  const std::optional<int64_t>& limit() const { return _limit; }

 private:
  async::Task<std::optional<StoreBoot>> start(std::optional<std::string> legacyJsonPath);
  async::Task<void> close(bool deleteFiles);
  async::Task<std::optional<StoreWindow>> read(store::StoreRead read);
  void onEvent(store::StoreSession* session, const std::string& name, store::StorePayload payload);

  std::filesystem::path _cacheDir;
  async::Clock& _clock;
  std::optional<int64_t> _userId;
  std::optional<std::string> _origin;
  std::optional<int64_t> _limit = kDefaultStoreLimit;
  std::optional<std::string> _reason;
  std::shared_ptr<store::StoreSession> _session;
  // Gone with the store: a step that resumes after it finds it expired and ends quietly.
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace plimo
