#pragma once

// The sender of a group message.

#include <cstdint>
#include <string>

#include "app/kit/json_read.h"

namespace plimo {

struct MessageSender {
  int64_t id = 0;
  std::string username;  // without the at sign
  std::string name;
  bool isBot = false;
  std::string avatar;  // "" for none

  // "id" is a required integer; "username", "name" (absent: the user name), "is_bot" and "avatar"
  // fall back when absent or null. A present value of another kind throws FormatError.
  static MessageSender fromJson(const Json& value);
  // "id", "username", "name", "is_bot", "avatar".
  Json toJson() const;

  friend bool operator==(const MessageSender&, const MessageSender&) = default;
};

}  // namespace plimo
