/*
 * Measures the store and frees space in it. An eviction run asks nextVictim for one chat's oldest
 * messages, deletes them in a transaction together with their full-text entries, corrects the
 * chat's segments and measures again, until the target is reached or nothing may be deleted.
 * Message counts come from the chats table, where triggers maintain them. Secure wiping and
 * recreation change the file itself, so their steps outside the transactions must keep their
 * order.
 */
#include "app/store/store_evictor.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include "app/store/store_database.h"
#include "app/store/store_errors.h"
#include "app/store/store_segments.h"

namespace plimo::store {

int64_t regularFileSize(const std::string& path) {
  struct stat st {};
  // lstat looks at the link itself, so a symbolic link isn't a regular file and counts as 0, as
  // does a failed call.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<int64_t>(st.st_size);
}

int64_t StoreEvictor::pragma(const char* name) { return _db.queryInt(std::string("PRAGMA ") + name).value_or(0); }

int64_t StoreEvictor::walBytes() { return _path == kMemoryPath ? 0 : regularFileSize(_path + "-wal"); }

int64_t StoreEvictor::usedBytes() {
  // Free pages are subtracted, so deletions count at once, before the file shrinks: 1000 pages of
  // 4096 bytes with 200 free are 3276800 bytes, plus the log.
  return (pragma("page_count") - pragma("freelist_count")) * pragma("page_size") + walBytes();
}

int64_t StoreEvictor::fileBytes() {
  if (_path == kMemoryPath) return pragma("page_count") * pragma("page_size");
  return regularFileSize(_path) + regularFileSize(_path + "-wal") + regularFileSize(_path + "-shm");
}

void StoreEvictor::walCheckpointIfOver() {
  // TRUNCATE copies the log into the database and cuts it to zero length. It can't run inside a
  // write transaction, so call this after the commit.
  if (walBytes() > kWalCheckpointBytes) _db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

void StoreEvictor::shrink() {
  // The vacuum goes first because its own changes pass through the log, which the checkpoint then
  // empties.
  _db.exec("PRAGMA incremental_vacuum");
  _db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

// Protection goes by sort date, the order of eviction by last use, so a protected chat can come
// first and still give up its older messages. Only messages under the chat's current home are
// considered.
std::optional<StoreEvictor::Victim> StoreEvictor::nextVictim() {
  std::vector<int64_t> protectedList;
  {
    SqliteStmt stmt = _db.query("SELECT chat FROM chats ORDER BY sort_date DESC, chat DESC LIMIT ?");
    stmt.bindAll(kProtectedChats);
    while (stmt.step()) protectedList.push_back(stmt.int64(0));
  }
  std::vector<std::pair<int64_t, int64_t>> candidates;
  {
    SqliteStmt stmt = _db.query("SELECT chat, home FROM chats WHERE n > 0 ORDER BY used_at, sort_date, chat");
    while (stmt.step()) candidates.emplace_back(stmt.int64(0), stmt.int64(1));
  }
  for (const auto& [chat, home] : candidates) {
    int64_t bound = kHead;
    if (std::find(protectedList.begin(), protectedList.end(), chat) != protectedList.end()) {
      // Offset 59 finds the 60th newest id. With ids 1 to 100 that is 41, so 1 to 40 may go. A
      // chat with fewer than 60 messages has no such row and is skipped; with exactly 60 nothing
      // lies below the bound.
      const auto keepFrom = _db.queryInt("SELECT id FROM msg WHERE chat = ? AND home = ? ORDER BY id DESC LIMIT 1 OFFSET ?",
                                         chat, home, kProtectedMessages - 1);
      if (!keepFrom) continue;
      bound = *keepFrom;
    }
    Victim victim{chat, home, {}, 0};
    SqliteStmt stmt = _db.query("SELECT rid, id FROM msg WHERE chat = ? AND home = ? AND id < ? ORDER BY id LIMIT ?");
    stmt.bindAll(chat, home, bound, kStepRows);
    // Ids ascend, so the last row read leaves the highest id of the step.
    while (stmt.step()) {
      victim.rids.push_back(stmt.int64(0));
      victim.highest = stmt.int64(1);
    }
    if (!victim.rids.empty()) return victim;
  }
  return std::nullopt;
}

std::optional<EvictStep> StoreEvictor::Run::next() {
  if (_over) return std::nullopt;
  StoreEvictor& ev = *_evictor;
  if (!_started) {
    _started = true;
    _used = ev.usedBytes();
    // A run starts only above the limit but then continues down to 90 % of it, so a store near the
    // limit isn't trimmed again after every small growth.
    if (_used <= _limit) {
      _over = true;
      return std::nullopt;
    }
    const int64_t rows = ev._db.queryInt("SELECT count(*) FROM msg").value_or(0);
    if (rows == 0) {
      _over = true;
      return std::nullopt;
    }
    // The wider type keeps limit * 9 from overflowing.
    _target = static_cast<int64_t>(static_cast<__int128>(_limit) * 9 / 10);
    // An estimate that assumes messages of equal size. With limit 1000, used 1200 and 400 rows,
    // the target is 900 and the total 400 * 300 / 1200 = 100.
    _total = static_cast<int64_t>(std::ceil(static_cast<double>(rows) * static_cast<double>(_used - _target) /
                                            static_cast<double>(_used)));
  }
  if (_used <= _target) {
    _over = true;
    return std::nullopt;
  }
  std::optional<Victim> victim = ev.nextVictim();
  if (!victim) {
    _over = true;
    return std::nullopt;
  }
  EvictStep step;
  try {
    withTransaction(ev._db, [&] {
      // Entries go before the rows because their text is computed from msg.body.
      for (int64_t rid : victim->rids) {
        ftsDeleteWhere(ev._db, "rid = ?", rid);
      }
      // The victim holds the chat's lowest ids without a gap in the selection, so this range
      // covers exactly its rids.
      ev._db.run("DELETE FROM msg WHERE chat = ? AND home = ? AND id <= ?", victim->chat, victim->home, victim->highest);
      // The delete trigger has already lowered n within this transaction.
      if (ev._db.queryInt("SELECT n FROM chats WHERE chat = ?", victim->chat).value_or(0) > 0) {
        // Segments must not claim evicted messages. With highest 40, a segment 10 to 30 is
        // deleted, and one from 35 to 90 keeps its end but starts at oneAbove(40).
        ev._db.run("DELETE FROM seg WHERE chat = ? AND home = ? AND hi <= ?", victim->chat, victim->home,
                   victim->highest);
        ev._db.run("UPDATE seg SET lo = ? WHERE chat = ? AND home = ? AND lo <= ? AND hi > ?", oneAbove(victim->highest),
                   victim->chat, victim->home, victim->highest, victim->highest);
      } else {
        dropSegments(ev._db, victim->chat);
        step.emptied.push_back(victim->chat);
      }
    });
  } catch (...) {
    _over = true;
    throw;
  }
  _done += static_cast<int64_t>(victim->rids.size());
  // The deletions themselves enlarge the log, and usedBytes counts it, so a large log is emptied
  // before measuring.
  ev.walCheckpointIfOver();
  _used = ev.usedBytes();
  // The total is corrected so that done never exceeds it and both are equal once the target is
  // reached. If the victims run out earlier, the last step can stay below the total.
  if (_used <= _target) {
    _total = _done;
  } else if (_done > _total) {
    _total = _done;
  }
  step.done = _done;
  step.total = _total;
  return step;
}

void StoreEvictor::secureWipeChat(int64_t chat) {
  // FAST overwrites deleted content with zeros where that needs no extra writes. It is a
  // connection setting, so it is switched off again on both ways out.
  _db.exec("PRAGMA secure_delete = FAST");
  try {
    withTransaction(_db, [&] {
      ftsDeleteWhere(_db, "chat = ?", chat);
      _db.run("DELETE FROM msg WHERE chat = ?", chat);
      dropSegments(_db, chat);
      // Deleting an entry only adds a delete marker to the index; 'optimize' merges the index and
      // drops the old terms together with their markers.
      _db.run("INSERT INTO msg_fts (msg_fts) VALUES ('optimize')");
    });
  } catch (...) {
    try {
      _db.exec("PRAGMA secure_delete = OFF");
    } catch (...) {
      // The wipe's own failure goes on.
    }
    throw;
  }
  _db.exec("PRAGMA secure_delete = OFF");
  // Runs after the commit, to remove the freed pages and the log, which may still hold old
  // content.
  shrink();
}

// Everything to be kept is read into memory first, because the old file is gone before the new one
// exists.
SqliteDb StoreEvictor::recreate(int64_t wallMs) {
  std::vector<std::pair<std::string, std::string>> meta;
  std::vector<std::pair<int64_t, std::string>> homes;
  struct Mark {
    int64_t home;
    std::string epoch;
    int64_t pts;
  };
  std::vector<Mark> marks;
  struct Chat {
    int64_t chat, home;
    std::optional<std::string> summary;
    int64_t sortDate, usedAt;
  };
  std::vector<Chat> chats;
  {
    // 'writer' is left out because opening the new file stamps it.
    SqliteStmt stmt = _db.query("SELECT key, value FROM meta WHERE key != 'writer'");
    while (stmt.step()) meta.emplace_back(stmt.text(0), stmt.text(1));
  }
  {
    SqliteStmt stmt = _db.query("SELECT home, url FROM homes");
    while (stmt.step()) homes.emplace_back(stmt.int64(0), stmt.text(1));
  }
  {
    SqliteStmt stmt = _db.query("SELECT home, epoch, pts FROM marks");
    while (stmt.step()) marks.push_back({stmt.int64(0), stmt.text(1), stmt.int64(2)});
  }
  {
    SqliteStmt stmt = _db.query("SELECT chat, home, summary, sort_date, used_at FROM chats");
    while (stmt.step()) chats.push_back({stmt.int64(0), stmt.int64(1), stmt.optText(2), stmt.int64(3), stmt.int64(4)});
  }
  std::optional<int64_t> user;
  std::optional<std::string> origin;
  for (const auto& [key, value] : meta) {
    if (key == "user") {
      int64_t parsed = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
      // The whole value must be a number: "42" is accepted, "42x" is not.
      if (ec == std::errc() && end == value.data() + value.size()) user = parsed;
    } else if (key == "origin") {
      origin = value;
    }
  }
  // Checked before the close and the deletion, so a file without a readable owner stays as it is.
  if (!user || !origin) throw StoreStateError("store owner");

  _db.close();
  deleteStoreFiles(_path);
  SqliteDb db = openStoreDatabase(_path, *origin, *user, wallMs);
  withTransaction(db, [&] {
    // The new file already has user, origin and created; replacing them brings back the original
    // creation time.
    for (const auto& [key, value] : meta) db.run("INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?)", key, value);
    // Homes keep their numbers, since marks and chats refer to them, and must be inserted first to
    // satisfy the foreign keys. IGNORE passes over the row for home 0, which the schema setup has
    // made.
    for (const auto& [home, url] : homes) db.run("INSERT OR IGNORE INTO homes (home, url) VALUES (?, ?)", home, url);
    for (const Mark& mark : marks) {
      db.run("INSERT INTO marks (home, epoch, pts) VALUES (?, ?, ?)", mark.home, mark.epoch, mark.pts);
    }
    for (const Chat& chat : chats) {
      // The columns not named here, n, bytes and head_live, start at their default of 0, which
      // fits a chat without messages.
      db.run("INSERT INTO chats (chat, home, summary, sort_date, used_at) VALUES (?, ?, ?, ?, ?)", chat.chat, chat.home,
             chat.summary, chat.sortDate, chat.usedAt);
    }
  });
  return db;
}

StoreStats StoreEvictor::stats() {
  StoreStats out;
  out.bytes = fileBytes();
  struct Row {
    int64_t chat, n, bytes;
  };
  std::vector<Row> rows;
  __int128 sum = 0;
  {
    SqliteStmt stmt = _db.query("SELECT chat, n, bytes FROM chats WHERE n > 0 ORDER BY bytes DESC");
    while (stmt.step()) {
      rows.push_back({stmt.int64(0), stmt.int64(1), stmt.int64(2)});
      sum += rows.back().bytes;
    }
  }
  // Spreads the whole file size over the chats in proportion to their message bytes. A zero sum
  // would divide by zero, so shares then stay 0.
  for (const Row& row : rows) {
    int64_t share = 0;
    if (sum > 0) {
      // Nearest whole number, halves away from zero, without the rounding of floating point.
      const __int128 scaled = static_cast<__int128>(out.bytes) * row.bytes;
      // Adding half the divisor rounds to nearest: a file of 10 bytes and chats of 1 and 2 give 23
      // / 6 = 3 and 43 / 6 = 7. Each share is rounded alone, so their sum can differ slightly from
      // the file size.
      share = static_cast<int64_t>((2 * scaled + sum) / (2 * sum));
    }
    out.chats.push_back({row.chat, row.n, share});
  }
  return out;
}

}  // namespace plimo::store
