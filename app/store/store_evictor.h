#pragma once

// The store's size keeper: measures the store, trims the oldest messages of the least recently used
// chats in short steps, and carries the other maintenance of the file (secure wipe of one chat,
// shrinking, checkpoints of a large log, clearing all messages, per-chat sizes).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/store/sqlite_db.h"
#include "app/store/store_results.h"

namespace plimo::store {

class StoreEvictor {
 public:
  // The 200 chats with the latest sort dates keep their newest 60 messages.
  static constexpr int64_t kProtectedChats = 200;
  static constexpr int64_t kProtectedMessages = 60;
  static constexpr int64_t kStepRows = 500;
  static constexpr int64_t kWalCheckpointBytes = 1048576;

  // `path` is the database path, ":memory:" for an in-memory store. The connection is not owned.
  StoreEvictor(SqliteDb& db, std::string path) : _db(db), _path(std::move(path)) {}

  // (page_count - freelist_count) * page_size plus the "-wal" file.
  int64_t usedBytes();
  // The database file, its "-wal" and "-shm" files; page_count * page_size for ":memory:".
  int64_t fileBytes();

  // One eviction run, produced a step at a time: every step is one transaction and stays done when
  // the caller stops asking.
  class Run {
   public:
    // The next step, or none when the run is over. Throws the failure of a step (rolled back).
    std::optional<EvictStep> next();

   private:
    friend class StoreEvictor;
    Run(StoreEvictor& evictor, int64_t limit) : _evictor(&evictor), _limit(limit) {}
    StoreEvictor* _evictor;
    int64_t _limit;
    bool _started = false;
    bool _over = false;
    int64_t _target = 0;
    int64_t _used = 0;
    int64_t _done = 0;
    int64_t _total = 0;
  };
  Run evict(int64_t limit) { return Run(*this, limit); }

  void walCheckpointIfOver();
  // Gives free pages back to the system and truncates the log.
  void shrink();
  // Purges what a deleted chat left in the full-text index, the free pages and the log.
  void secureWipeChat(int64_t chat);
  // Clears all messages: a fresh file that keeps meta, servers, marks and chat rows (counters at 0).
  // The old connection is closed; the caller must use the returned one from now on. `wallMs` is the
  // caller's wall time (the new file keeps the old one's creation time).
  SqliteDb recreate(int64_t wallMs);
  StoreStats stats();

 private:
  struct Victim {
    int64_t chat = 0;
    int64_t home = 0;
    std::vector<int64_t> rids;
    int64_t highest = 0;
  };
  std::optional<Victim> nextVictim();
  int64_t pragma(const char* name);
  int64_t walBytes();

  SqliteDb& _db;
  std::string _path;
};

// Size of a regular file at `path` (links are not followed); 0 when there is none.
int64_t regularFileSize(const std::string& path);

}  // namespace plimo::store
