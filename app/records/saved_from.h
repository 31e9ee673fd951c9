#pragma once

// Where a message of the saved-messages chat was saved from.

#include <cstdint>
#include <string>

#include "app/kit/json_read.h"
#include "app/records/instant.h"

namespace plimo {

struct SavedFrom {
  int64_t chat = 0;  // the chat it was saved from
  std::string kind;  // that chat's kind: "person", "group", or another kind such as a bot chat
  std::string name;
  std::string avatar;
  int64_t mid = 0;  // the source message's id in that chat
  Instant date{};   // the source message's date, whole seconds
  std::string sender;      // "me" when the user wrote the source message
  std::string senderName;  // the source message's author's display name
  bool deleted = false;    // the origin's account no longer exists

  // A "chat" or "mid" that is not an integer reads as 0. The texts and "date" are strict: a present,
  // non-null value of another kind (or a date out of range) throws FormatError.
  static SavedFrom fromJson(const Json& value);
  // "chat", "kind", "name", "avatar", "mid", "date" (whole seconds), "sender", "sender_name", then
  // "deleted": true only when set.
  Json toJson() const;

  // The deleted-account text for a deleted origin, else the name.
  std::string shownName() const;

  friend bool operator==(const SavedFrom&, const SavedFrom&) = default;
};

}  // namespace plimo
