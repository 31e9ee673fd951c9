#pragma once

// Shown rows built the way the message list builds them, from short descriptions of messages.

#include <optional>
#include <string>
#include <vector>

#include "app/message_list/message_rows.h"
#include "app/message_list/segment_cache.h"
#include "app/selection/chat_selection.h"

namespace plimo::testing {

// One message of a test history: ids count up from 1 in order.
struct Shown {
  std::string text = "hello";
  std::optional<std::string> album;
  bool fromBot = true;
};

inline selection::ShownRows shownRows(const std::vector<Shown>& messages, bool botChat = false) {
  selection::ShownRows shown;
  int64_t id = 0;
  for (const Shown& m : messages) {
    ChatMessage message{.id = ++id, .botId = 7, .fromBot = m.fromBot, .text = m.text,
                        .date = Instant(std::chrono::seconds(1'700'000'000 + id))};
    message.album = m.album;
    if (m.album) message.file = ChatFile{.id = "f" + std::to_string(id), .kind = "photo", .name = "p.jpg"};
    shown.history.push_back(message);
  }
  message_list::SegmentCache cache;
  message_list::MessageRows rows{cache};
  shown.rows = rows.build(shown.history);
  shown.botChat = botChat;
  shown.botUsername = "helper_bot";
  return shown;
}

// `n` plain messages, one row each.
inline selection::ShownRows plainRows(int n) { return shownRows(std::vector<Shown>(n)); }

}  // namespace plimo::testing
