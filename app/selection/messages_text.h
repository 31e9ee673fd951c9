#pragma once

// The plain text that copying messages puts on the clipboard: one message as its bare text; several
// oldest first, each under a line with its author and local date and time, separated by an empty line.

#include <functional>
#include <string>
#include <vector>

#include "app/records/chat_message.h"

namespace plimo::selection {

// The author shown for a message ("" when unknown).
using NameOf = std::function<std::string(const ChatMessage&)>;

// What a message stands for as text: its text, or a label for a voice message, picture, video or file.
// `single`: the message is copied alone (a voice message then gives just its words when it has any).
std::string messageText(const ChatMessage& message, bool single);

std::string copyMessagesText(std::vector<ChatMessage> messages, const NameOf& nameOf);

// The header's date: "dd/mm/yyyy hh:mm" in local time.
std::string localStamp(Instant date);

}  // namespace plimo::selection
