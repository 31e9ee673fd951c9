#pragma once

// The event of a chat that went away from the user's list: removed from a group, left, the group
// deleted, or a person or bot chat that no longer exists. The step that raises it decides whether a
// notice shows.

#include <cstdint>
#include <optional>
#include <string>

#include "app/localisation/localisation.h"

namespace plimo {

struct ChatGone {
  int64_t chatId = 0;
  bool group = false;
  // "removed", "left", or any other text (also "") for a deleted group.
  std::string reason;
  bool quiet = false;

  // The notice the chat screen shows, or none when quiet.
  std::optional<std::string> notice() const {
    if (quiet) return std::nullopt;
    if (!group) return std::string(tr("Chat này không còn"));
    if (reason == "removed") return std::string(tr("Anh/chị đã bị mời ra khỏi nhóm"));
    if (reason == "left") return std::string(tr("Anh/chị đã rời nhóm"));
    return std::string(tr("Nhóm đã bị xoá"));
  }
  friend bool operator==(const ChatGone&, const ChatGone&) = default;
};

}  // namespace plimo
