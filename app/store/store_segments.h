#pragma once

// Known ranges of stored history (table seg). Inside a range every message that exists on the server
// is stored; an id without a row there does not exist (or was deleted). Ranges of one chat and server
// never overlap and never touch. Every operation runs inside the caller's transaction.

#include <cstdint>
#include <limits>
#include <optional>

#include "app/store/sqlite_db.h"

namespace plimo::store {

// id + 1 and id - 1 that stop at the ends of the id space instead of overflowing (ids come from
// outside).
inline int64_t oneAbove(int64_t id) { return id == INT64_MAX ? id : id + 1; }
inline int64_t oneBelow(int64_t id) { return id == INT64_MIN ? id : id - 1; }

struct Segment {
  int64_t lo = 0;
  int64_t hi = 0;
  bool operator==(const Segment&) const = default;
};

// The range that holds `id`, or none.
std::optional<Segment> segmentOf(SqliteDb& db, int64_t chat, int64_t home, int64_t id);
// Marks lo..hi as known, merged with every range it overlaps or touches. Nothing when hi < lo.
void cover(SqliteDb& db, int64_t chat, int64_t home, int64_t lo, int64_t hi);
// Forgets message `id`: removes its row and full-text entry and splits its range around it.
void hole(SqliteDb& db, int64_t chat, int64_t home, int64_t id);
// hole() at `id` and at every stored message that replies to it.
void cut(SqliteDb& db, int64_t chat, int64_t home, int64_t id);
// Withdraws the chat's claim to reach the live head: the head range ends at its highest stored id
// (or goes when it holds nothing), and head_live becomes 0.
void clamp(SqliteDb& db, int64_t chat, int64_t home);
// Forgets every range of the chat on every server.
void dropSegments(SqliteDb& db, int64_t chat);

}  // namespace plimo::store
