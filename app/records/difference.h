#pragma once

// The changes of one server origin since a sync position, as the difference request answers them.

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "app/kit/json_read.h"
#include "app/records/chat_message.h"
#include "app/records/chat_summary.h"
#include "app/records/saved_diff.h"
#include "app/records/sync_mark.h"

namespace plimo {

// One message of one chat.
struct MessageKey {
  int64_t chatId = 0;
  int64_t id = 0;

  friend auto operator<=>(const MessageKey&, const MessageKey&) = default;
};

struct Difference {
  SyncMark mark;
  bool reset = false;  // the origin must be reloaded in full
  bool more = false;   // more changes wait after this mark
  std::vector<ChatMessage> messages;  // new or changed messages
  std::vector<MessageKey> deleted;    // messages deleted since the old mark
  std::vector<ChatSummary> chats;     // chat rows that changed
  std::vector<int64_t> removed;       // group chats the account is no longer in
  std::vector<int64_t> tooLong;       // chats with more changes than the answer could carry
  std::vector<int64_t> pins;          // chats whose pin bar changed
  std::vector<int64_t> plans;         // chats whose bot plan changed
  std::vector<MessageKey> stale;      // messages of too-long chats the device must drop
  std::set<int64_t> tooLongKnown;     // too-long chats whose stored history is still usable
  std::optional<SavedDiff> saved;

  // Strict: "epoch" must be text and "pts" an integer; a list key that is present and not null
  // must be a list of the right entries. Anything else throws FormatError.
  static Difference fromJson(const Json& value);

  friend bool operator==(const Difference&, const Difference&) = default;
};

}  // namespace plimo
