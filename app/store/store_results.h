#pragma once

// What the store worker answers: history windows, the boot snapshot, size statistics and eviction
// steps. Plain values, built on the worker thread and handed over whole.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/json_read.h"
#include "app/store/store_batch.h"

namespace plimo {

// A history read: messages in ascending id order and whether they reach the chat's first message and
// its live head.
struct StoreWindow {
  std::vector<Json> messages;
  bool reachesOldest = false;
  bool reachesHead = false;
};

// One stored chat at boot.
struct StoreChat {
  int64_t chat = 0;
  std::string home;            // server origin, "" for the home server
  std::optional<Json> summary;  // the stored chat-list row
  bool headLive = false;
};

// A start brings the newest windows of the chats the home list shows first, so that they open at
// once; the rest of the latest kStartWindows chats are read after the list shows.
inline constexpr size_t kStartWindows = 200;
inline constexpr size_t kStartWindowsAtOnce = 40;

struct StoreBoot {
  std::vector<StoreChat> chats;  // newest sort date first, ties by chat id ascending
  ChatHomes homes;
  std::map<std::string, StoreMark> marks;
  std::map<int64_t, std::vector<Json>> newest;  // the newest window of each of the first chats
  std::map<int64_t, bool> reachesOldest;
};

struct StoreChatSize {
  int64_t chat = 0;
  int64_t count = 0;
  int64_t bytes = 0;  // the chat's share of the files' size
  bool operator==(const StoreChatSize&) const = default;
};

struct StoreStats {
  int64_t bytes = 0;
  std::vector<StoreChatSize> chats;  // largest first
};

// One step of an eviction run, counted in messages.
struct EvictStep {
  int64_t done = 0;
  int64_t total = 0;
  std::vector<int64_t> emptied;
};

}  // namespace plimo
