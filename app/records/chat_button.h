#pragma once

// The inline buttons under a bot message.

#include <optional>
#include <string>
#include <vector>

#include "app/kit/json_read.h"

namespace plimo {

struct ChatButton {
  std::string text;
  std::optional<std::string> callbackData;  // sent back when the button is pressed
  std::optional<std::string> url;           // a web link the button opens

  // "text", "callback_data", "url", none written as null.
  Json toJson() const;

  friend bool operator==(const ChatButton&, const ChatButton&) = default;
};

using ButtonRows = std::vector<std::vector<ChatButton>>;

// Rows of buttons, read tolerantly: only a list counts; each element that is a list is a row and
// each object inside a row a button ("text" else "", "callback_data" and "url" text else none);
// anything else is skipped, and rows left without a button are dropped.
ButtonRows buttonRowsFromJson(const Json& value);

// The rows as a list of lists of button objects.
Json buttonRowsToJson(const ButtonRows& rows);

}  // namespace plimo
