#pragma once

// The account's server-synced preferences: the settings, the per-chat preferences and the chat
// drafts. One immutable value; every answer of the server replaces it whole.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "app/kit/json_read.h"
#include "app/records/user_settings.h"

namespace plimo {

struct ChatPref {
  std::optional<double> pinnedAt;  // seconds since the epoch; none when not pinned
  std::string mute;                // "", "always" or "night"

  friend bool operator==(const ChatPref&, const ChatPref&) = default;
};

struct Prefs {
  UserSettings settings;
  std::map<int64_t, ChatPref> chats;
  std::map<int64_t, std::string> drafts;

  // Reads the answer of GET and PUT of preferences and the "prefs" frame: "settings", "chats" and
  // "drafts", each an object (absent or null: empty). A chat key that is not a decimal integer, or
  // a member of the wrong kind, throws FormatError.
  static Prefs fromJson(const Json& value);

  // The chat's preference, or the default (not pinned, not muted).
  ChatPref chatPref(int64_t chatId) const;

  friend bool operator==(const Prefs&, const Prefs&) = default;
};

}  // namespace plimo
