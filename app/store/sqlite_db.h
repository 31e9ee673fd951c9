#pragma once

// A small binding of the SQLite C library for the store worker: one connection, prepared statements
// with a cache, and errors that keep SQLite's extended result code. Not thread-safe: the connection
// belongs to the one thread that uses it.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace plimo::store {

// An error reported by SQLite. The primary code is the low 8 bits of the extended code.
class SqliteError : public std::runtime_error {
 public:
  SqliteError(int extendedCode, const std::string& message)
      : std::runtime_error(message), _extendedCode(extendedCode) {}
  int extendedCode() const { return _extendedCode; }
  int primaryCode() const { return _extendedCode & 0xff; }

 private:
  int _extendedCode;
};

// Corrupt (11) or not a database (26): the file cannot be trusted and is rebuilt.
bool isDamage(const SqliteError& error);
// Disk full (13) or an input/output error (10): the only failures reported to the user as a full disk.
bool isDiskError(const SqliteError& error);

// SQL NULL for bind().
struct SqlNull {};
inline constexpr SqlNull kNull{};

// A prepared statement: either owned (finalised on destruction) or borrowed from the connection's
// cache (reset and unbound on destruction, so the next user finds it clean).
class SqliteStmt {
 public:
  SqliteStmt() = default;
  SqliteStmt(SqliteStmt&& other) noexcept;
  SqliteStmt& operator=(SqliteStmt&& other) noexcept;
  SqliteStmt(const SqliteStmt&) = delete;
  SqliteStmt& operator=(const SqliteStmt&) = delete;
  ~SqliteStmt();

  // Parameters are numbered from 1.
  SqliteStmt& bind(int index, int64_t value);
  SqliteStmt& bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
  SqliteStmt& bind(int index, double value);
  SqliteStmt& bind(int index, std::string_view value);
  SqliteStmt& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  SqliteStmt& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  SqliteStmt& bind(int index, SqlNull);
  template <class T>
  SqliteStmt& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, kNull);
  }

  template <class... A>
  SqliteStmt& bindAll(A&&... args) {
    int index = 0;
    (bind(++index, std::forward<A>(args)), ...);
    return *this;
  }

  // Advances to the next row: true when a row is ready, false when the statement is done.
  bool step();
  // Runs the statement to its end.
  void run();
  // Makes the statement ready to run again with new bindings.
  void reset();

  bool isNull(int column) const;
  int64_t int64(int column) const;
  double real(int column) const;
  std::string text(int column) const;
  std::optional<int64_t> optInt64(int column) const;
  std::optional<std::string> optText(int column) const;

 private:
  friend class SqliteDb;
  SqliteStmt(sqlite3_stmt* stmt, bool* busyFlag) : _stmt(stmt), _busy(busyFlag) {}
  void release();
  [[noreturn]] void fail(int code) const;

  sqlite3_stmt* _stmt = nullptr;
  bool* _busy = nullptr;  // null when owned
};

class SqliteDb {
 public:
  SqliteDb() = default;
  // Opens `path` with sqlite3_open_v2 flags; throws SqliteError. A planted link at the path is
  // refused when the flags carry SQLITE_OPEN_NOFOLLOW.
  static SqliteDb open(const std::string& path, int flags);

  SqliteDb(SqliteDb&& other) noexcept;
  SqliteDb& operator=(SqliteDb&& other) noexcept;
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;
  ~SqliteDb();

  bool isOpen() const { return _db != nullptr; }
  sqlite3* handle() const { return _db; }

  // Closes the connection; never throws. Cached statements are finalised first.
  void close() noexcept;

  // Runs SQL text that may hold several statements; rows are discarded.
  void exec(std::string_view sql);

  // A statement from the cache (prepared once per connection). When the cached one is in use (a
  // nested query with the same text), a fresh owned statement is prepared instead.
  SqliteStmt query(std::string_view sql);
  // A statement prepared for this use only (for SQL built at run time with a varying shape).
  SqliteStmt prepareOnce(std::string_view sql);

  // Prepares, binds and runs to the end.
  template <class... A>
  void run(std::string_view sql, A&&... args) {
    SqliteStmt stmt = query(sql);
    stmt.bindAll(std::forward<A>(args)...);
    stmt.run();
  }

  // First column of the first row as an integer; nullopt when there is no row or it is NULL.
  template <class... A>
  std::optional<int64_t> queryInt(std::string_view sql, A&&... args) {
    SqliteStmt stmt = query(sql);
    stmt.bindAll(std::forward<A>(args)...);
    if (!stmt.step()) return std::nullopt;
    return stmt.optInt64(0);
  }

  template <class... A>
  std::optional<std::string> queryText(std::string_view sql, A&&... args) {
    SqliteStmt stmt = query(sql);
    stmt.bindAll(std::forward<A>(args)...);
    if (!stmt.step()) return std::nullopt;
    return stmt.optText(0);
  }

  template <class... A>
  bool exists(std::string_view sql, A&&... args) {
    SqliteStmt stmt = query(sql);
    stmt.bindAll(std::forward<A>(args)...);
    return stmt.step();
  }

  // Rows changed by the last INSERT, UPDATE or DELETE.
  int64_t changes() const;
  int64_t lastInsertRowid() const;
  // True while an explicit transaction is open (SQLite may already have rolled it back on its own).
  bool inTransaction() const;

  // Throws the connection's current error with the given result code.
  [[noreturn]] void fail(int code) const;

 private:
  explicit SqliteDb(sqlite3* db) : _db(db) {}
  struct Cached {
    sqlite3_stmt* stmt = nullptr;
    std::unique_ptr<bool> busy;
  };
  sqlite3_stmt* prepareRaw(std::string_view sql, bool persistent);

  sqlite3* _db = nullptr;
  std::unordered_map<std::string, Cached> _cache;
};

}  // namespace plimo::store
