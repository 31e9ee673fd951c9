#pragma once

// The chat list together with the sync position of the same answer, so that the list and the
// position agree.

#include <optional>
#include <vector>

#include "app/records/chat_summary.h"
#include "app/records/sync_mark.h"

namespace plimo {

struct ChatsWithMark {
  std::vector<ChatSummary> chats;
  std::optional<SyncMark> mark;  // none when the answer's "sync" was missing or malformed

  friend bool operator==(const ChatsWithMark&, const ChatsWithMark&) = default;
};

}  // namespace plimo
