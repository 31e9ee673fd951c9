/*
 * Builds the JSON views of people, bots, groups and chats by joining the model's data with a
 * social state kept in the model's per-type storage. Request handling goes from the caller's
 * account to a resolved chat, and from there to a profile or a row. Read marks and clearing marks
 * are kept per chat and account, and the visible messages, the unread count and the last message
 * of a row all follow from them, so they agree with each other.
 */
#include "tools/dev_service/model_social.h"

#include <algorithm>

#include "tools/dev_service/auth.h"
#include "tools/dev_service/services.h"
#include "tools/dev_service/socket_hub.h"

namespace plimo::dev {

SocialState& socialOf(Services& services) { return services.model.extra<SocialState>(); }

const Account& callerAccount(Services& services, const Request& request) {
  Caller caller = services.auth.require(request);
  const Account* account = services.model.account(caller.accountId);
  // A deleted account can still be present in the model, so finding it is not enough. Both cases
  // give the same answer as a missing sign-in.
  if (account == nullptr || socialOf(services).deletedAccounts.count(account->id) != 0) throw Auth::unauthorized();
  return *account;
}

Json groupMemberJson(const Account& account, std::string_view role) {
  return Json{{"id", account.id},         {"username", account.username}, {"name", account.name},
              {"is_bot", account.bot},    {"role", std::string(role)},     {"avatar", account.avatar}};
}

Json personJson(Services& services, int64_t viewer, const Account& person) {
  SocialState& social = socialOf(services);
  Json json{{"id", person.id},     {"username", person.username}, {"name", person.name},
            {"avatar", person.avatar}, {"about", person.about},       {"kind", "person"}};
  auto contacts = social.contacts.find(viewer);
  // Tested before at() below, which throws for a person who is not in the viewer's contacts.
  bool contact = contacts != social.contacts.end() && contacts->second.count(person.id) != 0;
  json["alias"] = contact ? contacts->second.at(person.id) : "";
  json["contact"] = contact;
  const auto& blocked = social.blocks[viewer];
  json["blocked"] = std::find(blocked.begin(), blocked.end(), person.id) != blocked.end();
  if (social.deletedAccounts.count(person.id) != 0) json["deleted"] = true;
  json["can_call"] = true;
  return json;
}

Json botJson(const Account& bot) {
  return Json{{"id", bot.id},          {"username", bot.username}, {"name", bot.name},
              {"description", bot.about}, {"avatar", bot.avatar},     {"commands", bot.commands}};
}

// A recorded role comes first. An account outside the group also gets "member", so callers test
// membership before they show the result as the viewer's role.
std::string roleIn(SocialState& social, const Chat& group, int64_t account) {
  auto extras = social.groups.find(group.id);
  if (extras != social.groups.end()) {
    auto role = extras->second.roles.find(account);
    if (role != extras->second.roles.end()) return role->second;
  }
  // A group made without a recorded owner (the demo seed) is owned by its first member.
  return !group.members.empty() && group.members.front() == account ? "owner" : "member";
}

Json groupJson(Services& services, const Chat& group, int64_t viewer) {
  SocialState& social = socialOf(services);
  // operator[] makes an empty record for a group that has none. roleIn still falls back to the
  // first member then, because it looks for the role and not just for the record.
  GroupExtras& extras = social.groups[group.id];
  Json members = Json::array();
  for (int64_t id : group.members) {
    // An id without an account is left out of the list, but "member_count" below still counts it.
    if (const Account* account = services.model.account(id)) members.push_back(groupMemberJson(*account, roleIn(social, group, id)));
  }
  bool member = services.model.isMember(group, viewer);
  Json json{{"id", -(kGroupBase + group.groupId)},
            {"username", extras.username},
            {"title", group.title},
            {"about", extras.about},
            {"my_role", member ? roleIn(social, group, viewer) : ""},
            {"avatar", extras.avatar},
            {"is_public", extras.isPublic}};
  json["link"] = extras.isPublic && !extras.username.empty() ? services.origin + "/g/" + extras.username : "";
  // Only members get the invite link, while the public link above depends on the group alone. Both
  // are "" when they do not apply, so the keys are present either way.
  json["invite_link"] = member && !extras.invite.empty() ? services.origin + "/join/" + extras.invite : "";
  json["member_count"] = static_cast<int64_t>(group.members.size());
  json["members"] = members;
  return json;
}

Json groupPreviewJson(Services& services, const Chat& group, int64_t viewer) {
  SocialState& social = socialOf(services);
  GroupExtras& extras = social.groups[group.id];
  Json bots = Json::array();
  for (int64_t id : group.members) {
    const Account* account = services.model.account(id);
    // Of the members, only the bots are named here; people appear just as part of the count.
    if (account != nullptr && account->bot) bots.push_back(account->username);
  }
  bool member = services.model.isMember(group, viewer);
  return Json{{"id", -(kGroupBase + group.groupId)},
              {"title", group.title},
              {"username", extras.username},
              {"about", extras.about},
              {"member_count", static_cast<int64_t>(group.members.size())},
              {"bots", bots},
              {"my_role", member ? roleIn(social, group, viewer) : ""},
              {"avatar", extras.avatar}};
}

Json prefsJson(Services& services, int64_t account) {
  SocialState& social = socialOf(services);
  Json settings = social.settings.count(account) != 0 ? social.settings[account] : Json::object();
  Json chats = Json::object();
  // JSON object keys are text, so the numeric chat ids are converted.
  for (const auto& [chat, pref] : social.chatPrefs[account]) chats[std::to_string(chat)] = pref;
  Json drafts = Json::object();
  for (const auto& [chat, text] : social.drafts[account]) drafts[std::to_string(chat)] = Json{{"text", text}};
  return Json{{"settings", settings}, {"chats", chats}, {"drafts", drafts}};
}

Chat& groupById(Services& services, int64_t groupId) {
  // Every group has at least one member, so walking the members' chats finds it.
  for (const Account* account : services.model.accounts()) {
    for (const Chat* chat : services.model.chatsOf(account->id)) {
      // The walk yields const pointers, so the chat is looked up again by its internal id to get
      // one that may be changed.
      if (chat->kind == ChatKind::group && chat->groupId == groupId) return *services.model.chat(chat->id);
    }
  }
  throw HttpError(404, "Không tìm thấy nhóm.", "group_not_found");
}

ChatRef resolveChat(Services& services, int64_t viewer, std::string_view kind, const std::string& idText) {
  std::optional<int64_t> id = parseInt64(idText);
  if (!id) throw HttpError(400, "Yêu cầu không hợp lệ.", "bad_request");
  Model& model = services.model;
  // Here the id is the plain group number, and the result carries the negative form: 5 gives
  // -1000000000005.
  if (kind == "groups") {
    Chat& group = groupById(services, *id);
    if (!model.isMember(group, viewer)) throw HttpError(403, "Bạn không ở trong nhóm này.", "not_member");
    return ChatRef{&group, -(kGroupBase + group.groupId), false};
  }
  // The viewer's own id under "chats" gives no Chat at all: the pointer is null and the flag true,
  // so callers must test it before using the chat. Under other kinds the own id ends in the 404
  // below.
  if (kind == "chats" && *id == viewer) return ChatRef{nullptr, viewer, true};
  const Account* peer = model.account(*id);
  if (peer == nullptr || *id == viewer) throw HttpError(404, "Không tìm thấy cuộc trò chuyện.", "chat_not_found");
  if (kind == "people" && peer->bot) throw HttpError(404, "Không tìm thấy người này.", "chat_not_found");
  // Makes the chat on first use, so resolving a peer is enough to create it.
  Chat& chat = peer->bot ? model.botChat(viewer, peer->id) : model.personChat(viewer, peer->id);
  return ChatRef{&chat, peer->id, false};
}

std::vector<const Message*> visibleMessages(Services& services, const Chat& chat, int64_t viewer) {
  const ChatMarks& marks = marksOf(services, chat.id, viewer);
  std::vector<const Message*> list;
  for (const Message* message : services.model.messages(chat.id)) {
    // Message ids only grow, so one number covers all that was cleared: with a mark of 20, message
    // 20 is left out and 21 stays.
    if (message->deleted || message->id <= marks.clearedUpTo) continue;
    if (std::find(message->hiddenFor.begin(), message->hiddenFor.end(), viewer) != message->hiddenFor.end()) continue;
    list.push_back(message);
  }
  return list;
}

ChatMarks& marksOf(Services& services, int64_t chat, int64_t account) {
  // Makes an empty record on first use, which is why the other functions can read marks without
  // checking that they exist.
  return socialOf(services).marks[{chat, account}];
}

void seenUpTo(Model& model, int64_t chat, int64_t account, int64_t upTo) {
  int64_t& mark = model.extra<SocialState>().marks[{chat, account}].readId;
  // The mark only moves forward: at 12, a late report of 9 leaves it at 12.
  mark = std::max(mark, upTo);
}

Json readStateJson(Services& services, const Chat& chat, int64_t viewer) {
  int64_t readId = marksOf(services, chat.id, viewer).readId;
  // What every other member has seen: the lowest of their marks (one who saw nothing holds it at 0).
  std::optional<int64_t> othersRead;
  for (int64_t member : chat.members) {
    if (member == viewer) continue;
    int64_t theirs = marksOf(services, chat.id, member).readId;
    othersRead = othersRead ? std::min(*othersRead, theirs) : theirs;
  }
  int64_t unread = 0;
  for (const Message* message : visibleMessages(services, chat, viewer)) {
    // Own messages never count, and deleted, hidden or cleared ones were already left out by
    // visibleMessages.
    if (message->sender != viewer && message->id > readId) ++unread;
  }
  return Json{{"read_id", readId}, {"bot_read_id", othersRead.value_or(0)}, {"unread", unread}};
}

Json chatProfileJson(Services& services, const Chat& chat, int64_t viewer) {
  // Groups are answered first because their visible id is negative and names no account, so the
  // peer lookup below is only for the other kinds.
  if (chat.kind == ChatKind::group) return Json{{"group", groupJson(services, chat, viewer)}};
  int64_t peerId = services.model.visibleChatId(chat, viewer);
  const Account* peer = services.model.account(peerId);
  if (peer == nullptr) throw HttpError(404, "Không tìm thấy cuộc trò chuyện.", "chat_not_found");
  if (chat.kind == ChatKind::bot) return Json{{"bot", botJson(*peer)}};
  return Json{{"person", personJson(services, viewer, *peer)}};
}

Json chatRowJson(Services& services, const Chat& chat, int64_t viewer) {
  Json row = chatProfileJson(services, chat, viewer);
  std::vector<const Message*> messages = visibleMessages(services, chat, viewer);
  // null when the viewer has nothing left to see, for instance after clearing the chat.
  row["last_message"] = messages.empty() ? Json(nullptr) : services.model.messageJson(*messages.back(), viewer);
  // Named: items() of a temporary would outlive the object it walks.
  Json read = readStateJson(services, chat, viewer);
  for (const auto& [key, value] : read.items()) row[key] = value;
  const ChatMarks& marks = marksOf(services, chat.id, viewer);
  if (marks.clearedAt != 0) row["cleared_at"] = marks.clearedAt;
  return row;
}

void pushFrame(Services& services, int64_t account, const Json& frame) {
  // Goes straight to the account's sockets. Unlike Model::recordEvent, this adds no position and
  // keeps nothing for catch-up.
  services.sockets.sendText(account, dumpJson(frame));
}

}  // namespace plimo::dev
