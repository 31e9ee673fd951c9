#pragma once

// What the live message events hand to the desktop: the notification of a new message, and the
// report of a copy the server could not make.

#include <cstdint>
#include <optional>
#include <string>

#include "app/records/home_tab.h"

namespace plimo {

// One desktop notification of a new message. Every text is plain text: the desktop integration
// must never read it as markup.
struct MessageNotice {
  int64_t chatId = 0;
  int64_t messageId = 0;
  // The chat's shown name, "PLIMO Chat" for a chat without a profile.
  std::string title;
  std::string body;
  // "chat:" and the chat id: a later notice of the chat replaces the shown one.
  std::string key;
  bool silent = false;
  // The sender's avatar, else the chat's; "" for none.
  std::string avatarKey;
  // The sender's id in a group with previews on, else the chat id.
  int64_t avatarId = 0;
  // The section a click opens the chat in; none for a chat without a profile.
  std::optional<HomeTab> tab;
  friend bool operator==(const MessageNotice&, const MessageNotice&) = default;
};

// A "copy_failed" frame: the copy of `sourceId` into `chatId` did not happen.
struct CopyFailed {
  int64_t chatId = 0;
  int64_t sourceId = 0;
  std::optional<int64_t> sourceChat;
  std::string code;
};

}  // namespace plimo
