/*
 * Opens the store's file and maintains its rows together with their full-text entries.
 * openStoreDatabase connects and lets prepare create the schema, accept the file or turn it down;
 * a file that is turned down or damaged is deleted, and the same steps run once more on a new one.
 * The helpers further down serve code that changes messages: a full-text entry shares the rid of
 * its msg row and has to be removed while the row's body can still be read. Triggers in the schema
 * keep each chat's message count and byte sum, so nothing here updates those counters by hand.
 */
#include "app/store/store_database.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <system_error>

#include "app/kit/log.h"
#include "app/store/store_errors.h"
#include "plimo/version.h"

namespace plimo::store {

namespace {

// The order matters: auto_vacuum can be chosen freely only while the file has no content, and
// switching to WAL already writes to it. INCREMENTAL keeps freed pages in the file until an
// incremental_vacuum releases them. A negative cache_size counts KiB, so -1024 is 1 MiB; the
// journal limit of 4194304 bytes is 4 MiB.
constexpr const char* kSettings[] = {
    "PRAGMA busy_timeout = 1000",
    "PRAGMA auto_vacuum = INCREMENTAL",
    "PRAGMA journal_mode = WAL",
    "PRAGMA synchronous = NORMAL",
    "PRAGMA foreign_keys = ON",
    "PRAGMA cache_size = -1024",
    "PRAGMA journal_size_limit = 4194304",
    "PRAGMA wal_autocheckpoint = 1000",
};

// SQLite 3.40 has neither FTS5's contentless_delete option nor octet_length(): the full-text table is
// a plain contentless table kept with the 'delete' command, and byte lengths are taken of a BLOB cast.
constexpr const char* kSchema = R"sql(
CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;
CREATE TABLE homes (home INTEGER PRIMARY KEY, url TEXT NOT NULL UNIQUE);
CREATE TABLE marks (
  home INTEGER PRIMARY KEY REFERENCES homes ON DELETE CASCADE,
  epoch TEXT NOT NULL,
  pts INTEGER NOT NULL);
CREATE TABLE chats (
  chat INTEGER PRIMARY KEY,
  home INTEGER NOT NULL REFERENCES homes,
  summary TEXT,
  sort_date INTEGER NOT NULL DEFAULT 0,
  used_at INTEGER NOT NULL DEFAULT 0,
  head_live INTEGER NOT NULL DEFAULT 0,
  n INTEGER NOT NULL DEFAULT 0,
  bytes INTEGER NOT NULL DEFAULT 0);
CREATE TABLE msg (
  rid INTEGER PRIMARY KEY,
  chat INTEGER NOT NULL,
  home INTEGER NOT NULL,
  id INTEGER NOT NULL,
  edit INTEGER NOT NULL DEFAULT 0,
  reply INTEGER,
  file TEXT,
  bytes INTEGER NOT NULL,
  body TEXT NOT NULL,
  UNIQUE (chat, home, id));
CREATE INDEX msg_reply ON msg (chat, home, reply) WHERE reply IS NOT NULL;
CREATE INDEX msg_file ON msg (file) WHERE file IS NOT NULL;
CREATE TABLE seg (
  chat INTEGER NOT NULL,
  home INTEGER NOT NULL,
  lo INTEGER NOT NULL,
  hi INTEGER NOT NULL,
  PRIMARY KEY (chat, home, lo)) WITHOUT ROWID;
CREATE VIRTUAL TABLE msg_fts USING fts5(t, content = '', tokenize = 'unicode61 remove_diacritics 2');
CREATE TRIGGER msg_ai AFTER INSERT ON msg BEGIN
  UPDATE chats SET n = n + 1, bytes = bytes + NEW.bytes WHERE chat = NEW.chat;
END;
CREATE TRIGGER msg_ad AFTER DELETE ON msg BEGIN
  UPDATE chats SET n = n - 1, bytes = bytes - OLD.bytes WHERE chat = OLD.chat;
END;
CREATE TRIGGER msg_au AFTER UPDATE OF bytes ON msg BEGIN
  UPDATE chats SET bytes = bytes - OLD.bytes + NEW.bytes WHERE chat = NEW.chat;
END;
)sql";

// Upgrade steps by the version they start from. Empty at version 1.
const std::map<int, std::function<void(SqliteDb&)>>& upgradeSteps() {
  static const std::map<int, std::function<void(SqliteDb&)>> steps;
  return steps;
}

// notUsable is an answer about the file's content and leads to its replacement; other failures
// leave prepare as exceptions.
enum class Prepared { ready, notUsable };

// Settings such as busy_timeout and foreign_keys belong to the connection, so they are repeated on
// every open. This must run outside a transaction: inside one, SQLite ignores a change of
// foreign_keys and refuses the switch to WAL.
void applySettings(SqliteDb& db) {
  for (const char* sql : kSettings) db.exec(sql);
}

void writeWriter(SqliteDb& db) {
  db.run("INSERT OR REPLACE INTO meta (key, value) VALUES ('writer', ?)", kVersion);
}

Prepared prepare(SqliteDb& db, int64_t userId, const std::string& origin, int64_t wallMs) {
  applySettings(db);
  const int64_t version = db.queryInt("PRAGMA user_version").value_or(0);
  // A new file reports version 0, but so does a foreign database that never set one. Only a file
  // without tables of its own is filled; with tables it fails the version check below.
  if (version == 0 && !db.exists("SELECT 1 FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' LIMIT 1")) {
    // Schema, owner rows and version number commit together. An interruption leaves version 0 and
    // no tables, which the next open takes for a new file again.
    withTransaction(db, [&] {
      db.exec(kSchema);
      // The home server gets the fixed number 0; the next origin that homeId adds then gets 1.
      db.run("INSERT INTO homes (home, url) VALUES (0, '')");
      db.run("INSERT INTO meta (key, value) VALUES (?, ?), (?, ?), (?, ?)", "user", std::to_string(userId), "origin",
             origin, "created", std::to_string(wallMs));
      writeWriter(db);
      db.exec("PRAGMA user_version = 1");
    });
    return Prepared::ready;
  }
  if (version != kSchemaVersion) return Prepared::notUsable;

  std::optional<std::string> user, owner;
  {
    // A missing row leaves its optional empty, which is unequal to every text, so a file without a
    // recorded owner is turned down as well.
    SqliteStmt stmt = db.query("SELECT key, value FROM meta WHERE key IN ('user', 'origin')");
    while (stmt.step()) {
      (stmt.text(0) == "user" ? user : owner) = stmt.text(1);
    }
  }
  // A file belongs to one account on one server.
  if (user != std::to_string(userId) || owner != origin) return Prepared::notUsable;

  try {
    withTransaction(db, [&] {
      for (int64_t v = version; v < kSchemaVersion; ++v) {
        auto step = upgradeSteps().find(static_cast<int>(v));
        if (step == upgradeSteps().end()) throw StoreStateError("store upgrade " + std::to_string(v));
        step->second(db);
      }
      // An accepted file is stamped again on each open, so 'writer' names the program version that
      // opened it last.
      writeWriter(db);
      db.exec("PRAGMA user_version = 1");
    });
  } catch (const SqliteError& e) {
    logLine("store upgrade", "SqliteError");
    if (!isDamage(e)) throw;
    return Prepared::notUsable;
  } catch (...) {
    logLine("store upgrade", errorTypeName(std::current_exception()));
    return Prepared::notUsable;
  }
  return Prepared::ready;
}

SqliteDb openConnection(const std::string& path) {
  // NOFOLLOW: a link planted at the path is refused instead of writing where it points.
  SqliteDb db = SqliteDb::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW |
                                         SQLITE_OPEN_NOMUTEX);
  return db;
}

}  // namespace

// At most two attempts: the existing file, then a fresh one. A second refusal is an error, so the
// function can't loop on a path where no usable file can be made.
SqliteDb openStoreDatabase(const std::string& path, const std::string& origin, int64_t userId, int64_t wallMs,
                           bool* replaced) {
  if (replaced != nullptr) *replaced = false;
  SqliteDb db = openConnection(path);
  try {
    if (prepare(db, userId, origin, wallMs) == Prepared::ready) return db;
  } catch (const SqliteError& e) {
    logLine("store open", "SqliteError");
    // Damage falls through to the replacement below. Other SQLite failures go to the caller,
    // because they say nothing against the stored data and must not cost the user the file.
    if (!isDamage(e)) {
      db.close();
      throw;
    }
  }
  // The connection has to be closed before the files are deleted; otherwise SQLite would go on
  // working with unlinked files.
  db.close();
  deleteStoreFiles(path);
  if (replaced != nullptr) *replaced = true;
  SqliteDb fresh = openConnection(path);
  try {
    if (prepare(fresh, userId, origin, wallMs) != Prepared::ready) throw StoreStateError("store schema");
  } catch (...) {
    fresh.close();
    throw;
  }
  return fresh;
}

std::optional<std::string> integrityProblem(SqliteDb& db) {
  // Not quick_check: it skips the comparison of index and table content and the UNIQUE constraints,
  // which is the damage this is for. One fault is enough to rebuild, so the check stops at the first.
  std::optional<std::string> answer = db.queryText("PRAGMA integrity_check(1)");
  if (answer && *answer == "ok") return std::nullopt;
  return answer.value_or("no answer");
}

void deleteStoreFiles(const std::string& path) {
  if (path == kMemoryPath) return;
  for (const char* ending : {"", "-wal", "-shm", "-journal"}) {
    const std::string file = path + ending;
    // A companion file that doesn't exist is normal. Any other failure stops here, since a stale
    // log left beside a new database could be taken for its own.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
      throw std::system_error(errno, std::system_category(), "delete " + file);
    }
  }
}

// The lookup and the insert are separate statements, and url is UNIQUE, so a known origin keeps
// its number. INTEGER PRIMARY KEY makes the new row's rowid the home number.
int64_t homeId(SqliteDb& db, std::string_view url) {
  if (auto home = db.queryInt("SELECT home FROM homes WHERE url = ?", url)) return *home;
  db.run("INSERT INTO homes (url) VALUES (?)", url);
  return db.lastInsertRowid();
}

void withTransaction(SqliteDb& db, const std::function<void()>& work) {
  // IMMEDIATE takes the write lock now, so a competing writer shows up before `work` has run.
  // BEGIN can't be nested: `work` must not call withTransaction on the same connection. A failing
  // BEGIN is outside the try and needs no rollback.
  db.exec("BEGIN IMMEDIATE");
  try {
    work();
    db.exec("COMMIT");
  } catch (...) {
    // SQLite ends the transaction by itself on some errors, such as a full disk, and a ROLLBACK
    // would then fail.
    if (db.inTransaction()) {
      try {
        db.exec("ROLLBACK");
      } catch (...) {
        // The first failure is the one worth reporting.
      }
    }
    throw;
  }
}

// Must give the same text as ftsTextSql, so a change to one needs the same change in the other.
std::string ftsText(const Json& message) {
  std::string text = kit::stringOr(message, "text");
  const Json* file = kit::member(message, "file");
  const Json* fileId = file != nullptr ? kit::member(*file, "id") : nullptr;
  const Json* name = file != nullptr ? kit::member(*file, "name") : nullptr;
  if (fileId != nullptr && fileId->is_string() && name != nullptr && name->is_string()) {
    text += ' ';
    text += name->get<std::string>();
  }
  std::string out;
  out.reserve(text.size());
  // The tokenizer's remove_diacritics leaves "đ" alone because Unicode gives it no decomposition,
  // so it is replaced here. The bytes C4 91 69 ("đi") become "di". A C4 followed by another byte,
  // or standing last, is copied unchanged.
  for (size_t i = 0; i < text.size(); ++i) {
    // "đ" is C4 91 and "Đ" is C4 90 in UTF-8.
    if (static_cast<unsigned char>(text[i]) == 0xC4 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next == 0x91 || next == 0x90) {
        out += next == 0x91 ? 'd' : 'D';
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::string ftsTextOfBody(std::string_view body) {
  std::optional<Json> message = kit::parseJsonObject(body);
  return message ? ftsText(*message) : std::string();
}

// `b` is pasted in as SQL, so it must be a column name or a parameter such as "?2", never message
// text. A CASE without a match gives NULL, and coalesce turns it into '' because NULL would
// swallow the whole concatenation. A body {"text":"đi","file":{"id":"a","name":"x.pdf"}} gives "di
// x.pdf".
std::string ftsTextSql(const std::string& b) {
  return "replace(replace(coalesce(CASE WHEN json_type(" + b + ", '$.text') = 'text' THEN json_extract(" + b +
         ", '$.text') END, '') || CASE WHEN json_type(" + b + ", '$.file.id') = 'text' AND json_type(" + b +
         ", '$.file.name') = 'text' THEN ' ' || json_extract(" + b + ", '$.file.name') ELSE '' END, 'đ', 'd'), 'Đ', 'D')";
}

void ftsInsert(SqliteDb& db, int64_t rid, std::string_view body) {
  // The numbered ?2 occurs several times in the expression but is bound once.
  static const std::string sql = "INSERT INTO msg_fts (rowid, t) VALUES (?1, " + ftsTextSql("?2") + ")";
  db.run(sql, rid, body);
}

// `body` must be the one that was indexed. When a message changes, call this with the old body
// before ftsInsert with the new one; a different text would leave wrong terms in the index.
void ftsDelete(SqliteDb& db, int64_t rid, std::string_view body) {
  static const std::string sql = "INSERT INTO msg_fts (msg_fts, rowid, t) VALUES ('delete', ?1, " + ftsTextSql("?2") + ")";
  db.run(sql, rid, body);
}

// Two statements without a transaction of their own: the caller should hold one, so that entry and
// row disappear together. The delete also fires msg_ad, which lowers the chat's counters.
void removeRow(SqliteDb& db, int64_t rid) {
  // The entry first: its text comes from the row about to go.
  ftsDeleteWhere(db, "rid = ?", rid);
  db.run("DELETE FROM msg WHERE rid = ?", rid);
}

bool removeMessage(SqliteDb& db, int64_t chat, int64_t home, int64_t id) {
  // UNIQUE (chat, home, id) means there is at most one such row.
  const std::optional<int64_t> rid =
      db.queryInt("SELECT rid FROM msg WHERE chat = ? AND home = ? AND id = ?", chat, home, id);
  if (!rid) return false;
  removeRow(db, *rid);
  return true;
}

}  // namespace plimo::store
