/*
 * Decides what tapping a command or mention token does, working only from the known chat profiles.
 * A command is checked against the open chat's own list, or in a group against the lists of its
 * bot members, and yields the text to send or nothing. A mention resolves to no action, a known
 * chat to open, or a server look-up.
 */
#include "app/composer/message_tokens.h"

#include <vector>

#include "app/kit/text.h"

namespace plimo::composer {

namespace {

bool sameName(std::string_view a, std::string_view b) { return kit::foldCase(a) == kit::foldCase(b); }

const BotInfo* profile(const KnownChats* known, int64_t id) {
  if (!known) return nullptr;
  auto found = known->find(id);
  return found == known->end() ? nullptr : &found->second;
}

const BotCommandInfo* listed(const BotInfo& info, std::string_view command) {
  for (const BotCommandInfo& entry : info.commands) {
    if (sameName(entry.command, command)) return &entry;
  }
  return nullptr;
}

std::string addressed(std::string_view command, std::string_view username) {
  return "/" + std::string(command) + "@" + std::string(username);
}

}  // namespace

std::optional<std::string> commandFor(const CommandContext& context, const ChatMessage& message,
                                      std::string_view command, std::optional<std::string_view> target) {
  const BotInfo* chat = profile(context.known, context.chatId);
  if (!chat) return std::nullopt;
  if (!chat->isGroup) {
    if (context.blocked) return std::nullopt;
    const BotCommandInfo* entry = listed(*chat, command);
    if (!entry) return std::nullopt;
    // Without a target the listed spelling is sent; with one, the token's own spelling of both
    // command and name is kept.
    if (!target) return "/" + entry->command;
    if (!sameName(*target, chat->username)) return std::nullopt;
    return addressed(command, *target);
  }

  // Bot members that know the command, in the group's order; members without a known profile
  // cannot be told apart and are left out.
  std::vector<Member> knowing;
  for (const Member& member : chat->botMembers()) {
    const BotInfo* own = profile(context.known, member.id);
    if (own && listed(*own, command)) knowing.push_back(member);
  }
  if (target) {
    for (const Member& member : knowing) {
      // The target must be a bot that lists the command; being a member of the group is not
      // enough.
      if (sameName(member.username, *target)) return addressed(command, *target);
    }
    return std::nullopt;
  }
  if (knowing.empty()) return std::nullopt;
  // One candidate is unambiguous, so "/help" becomes "/help@" plus that bot's username.
  if (knowing.size() == 1) return addressed(command, knowing.front().username);
  // Several bots know it: a message from one of them answers to that one.
  if (message.fromBot && message.from) {
    for (const Member& member : knowing) {
      if (member.id == message.from->id) return addressed(command, member.username);
    }
  }
  // Still ambiguous, so the command goes out without an address.
  return "/" + std::string(command);
}

MentionAction mentionAction(int64_t openChatId, const KnownChats& known, std::string_view name, bool lookingUp) {
  // Tested before the search below, which would otherwise find the open chat and ask to open it
  // again.
  if (auto open = known.find(openChatId); open != known.end() && sameName(open->second.username, name)) {
    return {};
  }
  for (const auto& [id, info] : known) {
    if (sameName(info.username, name)) return {MentionStep::Open, id};
  }
  // Checked only after the known chats, so a running look-up does not stop a known name from
  // opening.
  if (lookingUp) return {};
  return {MentionStep::LookUp};
}

}  // namespace plimo::composer
