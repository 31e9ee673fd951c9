#pragma once

// The one-time move of the older JSON chat cache of a user and server into the store.

#include <cstdint>
#include <string>

#include "app/store/sqlite_db.h"

namespace plimo::store {

inline constexpr int64_t kLegacyJsonMaxBytes = 8388608;

// Imports the JSON chat cache file at `path` once and deletes it. True when the database can be kept
// (no file, imported before, or imported now); false when the import failed (it is rolled back and the
// caller starts the store empty). A failure of the "imported before" check goes on to the caller.
bool importLegacyJson(SqliteDb& db, const std::string& path, const std::string& origin, int64_t userId);

}  // namespace plimo::store
