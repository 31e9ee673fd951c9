/*
 * Keeps the known id ranges in seg in step with the rows in msg. cover() grows and merges ranges,
 * while hole(), cut(), clamp() and dropSegments() take claims back. Rows are changed by chat, home
 * and lo, so each change first reads the range it affects and then deletes, replaces or updates it
 * by its lo.
 */
#include "app/store/store_segments.h"

#include <vector>

#include "app/store/store_database.h"

namespace plimo::store {

std::optional<Segment> segmentOf(SqliteDb& db, int64_t chat, int64_t home, int64_t id) {
  // One row is enough because ranges never overlap: with 1..5 and 10..20, id 7 finds 1..5, and the
  // check of hi then answers none.
  SqliteStmt stmt = db.query("SELECT lo, hi FROM seg WHERE chat = ? AND home = ? AND lo <= ? ORDER BY lo DESC LIMIT 1");
  stmt.bindAll(chat, home, id);
  if (!stmt.step()) return std::nullopt;
  const Segment seg{stmt.int64(0), stmt.int64(1)};
  if (seg.hi < id) return std::nullopt;
  return seg;
}

void cover(SqliteDb& db, int64_t chat, int64_t home, int64_t lo, int64_t hi) {
  if (hi < lo) return;
  std::vector<Segment> touching;
  {
    // With 1..5 and 10..20 stored, covering 6..9 asks for lo <= 10 and hi >= 5, takes both and
    // leaves 1..20.
    SqliteStmt stmt = db.query("SELECT lo, hi FROM seg WHERE chat = ? AND home = ? AND lo <= ? AND hi >= ?");
    // Saturating ends: lo - 1 and hi + 1 must not wrap at the edges of the id space.
    stmt.bindAll(chat, home, oneAbove(hi), oneBelow(lo));
    while (stmt.step()) touching.push_back({stmt.int64(0), stmt.int64(1)});
  }
  for (const Segment& seg : touching) {
    db.run("DELETE FROM seg WHERE chat = ? AND home = ? AND lo = ?", chat, home, seg.lo);
    lo = std::min(lo, seg.lo);
    hi = std::max(hi, seg.hi);
  }
  db.run("INSERT INTO seg (chat, home, lo, hi) VALUES (?, ?, ?, ?)", chat, home, lo, hi);
}

void hole(SqliteDb& db, int64_t chat, int64_t home, int64_t id) {
  removeMessage(db, chat, home, id);
  // The row goes even when no range holds the id. Id 5 splits 1..9 into 1..4 and 6..9; a range of
  // just 5..5 disappears.
  const std::optional<Segment> seg = segmentOf(db, chat, home, id);
  if (!seg) return;
  db.run("DELETE FROM seg WHERE chat = ? AND home = ? AND lo = ?", chat, home, seg->lo);
  if (id > seg->lo) db.run("INSERT INTO seg (chat, home, lo, hi) VALUES (?, ?, ?, ?)", chat, home, seg->lo, id - 1);
  if (seg->hi > id) db.run("INSERT INTO seg (chat, home, lo, hi) VALUES (?, ?, ?, ?)", chat, home, id + 1, seg->hi);
}

void cut(SqliteDb& db, int64_t chat, int64_t home, int64_t id) {
  // Replies are collected before any hole() runs, since hole() removes the rows this query reads.
  std::vector<int64_t> replies;
  {
    SqliteStmt stmt = db.query("SELECT id FROM msg WHERE chat = ? AND home = ? AND reply = ?");
    stmt.bindAll(chat, home, id);
    while (stmt.step()) replies.push_back(stmt.int64(0));
  }
  hole(db, chat, home, id);
  for (int64_t reply : replies) hole(db, chat, home, reply);
}

void clamp(SqliteDb& db, int64_t chat, int64_t home) {
  // A range ending at kHead claims everything up to the live head. If 50..kHead has 80 as its
  // highest stored id, it becomes 50..80 and later ids are unknown again.
  if (const auto lo = db.queryInt("SELECT lo FROM seg WHERE chat = ? AND home = ? AND hi = ?", chat, home, kHead)) {
    const auto highest =
        db.queryInt("SELECT max(id) AS m FROM msg WHERE chat = ? AND home = ? AND id >= ?", chat, home, *lo);
    if (!highest) {
      db.run("DELETE FROM seg WHERE chat = ? AND home = ? AND lo = ?", chat, home, *lo);
    } else {
      db.run("UPDATE seg SET hi = ? WHERE chat = ? AND home = ? AND lo = ?", *highest, chat, home, *lo);
    }
  }
  db.run("UPDATE chats SET head_live = 0 WHERE chat = ?", chat);
}

void dropSegments(SqliteDb& db, int64_t chat) {
  db.run("DELETE FROM seg WHERE chat = ?", chat);
  db.run("UPDATE chats SET head_live = 0 WHERE chat = ?", chat);
}

}  // namespace plimo::store
