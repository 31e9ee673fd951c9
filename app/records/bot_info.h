#pragma once

// The profile of a chat: one record for bots, groups, persons and the saved-messages chat, told apart
// by its kind flags (none of them set: a bot).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/kit/json_read.h"
#include "app/records/member.h"
#include "app/records/person_info.h"

namespace plimo {

struct BotCommandInfo {
  std::string command;
  std::string description;

  friend bool operator==(const BotCommandInfo&, const BotCommandInfo&) = default;
};

struct BotInfo {
  std::string home;  // server origin of the chat; "" for the user's home server
  std::string avatar;
  int64_t id = 0;  // the chat id
  std::string username;
  std::string storedName;  // shown through name()
  std::string about;
  std::vector<std::pair<std::string, std::string>> descriptions;  // language code to text, in order
  std::vector<BotCommandInfo> commands;
  bool isGroup = false;
  bool isSavedChat = false;
  bool isPerson = false;
  std::optional<PersonInfo> person;  // the person behind a person profile
  std::vector<Member> members;
  std::string myRole;  // "owner", "admin", "leader", "member"; "" when not a member
  bool isPublic = false;
  std::string link;
  std::string inviteLink;
  int64_t memberCount = 0;

  // The bot form. Strict: "id" and "username" are required; a present key of another kind (a
  // command that is not an object included) throws FormatError. Text-valued "descriptions" entries
  // are kept, others dropped.
  static BotInfo fromJson(const Json& value);
  // The group form. Strict: "id" is required; a present key of another kind throws FormatError.
  static BotInfo fromGroup(const Json& value);
  // A person profile from a person object. Never fails.
  static BotInfo fromPerson(const Json& value);
  // The saved-messages profile of the account whose id is `chatId`.
  static BotInfo saved(int64_t chatId, std::string_view home = "");

  // The person form for persons, the group form for groups, the bot form for everything else (the
  // saved-messages chat comes back as a bot).
  Json toJson() const;

  // The deleted-account text when the person's account is deleted, else storedName.
  std::string name() const;
  // The members that are bots, in member order.
  std::vector<Member> botMembers() const;
  // The user owns or administers the group.
  bool managesGroup() const { return myRole == "owner" || myRole == "admin"; }
  // The description in `language` when there is a non-empty one, else `about`.
  std::string shownDescription(std::string_view language) const;
  // The same in the current interface language.
  std::string shownDescription() const;
  // The group id of a group chat id.
  int64_t groupId() const;

  friend bool operator==(const BotInfo&, const BotInfo&) = default;
};

}  // namespace plimo
