#pragma once

// What a command or mention token in a message does on the chat screen: which command text a tap
// on "/cmd" or "/cmd@bot" sends (none when the token is not runnable here, so it stays plain text),
// and where a tap on "@name" leads. Names compare ignoring case throughout.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/records/bot_info.h"
#include "app/records/chat_message.h"

namespace plimo::composer {

// The chat map (AppState::bots().all()): a profile per known chat id; a bot member's profile is
// found under its member id.
using KnownChats = std::map<int64_t, BotInfo>;

struct CommandContext {
  int64_t chatId = 0;
  bool blocked = false;  // PeopleState::isBlocked of a bot or person chat
  const KnownChats* known = nullptr;
};

// The text a tap on the token sends, for a token in `message`; none when it is not runnable.
std::optional<std::string> commandFor(const CommandContext& context, const ChatMessage& message,
                                      std::string_view command, std::optional<std::string_view> target);

enum class MentionStep {
  Nothing,  // the mention names the open chat itself, or a look-up already runs
  Open,     // a known chat: open it
  LookUp,   // ask the server (a bot, then a public group)
};

struct MentionAction {
  MentionStep step = MentionStep::Nothing;
  int64_t chatId = 0;  // with Open
};

MentionAction mentionAction(int64_t openChatId, const KnownChats& known, std::string_view name, bool lookingUp);

}  // namespace plimo::composer
