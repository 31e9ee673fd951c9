#pragma once

// What the store worker answers: history windows, the boot snapshot, size statistics and eviction
// steps. Plain values, built on the worker thread and handed over whole.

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

struct StoreBoot {
  std::vector<StoreChat> chats;  // newest sort date first, ties by chat id ascending
  ChatHomes homes;
  std::map<std::string, StoreMark> marks;
  std::map<int64_t, std::vector<Json>> newest;  // the newest window of the first 200 chats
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
