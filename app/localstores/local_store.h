#pragma once

// The device key-value store's interface: small texts under dotted string keys, kept on this device.
// Values are cleared by writing "" (there is no delete), and every caller treats "" like a missing
// value. No operation reports a failure.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/async/task.h"
#include "app/async/work_queue.h"

namespace plimo {

class LocalStore {
 public:
  virtual ~LocalStore() = default;

  // The stored text, or none when the key was never stored (or cannot be read and was not written or
  // read in this run).
  virtual async::Task<std::optional<std::string>> read(std::string key) = 0;
  // Completes once the value is readable and its write to the device has ended; never fails.
  virtual async::Task<void> write(std::string key, std::string value) = 0;
  // Removes every key of the resumable uploads' earlier format (isLegacyUploadKey); never fails.
  virtual async::Task<void> removeLegacyUploads() = 0;

  // "plimochat.store_upload." followed by exactly 64 lowercase hexadecimal digits, nothing more.
  static bool isLegacyUploadKey(std::string_view key);

  // Read-change-write steps over this store's keys, one after the other, whoever queues them (two
  // remembered-account books of one store never interleave theirs). It goes with the store, so a
  // later store never waits on the steps of one that is gone.
  async::WorkQueue& changes() { return _changes; }

 private:
  async::WorkQueue _changes;
};

// Keys in memory only. Serves as the file store's mirror, and as the store of tests.
class MemoryStore final : public LocalStore {
 public:
  async::Task<std::optional<std::string>> read(std::string key) override;
  async::Task<void> write(std::string key, std::string value) override;
  async::Task<void> removeLegacyUploads() override;

  // The same, without waiting.
  std::optional<std::string> get(const std::string& key) const;
  void set(const std::string& key, std::string value) { _values[key] = std::move(value); }
  void removeLegacy();
  size_t size() const { return _values.size(); }

 private:
  std::unordered_map<std::string, std::string> _values;
};

}  // namespace plimo
