#pragma once

// The answer of forwarding messages or saving them to the saved-messages chat.

#include <cstdint>
#include <vector>

#include "app/records/chat_message.h"

namespace plimo {

struct ForwardReply {
  std::vector<ChatMessage> messages;  // the copies that exist already
  int64_t copying = 0;                // files the server is still copying; their messages come later

  // "messages" absent or null reads as empty, otherwise it must be a list of message objects;
  // "copying" counts when it is an integer. Throws FormatError.
  static ForwardReply fromJson(const Json& value);

  friend bool operator==(const ForwardReply&, const ForwardReply&) = default;
};

}  // namespace plimo
