#pragma once

// Builders and queries shared by the store tests.

#include <cstdint>
#include <string>
#include <vector>

#include "app/kit/json_read.h"
#include "app/store/sqlite_db.h"
#include "app/store/store_batch.h"
#include "app/store/store_segments.h"

namespace plimo::testing {

inline constexpr int64_t kChat = 42;
inline constexpr int64_t kUser = 7;
inline constexpr const char* kOrigin = "https://home.example";
// The wall time the tests hand the store (2024-01-01 UTC).
inline constexpr int64_t kWallMs = 1704067200000;

// A message in the records' JSON form.
Json message(int64_t id, int64_t chat = kChat, const std::string& text = "", int64_t editDate = -1);
// The same with a file.
Json fileMessage(int64_t id, const std::string& fileId, const std::string& name, int64_t chat = kChat);
// A reply to `to` carrying a quote object.
Json replyMessage(int64_t id, int64_t to, const std::string& text = "", int64_t chat = kChat);
// A chat-list row for `chat`.
Json chatRow(int64_t chat, int64_t lastDateSeconds = 0);

// All ranges of a chat and server, ascending.
std::vector<store::Segment> segments(store::SqliteDb& db, int64_t chat, int64_t home = 0);
// Ids of the chat's stored messages, ascending.
std::vector<int64_t> storedIds(store::SqliteDb& db, int64_t chat, int64_t home = 0);
// Row ids of the full-text table that match `query`.
std::vector<int64_t> ftsMatches(store::SqliteDb& db, const std::string& query);
// The stored body of one message, parsed; null when absent.
Json storedBody(store::SqliteDb& db, int64_t chat, int64_t id, int64_t home = 0);
int64_t count(store::SqliteDb& db, const std::string& sql);

// Damage that SQLite reports only when asked to check the file, made as a flipped byte would: the
// entry of message (chat, id) in the unique index sqlite_autoindex_msg_1 is pointed at the row of
// message (otherChat, otherId) of the same server, so the first message's row goes missing from the
// index and a lookup of it finds the other row. The store at `path` must be closed with its log
// checkpointed, its index one page, and both row ids between 2 and 127 (one byte each).
void misdirectUniqueIndex(const std::string& path, int64_t chat, int64_t id, int64_t otherChat, int64_t otherId);

// One batch of the given generation.
StoreBatch batchOf(std::vector<StoreOp> ops, int64_t generation = 0);
// Records a chat row and its messages with PutOps... as a page: a live newest page of `ids`.
PageOp page(PageKind kind, std::vector<int64_t> ids, int64_t chat = kChat);

}  // namespace plimo::testing
