#pragma once

// Where the device's message store keeps a user's database in the test's folders, and how many bytes
// its files (database, write-ahead log, shared memory) take as the file system tells.

#include <cstdint>
#include <filesystem>
#include <string>

#include "app/kit/sha256.h"
#include "app/kit/url.h"
#include "app/state/app_environment.h"

namespace plimo::testing {

inline std::filesystem::path storeDatabase(AppEnvironment& environment, const std::string& serviceOrigin, int64_t user) {
  const std::string origin = kit::parseOrigin(serviceOrigin)->toString();
  return environment.folders().data / "cache" / kit::sha256Hex(origin).substr(0, 16) / (std::to_string(user) + ".db");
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
