#pragma once

// The messages between the application and the store worker: triples (name, id, payload). Replies
// carry the request id, events carry id 0. Every payload is a value that is moved across threads and
// never shared.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/store/store_batch.h"
#include "app/store/store_results.h"

namespace plimo::store {

// What the worker is started with.
struct StoreInit {
  std::string path;  // the database file, ":memory:" for a private in-memory store
  int64_t userId = 0;
  std::string origin;
  std::optional<int64_t> limit;               // size limit in bytes, none for no limit
  std::optional<std::string> legacyJsonPath;  // the older JSON chat cache to import
  int64_t wallMs = 0;                         // the application's wall time at the start
};

enum class ReadKind { newest, before, around, after };

struct StoreRead {
  ReadKind kind = ReadKind::newest;
  int64_t chat = 0;
  std::string home;
  int64_t anchor = 0;
  int64_t count = 0;
};

// Why opening failed, as one line of text.
struct OpenProblem {
  std::string text;
};

struct StoreLimit {
  std::optional<int64_t> bytes;
};

// Trimming progress: messages removed so far and the estimated messages to remove.
struct Cleaning {
  int64_t done = 0;
  int64_t total = 0;
};

struct EvictTicket {
  int64_t ticket = 0;
};

// The worker stopped writing. `diskFull` only when the writes failed for lack of disk space or an
// input/output error; `problem` says what the last failure was.
struct StoreStopped {
  bool diskFull = false;
  std::string problem;
};

using ChatIds = std::vector<int64_t>;

using StorePayload = std::variant<std::monostate, StoreBoot, OpenProblem, StoreWindow, StoreStats, StoreLimit,
                                  StoreBatch, StoreRead, Cleaning, ChatIds, EvictTicket, StoreStopped>;

struct StoreMessage {
  std::string name;
  int64_t id = 0;
  StorePayload payload;
};

}  // namespace plimo::store
