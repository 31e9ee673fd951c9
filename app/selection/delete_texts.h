#pragma once

// The words of deleting messages and clearing a history: the confirmation's title and body, and the
// top notice each outcome ends in.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/records/chat_message.h"
#include "app/records/delete_outcome.h"

namespace plimo::selection {

struct Notice {
  std::string text;
  bool warning = false;
  friend bool operator==(const Notice&, const Notice&) = default;
};

// "Xoá 1 tin?" or "Xoá {n} tin?".
std::string deleteTitle(size_t count);

// What the body of a non-person chat's confirmation needs to know of the chat.
struct ChatFacts {
  bool saved = false;
  bool group = false;
  std::string profileName;  // the chat profile's name, "" when none
};
// The confirmation text: the warning, one paragraph per bot author in the order they first appear
// (not in the saved-messages chat), and in a group, when a message reached the server, the note that
// everyone loses them.
std::string deleteBody(const ChatFacts& chat, const std::vector<ChatMessage>& messages);

// The notice a deletion (`deleted`) or a clearing ends in; none for a clearing that went through.
std::optional<Notice> outcomeNotice(const DeleteOutcome& outcome, bool deleted);

}  // namespace plimo::selection
