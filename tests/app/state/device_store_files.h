#pragma once

// Where the device's message store and JSON copy keep a user's chats in the test's folders, and how
// many bytes the store's files (database, write-ahead log, shared memory) take as the file system tells.

#include <cstdint>
#include <filesystem>
#include <string>

#include "app/kit/sha256.h"
#include "app/kit/url.h"
#include "app/state/app_environment.h"

namespace plimo::testing {

// The folder of an origin's device copies (`origin` as the state's client writes it).
inline std::filesystem::path originCacheFolder(AppEnvironment& environment, const std::string& origin) {
  return environment.folders().data / "cache" / kit::sha256Hex(origin).substr(0, 16);
}

inline std::filesystem::path storeDatabase(AppEnvironment& environment, const std::string& serviceOrigin, int64_t user) {
  return originCacheFolder(environment, kit::parseOrigin(serviceOrigin)->toString()) / (std::to_string(user) + ".db");
}

// Whether the JSON copy of the user's chats is on disk, with the origin's record of its last user.
inline bool jsonCopyWritten(AppEnvironment& environment, const std::string& origin, int64_t user) {
  const std::filesystem::path folder = originCacheFolder(environment, origin);
  return std::filesystem::exists(folder / (std::to_string(user) + ".json")) &&
         std::filesystem::exists(folder / "last-user");
}

inline int64_t storeFilesBytes(const std::filesystem::path& database) {
  int64_t total = 0;
  for (const char* ending : {"", "-wal", "-shm"}) {
    std::error_code error;
    const auto size = std::filesystem::file_size(database.string() + ending, error);
    if (!error) total += static_cast<int64_t>(size);
  }
  return total;
}

}  // namespace plimo::testing
