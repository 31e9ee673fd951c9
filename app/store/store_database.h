#pragma once

// The store's database file: connection settings, the schema of version 1, the owner check, and the
// rebuild of a file that cannot be used. Runs on the store worker's thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/kit/json_read.h"
#include "app/store/sqlite_db.h"

namespace plimo::store {

// The head marker of a known range: 2^53 - 1, "up to the chat's live head".
inline constexpr int64_t kHead = 9007199254740991;
inline constexpr int kSchemaVersion = 1;
inline constexpr const char* kMemoryPath = ":memory:";

// Opens the store at `path` for this account and server: creates a new file, accepts a version-1 file
// of the same owner, and replaces anything else (another owner, another version, damage) by a new
// empty file. Throws SqliteError for other SQLite failures (the file stays untouched) and
// StoreStateError("store schema") when even a new file cannot be prepared. `wallMs`, the caller's wall
// time, is written as a new file's creation time. `replaced`, when given, tells whether an existing
// file was thrown away for a new one.
SqliteDb openStoreDatabase(const std::string& path, const std::string& origin, int64_t userId, int64_t wallMs,
                           bool* replaced = nullptr);

// The first fault that SQLite's full check (PRAGMA integrity_check) finds in the file; none when it is
// sound. Faults SQLite does not report while reading, such as a unique index that lost a row (its
// lookups then lead to another row, which a write would overwrite), show only here.
std::optional<std::string> integrityProblem(SqliteDb& db);

// Deletes the path and its "-wal", "-shm" and "-journal" companions, each when it exists. Nothing for
// ":memory:". Links are removed, never followed.
void deleteStoreFiles(const std::string& path);

// The number of a server origin in the file; a new origin gets the next number.
int64_t homeId(SqliteDb& db, std::string_view url);

// BEGIN IMMEDIATE, the work, COMMIT; on failure ROLLBACK when still inside the transaction, then the
// failure goes on.
void withTransaction(SqliteDb& db, const std::function<void()>& work);

// The text of a message that goes into the full-text table: its "text", a blank and the file's name
// when it has a file with a text id and a name; "đ" and "Đ" become "d" and "D".
std::string ftsText(const Json& message);
// The same, from a stored body; a body that is not a JSON object gives "".
std::string ftsTextOfBody(std::string_view body);

// Full-text maintenance. The table is contentless, so a removal must repeat the indexed text; it is
// recomputed from the stored body by the same SQL expression that made it (ftsText in SQL, on
// SQLite's own JSON functions).
std::string ftsTextSql(const std::string& body);
void ftsInsert(SqliteDb& db, int64_t rid, std::string_view body);
void ftsDelete(SqliteDb& db, int64_t rid, std::string_view body);
// Removes one message row and its full-text entry. SQLite reads the body for the entry's text, so the
// body never comes into memory here.
void removeRow(SqliteDb& db, int64_t rid);
// The same for message `id` of a chat and server; false when it is not stored.
bool removeMessage(SqliteDb& db, int64_t chat, int64_t home, int64_t id);
// Removes the entries of every message that `whereSql` selects from msg (arguments bound in order).
template <class... A>
void ftsDeleteWhere(SqliteDb& db, const std::string& whereSql, A&&... args) {
  db.run("INSERT INTO msg_fts (msg_fts, rowid, t) SELECT 'delete', rid, " + ftsTextSql("body") + " FROM msg WHERE " +
             whereSql,
         std::forward<A>(args)...);
}

}  // namespace plimo::store
