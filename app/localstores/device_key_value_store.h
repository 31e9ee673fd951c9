#pragma once

// The file-backed device key-value store: one file per key in the configuration folder
// ("plimochat" under the configuration base), with a memory mirror so that a value written in this
// run stays readable even when its file could not be written.
//
// What callers rely on:
//  - a read gives the file's content, or the value last written or read in this run when the file
//    cannot be read; while a write of the key is still going on, a read gives the value being
//    written (the file may still hold the older one);
//  - a write completes once its file has been replaced, or the attempt has failed;
//  - files are written in the order of the writes, so the last write of a key wins on disk;
//  - writing a value that is already stored, and known to be in its file, costs no file access.
//
// Files keep the default modes inside the private (0700) folder. A temporary file carries the process
// id, so two processes writing one key never share it; the later rename wins.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/localstores/local_store.h"

namespace plimo {

class DeviceKeyValueStore final : public LocalStore {
 public:
  // The store in `folder` (default: deviceStoreFolder() at construction).
  DeviceKeyValueStore();
  explicit DeviceKeyValueStore(std::filesystem::path folder);
  ~DeviceKeyValueStore() override;
  DeviceKeyValueStore(const DeviceKeyValueStore&) = delete;
  DeviceKeyValueStore& operator=(const DeviceKeyValueStore&) = delete;

  async::Task<std::optional<std::string>> read(std::string key) override;
  async::Task<void> write(std::string key, std::string value) override;
  async::Task<void> removeLegacyUploads() override;

  const std::filesystem::path& folder() const;
  std::filesystem::path fileFor(std::string_view key) const;

  // The key with every character outside A-Z, a-z, 0-9, ".", "_" and "-" replaced by "_", so that a
  // key holding an origin becomes one plain file name. "." and ".." (which no store key is) become
  // "_" and "__", so a name never walks out of the folder.
  static std::string fileNameFor(std::string_view key);

  struct State;

 private:
  std::shared_ptr<State> _state;
};

// "plimochat" under the configuration base: $XDG_CONFIG_HOME when it is an absolute path, else
// $HOME/.config. The session file and the drafts and plan files live there too.
std::filesystem::path deviceStoreFolder();

}  // namespace plimo
