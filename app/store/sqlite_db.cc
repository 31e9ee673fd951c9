/*
 * Wraps a SQLite connection and its statements, turning failed calls into SqliteError. query()
 * lends out a cached statement and marks it busy; the caller binds and steps it, and its
 * destruction resets it and clears the mark. The busy flag belongs to the cache entry and the
 * statement holds just a pointer to it, so a borrowed statement must be gone before its connection
 * is closed.
 */
#include "app/store/sqlite_db.h"

#include <sqlite3.h>

namespace plimo::store {

// Compares the primary code so that extended variants match too: 267 (SQLITE_CORRUPT_VTAB) & 0xff
// is 11, SQLITE_CORRUPT.
bool isDamage(const SqliteError& error) {
  const int code = error.primaryCode();
  return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

bool isDiskError(const SqliteError& error) {
  const int code = error.primaryCode();
  return code == SQLITE_FULL || code == SQLITE_IOERR;
}

// ---- SqliteStmt -----------------------------------------------------------------------------------

SqliteStmt::SqliteStmt(SqliteStmt&& other) noexcept
    : _stmt(std::exchange(other._stmt, nullptr)), _busy(std::exchange(other._busy, nullptr)) {}

SqliteStmt& SqliteStmt::operator=(SqliteStmt&& other) noexcept {
  if (this != &other) {
    // The statement held so far must be given back first, or it would leak or leave its cache
    // entry marked busy.
    release();
    _stmt = std::exchange(other._stmt, nullptr);
    _busy = std::exchange(other._busy, nullptr);
  }
  return *this;
}

SqliteStmt::~SqliteStmt() { release(); }

// Resetting a borrowed statement also ends a query that was left half read. Clearing the pointers
// makes a second call do nothing.
void SqliteStmt::release() {
  if (_stmt == nullptr) return;
  if (_busy != nullptr) {
    sqlite3_reset(_stmt);
    sqlite3_clear_bindings(_stmt);
    *_busy = false;
  } else {
    sqlite3_finalize(_stmt);
  }
  _stmt = nullptr;
  _busy = nullptr;
}

void SqliteStmt::fail(int code) const {
  sqlite3* db = sqlite3_db_handle(_stmt);
  const int extended = db != nullptr ? sqlite3_extended_errcode(db) : code;
  throw SqliteError(extended != 0 ? extended : code, db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code));
}

SqliteStmt& SqliteStmt::bind(int index, int64_t value) {
  const int rc = sqlite3_bind_int64(_stmt, index, value);
  if (rc != SQLITE_OK) fail(rc);
  return *this;
}

SqliteStmt& SqliteStmt::bind(int index, double value) {
  const int rc = sqlite3_bind_double(_stmt, index, value);
  if (rc != SQLITE_OK) fail(rc);
  return *this;
}

SqliteStmt& SqliteStmt::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the text at once, so the caller's string may go away before
  // step(). A view whose data() is null binds NULL, not an empty string.
  const int rc = sqlite3_bind_text64(_stmt, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) fail(rc);
  return *this;
}

SqliteStmt& SqliteStmt::bind(int index, SqlNull) {
  const int rc = sqlite3_bind_null(_stmt, index);
  if (rc != SQLITE_OK) fail(rc);
  return *this;
}

bool SqliteStmt::step() {
  const int rc = sqlite3_step(_stmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // sqlite3_step with the v2 interface returns the error itself; reset keeps the statement usable.
  sqlite3* db = sqlite3_db_handle(_stmt);
  const int extended = sqlite3_extended_errcode(db);
  // Copied before the reset, because later calls on the connection may overwrite SQLite's own
  // message buffer.
  const std::string message = sqlite3_errmsg(db);
  sqlite3_reset(_stmt);
  throw SqliteError(extended != 0 ? extended : rc, message);
}

void SqliteStmt::run() {
  while (step()) {
  }
}

// The statement stays borrowed; only release() clears the busy flag. The result of sqlite3_reset
// is ignored because it repeats an error that step() has already thrown.
void SqliteStmt::reset() {
  sqlite3_reset(_stmt);
  sqlite3_clear_bindings(_stmt);
}

bool SqliteStmt::isNull(int column) const { return sqlite3_column_type(_stmt, column) == SQLITE_NULL; }

// NULL reads as 0 here; use optInt64() where the two differ. Columns count from 0, although
// parameters count from 1.
int64_t SqliteStmt::int64(int column) const { return sqlite3_column_int64(_stmt, column); }

double SqliteStmt::real(int column) const { return sqlite3_column_double(_stmt, column); }

std::string SqliteStmt::text(int column) const {
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(_stmt, column));
  // Asked after sqlite3_column_text, which may convert the value to UTF-8 and so change its size.
  // Using the size also keeps embedded zero bytes.
  const int size = sqlite3_column_bytes(_stmt, column);
  return data != nullptr ? std::string(data, static_cast<size_t>(size)) : std::string();
}

std::optional<int64_t> SqliteStmt::optInt64(int column) const {
  if (isNull(column)) return std::nullopt;
  return int64(column);
}

std::optional<std::string> SqliteStmt::optText(int column) const {
  if (isNull(column)) return std::nullopt;
  return text(column);
}

// ---- SqliteDb -------------------------------------------------------------------------------------

SqliteDb SqliteDb::open(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    const int extended = db != nullptr ? sqlite3_extended_errcode(db) : rc;
    const std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // SQLite usually hands back a handle even when opening fails, and it must still be closed. The
    // message was copied above because it belongs to that handle.
    sqlite3_close_v2(db);
    throw SqliteError(extended != 0 ? extended : rc, message);
  }
  sqlite3_extended_result_codes(db, 1);
  return SqliteDb(db);
}

// The busy flags are separate heap objects, so moving the cache does not change their addresses
// and statements already lent out stay valid.
SqliteDb::SqliteDb(SqliteDb&& other) noexcept
    : _db(std::exchange(other._db, nullptr)),
      _cache(std::move(other._cache)) {
  other._cache.clear();
}

SqliteDb& SqliteDb::operator=(SqliteDb&& other) noexcept {
  if (this != &other) {
    close();
    _db = std::exchange(other._db, nullptr);
    _cache = std::move(other._cache);
    other._cache.clear();
  }
  return *this;
}

SqliteDb::~SqliteDb() { close(); }

void SqliteDb::close() noexcept {
  // SqliteStmt objects borrowed from the cache must be destroyed by now: this finalises their
  // handles, and clearing the cache frees their flags.
  for (auto& [sql, cached] : _cache) sqlite3_finalize(cached.stmt);
  _cache.clear();
  if (_db != nullptr) {
    // close_v2 defers the close while an owned statement still lives; it never fails for that.
    sqlite3_close_v2(_db);
    _db = nullptr;
  }
}

void SqliteDb::fail(int code) const {
  const int extended = _db != nullptr ? sqlite3_extended_errcode(_db) : code;
  throw SqliteError(extended != 0 ? extended : code,
                    _db != nullptr ? sqlite3_errmsg(_db) : sqlite3_errstr(code));
}

void SqliteDb::exec(std::string_view sql) {
  if (_db == nullptr) throw SqliteError(SQLITE_MISUSE, "connection closed");
  // A string_view need not end in a zero byte, which the loop and the -1 length below rely on.
  const std::string text(sql);
  const char* tail = text.c_str();
  while (*tail != '\0') {
    sqlite3_stmt* stmt = nullptr;
    const char* next = nullptr;
    const int rc = sqlite3_prepare_v2(_db, tail, -1, &stmt, &next);
    if (rc != SQLITE_OK) fail(rc);
    // Moves on to the text after the statement just compiled: for "A; B;" the first round runs A
    // and the second B. If B fails, A's effect remains unless a surrounding transaction is rolled
    // back.
    tail = next;
    if (stmt == nullptr) continue;  // white space or a comment
    SqliteStmt owned(stmt, nullptr);
    owned.run();
  }
}

// Compiles just the first statement in `sql`; text after it is ignored, so scripts belong in
// exec(). The persistent flag tells SQLite that the statement will be kept for long.
sqlite3_stmt* SqliteDb::prepareRaw(std::string_view sql, bool persistent) {
  if (_db == nullptr) throw SqliteError(SQLITE_MISUSE, "connection closed");
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v3(_db, sql.data(), static_cast<int>(sql.size()),
                                    persistent ? SQLITE_PREPARE_PERSISTENT : 0, &stmt, nullptr);
  if (rc != SQLITE_OK) fail(rc);
  if (stmt == nullptr) throw SqliteError(SQLITE_MISUSE, "empty statement");
  return stmt;
}

SqliteStmt SqliteDb::query(std::string_view sql) {
  auto it = _cache.find(std::string(sql));
  if (it == _cache.end()) {
    Cached cached;
    // Prepared before the entry is added, so SQL that fails to compile leaves nothing in the
    // cache.
    cached.stmt = prepareRaw(sql, true);
    cached.busy = std::make_unique<bool>(false);
    it = _cache.emplace(std::string(sql), std::move(cached)).first;
  }
  // Sharing the busy statement would reset the outer query's position and bindings, so the nested
  // user gets its own.
  if (*it->second.busy) return prepareOnce(sql);
  *it->second.busy = true;
  return SqliteStmt(it->second.stmt, it->second.busy.get());
}

SqliteStmt SqliteDb::prepareOnce(std::string_view sql) { return SqliteStmt(prepareRaw(sql, false), nullptr); }

int64_t SqliteDb::changes() const { return sqlite3_changes64(_db); }

int64_t SqliteDb::lastInsertRowid() const { return sqlite3_last_insert_rowid(_db); }

// SQLite turns autocommit off while a transaction is open, so 0 means inside one. A closed
// connection reports false.
bool SqliteDb::inTransaction() const { return _db != nullptr && sqlite3_get_autocommit(_db) == 0; }

}  // namespace plimo::store
