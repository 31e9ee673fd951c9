/*
 * Fills one profile record from the bot, group or person JSON shape and writes the matching shape
 * back. Each reader sets the kind flag that toJson later branches on, and a bot sets none. Names
 * go in as storedName and come out through name(), which puts the deleted-account text in front
 * when the attached person is deleted.
 */
#include "app/records/bot_info.h"

#include <algorithm>

#include "app/localisation/localisation.h"
#include "app/records/chat_id.h"

namespace plimo {

namespace {

std::string textOr(const Json& obj, std::string_view key, std::string_view fallback = {}) {
  std::optional<std::string> text = kit::optString(obj, key);
  return text ? std::move(*text) : std::string(fallback);
}

// Lenient where the other readers are strict: a "descriptions" that is not an object gives an
// empty list, and {"en": "Hi", "vi": 5} keeps only the "en" pair.
std::vector<std::pair<std::string, std::string>> descriptionsOf(const Json& value) {
  std::vector<std::pair<std::string, std::string>> out;
  const Json* map = kit::member(value, "descriptions");
  if (map == nullptr || !map->is_object()) return out;
  for (const auto& entry : map->items()) {
    if (entry.value().is_string()) out.emplace_back(entry.key(), entry.value().get<std::string>());
  }
  return out;
}

// Throws for an entry that is not an object, so one bad command rejects the whole bot.
BotCommandInfo commandOf(const Json& value) {
  kit::expectObject(value, "command");
  return BotCommandInfo{textOr(value, "command"), textOr(value, "description")};
}

}  // namespace

BotInfo BotInfo::fromJson(const Json& value) {
  kit::expectObject(value, "bot");
  BotInfo b;
  b.id = kit::reqInt(value, "id");
  b.username = kit::reqString(value, "username");
  // Falls back to the user name, which must already be read.
  b.storedName = textOr(value, "name", b.username);
  b.about = textOr(value, "description");
  b.home = textOr(value, "home");
  b.avatar = textOr(value, "avatar");
  b.descriptions = descriptionsOf(value);
  b.commands = kit::optList<BotCommandInfo>(value, "commands", commandOf);
  return b;
}

BotInfo BotInfo::fromGroup(const Json& value) {
  kit::expectObject(value, "group");
  BotInfo g;
  g.id = kit::reqInt(value, "id");
  g.username = textOr(value, "username");
  g.storedName = textOr(value, "title");
  g.about = textOr(value, "about");
  const Json* members = kit::member(value, "members");
  g.members = membersFromJson(members ? *members : Json());
  g.myRole = textOr(value, "my_role");
  g.avatar = textOr(value, "avatar");
  g.isPublic = kit::optBool(value, "is_public").value_or(false);
  g.link = textOr(value, "link");
  g.inviteLink = textOr(value, "invite_link");
  // Without a "member_count" the listed members are counted, so three members give 3. This has to
  // follow the reading of the members.
  g.memberCount = kit::optInt(value, "member_count").value_or(static_cast<int64_t>(g.members.size()));
  g.isGroup = true;
  return g;
}

BotInfo BotInfo::fromPerson(const Json& value) {
  PersonInfo person = PersonInfo::fromJson(value);
  BotInfo p;
  p.id = person.id;
  p.username = person.username;
  p.about = person.about;
  p.avatar = person.avatar;
  // Everything is copied out of `person` before the move below empties it. Deletion is left to
  // name(), which checks the attached record each time.
  p.storedName = person.ownName();
  p.isPerson = true;
  p.person = std::move(person);
  return p;
}

BotInfo BotInfo::saved(int64_t chatId, std::string_view home) {
  BotInfo s;
  s.id = chatId;
  // Translated once and stored as text, so an existing record keeps the language it was made in.
  s.storedName = std::string(tr("Tin nhắn lưu trữ"));
  s.isSavedChat = true;
  s.home = std::string(home);
  return s;
}

Json BotInfo::toJson() const {
  if (isPerson) {
    // The attached person record is written rather than the fields copied from it, so a change
    // made only to those copies, such as `about`, does not reach the output.
    if (person) return person->toJson();
    // A placeholder made before the person's profile arrived.
    PersonInfo placeholder;
    placeholder.id = id;
    placeholder.username = username;
    placeholder.name = name();
    return placeholder.toJson();
  }
  Json out = Json::object();
  // The saved-messages flag is not tested, so such a profile runs on into the bot form below and
  // its flag is not written.
  if (isGroup) {
    out["id"] = id;
    out["username"] = username;
    out["title"] = name();
    out["about"] = about;
    out["my_role"] = myRole;
    out["avatar"] = avatar;
    out["is_public"] = isPublic;
    out["link"] = link;
    out["invite_link"] = inviteLink;
    out["member_count"] = memberCount;
    Json list = Json::array();
    for (const Member& member : members) list.push_back(member.toJson());
    out["members"] = std::move(list);
    return out;
  }
  out["id"] = id;
  out["username"] = username;
  out["name"] = name();
  out["description"] = about;
  Json map = Json::object();
  for (const auto& [language, text] : descriptions) map[language] = text;
  out["descriptions"] = std::move(map);
  out["home"] = home;
  out["avatar"] = avatar;
  Json list = Json::array();
  for (const BotCommandInfo& command : commands) {
    Json entry = Json::object();
    entry["command"] = command.command;
    entry["description"] = command.description;
    list.push_back(std::move(entry));
  }
  out["commands"] = std::move(list);
  return out;
}

std::string BotInfo::name() const {
  if (person && person->deleted) return std::string(tr("Tài khoản đã xoá"));
  return storedName;
}

std::vector<Member> BotInfo::botMembers() const {
  std::vector<Member> bots;
  std::copy_if(members.begin(), members.end(), std::back_inserter(bots), [](const Member& m) { return m.isBot; });
  return bots;
}

// Codes are compared exactly, so "en-US" does not find "en". The first match decides: if its text
// is empty the result is `about`, with no try at another language.
std::string BotInfo::shownDescription(std::string_view language) const {
  for (const auto& [code, text] : descriptions) {
    if (code == language) return text.empty() ? about : text;
  }
  return about;
}

std::string BotInfo::shownDescription() const { return shownDescription(currentLanguage()); }

// Undoes id = -(kGroupChatBase + group id): for group 5, negating the id gives kGroupChatBase + 5,
// and subtracting the base leaves 5. The arithmetic is unsigned because negating the smallest
// int64_t would overflow, which is undefined for signed numbers, while unsigned values wrap.
int64_t BotInfo::groupId() const {
  // Meant for group chat ids; any other id still gives a defined (if meaningless) number.
  return static_cast<int64_t>(-static_cast<uint64_t>(id) - static_cast<uint64_t>(kGroupChatBase));
}

}  // namespace plimo
