#pragma once

// Pages of a chat's history as the history requests answer them.

#include <vector>

#include "app/records/bot_info.h"
#include "app/records/chat_message.h"
#include "app/records/read_state.h"

namespace plimo {

// The newest page, or the page before a message.
struct HistoryPage {
  BotInfo profile;
  std::vector<ChatMessage> messages;  // in the order of the answer
  ReadState read;

  friend bool operator==(const HistoryPage&, const HistoryPage&) = default;
};

// The messages around one message.
struct HistoryWindow {
  BotInfo profile;
  std::vector<ChatMessage> messages;  // in the order of the answer
  ReadState read;
  bool hasOlder = false;
  bool hasNewer = false;

  friend bool operator==(const HistoryWindow&, const HistoryWindow&) = default;
};

}  // namespace plimo
