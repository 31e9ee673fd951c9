#pragma once

// The application's only way to the device message store. IsolateDeviceStore runs the SQLite store
// on its own worker thread and talks to it by messages; NoDeviceStore stores nothing and stands in
// when the device has no store. Main thread only.

#include <sigc++/signal.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/async/task.h"
#include "app/store/store_batch.h"
#include "app/store/store_errors.h"
#include "app/store/store_results.h"
#include "app/store/value_holder.h"

namespace plimo {

enum class StoreState { off, opening, open, unavailable };

// Trimming progress: messages removed so far, estimated messages to remove.
using StoreCleaning = std::optional<std::pair<int64_t, int64_t>>;

class DeviceStore {
 public:
  virtual ~DeviceStore() = default;

  // Opens the store of this account on this server and answers what it holds, or none when it did
  // not open (see state) or a newer open or close overtook this one. `legacyJsonPath`, when relative,
  // is taken inside the server's folder of the chat cache.
  virtual async::Task<std::optional<StoreBoot>> open(std::string legacyJsonPath, std::string origin,
                                                    int64_t userId) = 0;
  // History reads: none when the store is not open or cannot answer; StoreClosed when the store closes
  // while the read waits.
  virtual async::Task<std::optional<StoreWindow>> openNewest(int64_t chat, std::string home) = 0;
  virtual async::Task<std::optional<StoreWindow>> readBefore(int64_t chat, std::string home, int64_t anchor) = 0;
  virtual async::Task<std::optional<StoreWindow>> readAround(int64_t chat, std::string home, int64_t anchor) = 0;
  virtual async::Task<std::optional<StoreWindow>> readAfter(int64_t chat, std::string home, int64_t anchor) = 0;
  // Posts a batch while the store is open; otherwise the batch is dropped.
  virtual void send(StoreBatch batch) = 0;
  virtual async::Task<StoreStats> stats() = 0;
  // Bytes, or none for no limit.
  virtual async::Task<void> setLimit(std::optional<int64_t> limit) = 0;
  // Empties the messages, keeping chat rows, servers and sync marks.
  virtual async::Task<void> clearAll() = 0;
  virtual async::Task<void> checkpoint() = 0;
  // Deletes the store's files and opens a fresh store.
  virtual async::Task<std::optional<StoreBoot>> reopen() = 0;
  // Closes the store and deletes its files.
  virtual async::Task<void> drop() = 0;
  // Closes the store and deletes the whole chat cache folder (the JSON chat cache too), leaving it
  // empty and private.
  virtual async::Task<void> wipe() = 0;

  ValueHolder<StoreState>& state() { return _state; }
  // The chats whose stored history the worker removed most recently.
  ValueHolder<std::vector<int64_t>>& evictedChats() { return _evictedChats; }
  ValueHolder<StoreCleaning>& cleaning() { return _cleaning; }
  // The worker stopped writing because the disk is full (or failing).
  ValueHolder<bool>& diskFull() { return _diskFull; }
  // The worker made the file anew, empty, because it found it damaged (or not this account's): what
  // was read of it before no longer holds. Told for every rebuild, also while an open waits for its
  // answer; that answer may then still describe the old file, since the check that follows an
  // answer can find the damage before the answer is taken.
  sigc::signal<void()>& rebuilt() { return _rebuilt; }
  // The store stopped by itself: its writes kept failing (the disk full or not) or its worker ended.
  // Nothing more is kept until the next open; told after diskFull and state have changed.
  sigc::signal<void()>& stopped() { return _stopped; }

 protected:
  ValueHolder<StoreState> _state{StoreState::off};
  ValueHolder<std::vector<int64_t>> _evictedChats;
  ValueHolder<StoreCleaning> _cleaning;
  ValueHolder<bool> _diskFull{false};
  sigc::signal<void()> _rebuilt;
  sigc::signal<void()> _stopped;
};

// A store that keeps nothing: its state stays off.
class NoDeviceStore : public DeviceStore {
 public:
  async::Task<std::optional<StoreBoot>> open(std::string, std::string, int64_t) override;
  async::Task<std::optional<StoreWindow>> openNewest(int64_t, std::string) override;
  async::Task<std::optional<StoreWindow>> readBefore(int64_t, std::string, int64_t) override;
  async::Task<std::optional<StoreWindow>> readAround(int64_t, std::string, int64_t) override;
  async::Task<std::optional<StoreWindow>> readAfter(int64_t, std::string, int64_t) override;
  void send(StoreBatch) override {}
  async::Task<StoreStats> stats() override;
  async::Task<void> setLimit(std::optional<int64_t>) override;
  async::Task<void> clearAll() override;
  async::Task<void> checkpoint() override;
  async::Task<std::optional<StoreBoot>> reopen() override;
  async::Task<void> drop() override;
  async::Task<void> wipe() override;
};

// The size limit from the stored setting "plimochat.device-cache.limit-bytes": "0" is no limit;
// 104857600, 209715200, 524288000 and 1073741824 are taken; anything else gives 209715200.
std::optional<int64_t> storeLimitFrom(const std::optional<std::string>& text);

inline constexpr int64_t kDefaultStoreLimit = 209715200;

}  // namespace plimo
