#pragma once

// One chat folder of the user's folder list.

#include <cstdint>
#include <string>
#include <vector>

#include "app/kit/json_read.h"

namespace plimo {

struct ChatFolder {
  int64_t id = 0;
  std::string title;
  std::string emoji;
  std::vector<int64_t> chats;  // each id once, at its first place

  // Strict: "id" is a required integer; "title" and "emoji" are text and "chats" a list of
  // integers, each absent or null giving "" or none; another kind throws FormatError.
  static ChatFolder fromJson(const Json& value);

  friend bool operator==(const ChatFolder&, const ChatFolder&) = default;
};

}  // namespace plimo
