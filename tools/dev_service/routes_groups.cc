// Groups: search, public names and invites, joining, creating, settings, members and roles.
#include <glib.h>

#include <algorithm>
#include <set>

#include "tools/dev_service/model.h"
#include "tools/dev_service/model_social.h"
#include "tools/dev_service/router.h"
#include "tools/dev_service/routes.h"
#include "tools/dev_service/services.h"

namespace plimo::dev {
namespace {

// Serves groups from two records under one chat id: the model's Chat holds the member list, the
// social state's GroupExtras holds the public name, invite, public flag and roles. Handlers
// resolve the caller first, then the group, through memberGroup or managedGroup where membership
// or a managing role is needed. Joining and leaving change both records through addMember and
// removeMember; tellMembers then pushes the new state, so it must come after the change. Names and
// titles are compared in the caseless form made here, copied out of GLib's buffer before that is
// freed.
std::string folded(const std::string& text) {
  gchar* lower = g_utf8_casefold(text.c_str(), -1);
  std::string out = lower != nullptr ? lower : "";
  g_free(lower);
  return out;
}

std::string queryValue(const Request& request, const char* key) {
  auto found = request.query.find(key);
  return found == request.query.end() ? "" : found->second;
}

// Collects groups by walking the chats of each account, since a group shows up once per account
// there. The set lets the first sighting through, so a group held by three accounts is returned
// once. The pointers lead to the model's own chats, so callers can change them.
std::vector<Chat*> allGroups(Services& services) {
  std::vector<Chat*> groups;
  std::set<int64_t> seen;
  for (const Account* account : services.model.accounts()) {
    for (const Chat* chat : services.model.chatsOf(account->id)) {
      if (chat->kind == ChatKind::group && seen.insert(chat->id).second) groups.push_back(services.model.chat(chat->id));
    }
  }
  return groups;
}

Chat* groupByName(Services& services, const std::string& username) {
  for (Chat* group : allGroups(services)) {
    GroupExtras& extras = socialOf(services).groups[group->id];
    // Just public groups can be found by name. The empty check keeps a lookup without a name from
    // matching a public group that has none.
    if (extras.isPublic && !username.empty() && folded(extras.username) == folded(username)) return group;
  }
  return nullptr;
}

Chat* groupByInvite(Services& services, const std::string& invite) {
  for (Chat* group : allGroups(services)) {
    // An empty code matches nothing; otherwise a lookup without an invite would return a group
    // whose invite is empty.
    if (!invite.empty() && socialOf(services).groups[group->id].invite == invite) return group;
  }
  return nullptr;
}

// An invite given as a whole link counts by its last path segment.
std::string inviteCode(std::string invite) {
  size_t slash = invite.rfind('/');
  // "join/1a2b" gives "1a2b", and a bare "1a2b" stays as it is. A link ending in a slash gives an
  // empty code, which groupByInvite matches to no group.
  return slash == std::string::npos ? invite : invite.substr(slash + 1);
}

Chat& groupOf(Services& services, const Request& request) {
  return groupById(services, request.intParam("group"));
}

// Holds references, not copies, so a handler that unpacks it works on the model's own chat and its
// changes last.
struct CallerGroup {
  const Account& me;
  Chat& group;
};

// The path's group, once the caller is shown to be in it.
CallerGroup memberGroup(Services& services, const Request& request) {
  const Account& me = callerAccount(services, request);
  Chat& group = groupOf(services, request);
  if (!services.model.isMember(group, me.id)) throw HttpError(403, "Bạn không ở trong nhóm này.", "not_member");
  return {me, group};
}

// The path's group, once the caller is shown to manage it.
CallerGroup managedGroup(Services& services, const Request& request) {
  CallerGroup caller = memberGroup(services, request);
  std::string role = roleIn(socialOf(services), caller.group, caller.me.id);
  // Owner and admin pass; "leader" and "member" don't. Settings, invite rotation and the calls
  // that add, change or remove members rely on this check.
  if (role != "owner" && role != "admin") throw HttpError(403, "Chỉ quản trị viên mới làm được việc này.", "not_admin");
  return caller;
}

// The member the path names ("{account}"); the owner is refused with `ownerRefusal`.
int64_t managedMember(Services& services, const Chat& group, const Request& request, const char* ownerRefusal) {
  int64_t id = request.intParam("account");
  // Membership is checked before the role, so an outsider gets 404. The owner is refused because
  // changing or removing that person here would leave the group without an owner.
  if (!services.model.isMember(group, id)) throw HttpError(404, "Người này không ở trong nhóm.", "not_member");
  if (roleIn(socialOf(services), group, id) == "owner") throw HttpError(403, ownerRefusal, "owner_role");
  return id;
}

void tellMembers(Services& services, const Chat& group) {
  for (int64_t member : group.members) {
    // Built separately for each member, because groupJson takes the viewer as an argument.
    pushFrame(services, member, Json{{"type", "group"}, {"group", groupJson(services, group, member)}});
  }
}

// Adds the account to the member list once but sets the role each time, so calling it for a
// present member would overwrite that member's role. The callers check membership first.
void addMember(Services& services, Chat& group, int64_t account, const std::string& role) {
  if (!services.model.isMember(group, account)) group.members.push_back(account);
  socialOf(services).groups[group.id].roles[account] = role;
}

void removeMember(Services& services, Chat& group, int64_t account, const std::string& reason) {
  std::erase(group.members, account);
  socialOf(services).groups[group.id].roles.erase(account);
  // The account is already off the member list, so a later tellMembers won't reach it; this frame
  // is how it learns of the removal. The group is named by the negative id built from kGroupBase
  // and its group id.
  pushFrame(services, account,
            Json{{"type", "group_removed"}, {"bot_id", -(kGroupBase + group.groupId)}, {"reason", reason}});
}

Reply find(Services& services, Request& request) {
  const Account& me = callerAccount(services, request);
  Chat* group = groupByName(services, queryValue(request, "username"));
  // The name is tried first and the invite just when that finds nothing. A parameter left out is
  // an empty string, which neither lookup matches, so a client may send either one.
  if (group == nullptr) group = groupByInvite(services, inviteCode(queryValue(request, "invite")));
  if (group == nullptr) throw HttpError(404, "Không tìm thấy nhóm.", "group_not_found");
  return Reply::ok(Json{{"group", groupPreviewJson(services, *group, me.id)}});
}

Reply join(Services& services, Request& request) {
  const Account& me = callerAccount(services, request);
  Json body = request.jsonObject();
  std::string username = requireText(body, "username");
  std::string invite = inviteCode(requireText(body, "invite"));
  Chat* group = groupByName(services, username);
  if (group == nullptr) group = groupByInvite(services, invite);
  if (group == nullptr) throw HttpError(404, "Liên kết mời không còn dùng được.", "group_not_found");
  // Joining again changes nothing and pushes nothing. The check also protects roles: without it an
  // owner who followed the invite would be set back to "member".
  if (!services.model.isMember(*group, me.id)) {
    addMember(services, *group, me.id, "member");
    tellMembers(services, *group);
  }
  return Reply::ok(Json{{"group", groupJson(services, *group, me.id)}});
}

Reply create(Services& services, Request& request) {
  const Account& me = callerAccount(services, request);
  Json body = request.jsonObject();
  std::string title = requireText(body, "title");
  if (title.empty()) throw HttpError(400, "Tên nhóm không được để trống.", "bad_title");
  auto list = body.find("members");
  if (list == body.end() || !list->is_array()) throw HttpError(400, "Thiếu hoặc sai trường \"members\".", "bad_request");
  // The caller comes first and repeats are dropped: caller 5 with members [7, 5, 7] and leader 9
  // gives [5, 7, 9]. Unknown accounts stop the request before a group exists.
  std::vector<int64_t> members{me.id};
  for (const Json& entry : *list) {
    if (!entry.is_number_integer()) throw HttpError(400, "Thiếu hoặc sai trường \"members\".", "bad_request");
    int64_t id = entry.get<int64_t>();
    if (services.model.account(id) == nullptr) throw HttpError(404, "Không tìm thấy tài khoản.", "account_not_found");
    if (std::find(members.begin(), members.end(), id) == members.end()) members.push_back(id);
  }
  std::optional<int64_t> leader = optionalInt(body, "leader_id");
  if (leader) {
    const Account* bot = services.model.account(*leader);
    // The leader must be a known account and a bot. It joins the members if the list didn't name
    // it.
    if (bot == nullptr || !bot->bot) throw HttpError(400, "Bot dẫn dắt không hợp lệ.", "bad_leader");
    if (std::find(members.begin(), members.end(), *leader) == members.end()) members.push_back(*leader);
  }
  Chat& group = services.model.addGroup(title, members);
  GroupExtras& extras = socialOf(services).groups[group.id];
  extras.invite = randomHex(8);
  // Roles are written for the creator and the leader; the other members get no entry here.
  extras.roles[me.id] = "owner";
  if (leader) extras.roles[*leader] = "leader";
  tellMembers(services, group);
  return Reply::ok(Json{{"group", groupJson(services, group, me.id)}});
}

Reply settings(Services& services, Request& request) {
  auto [me, group] = managedGroup(services, request);
  Json body = request.jsonObject();
  GroupExtras& extras = socialOf(services).groups[group.id];
  if (auto username = optionalText(body, "username")) {
    // An empty name is valid and takes the public name away. Otherwise 5 to 32 ASCII letters,
    // digits or underscores: "nhom_1" passes with 6, "nhom" fails with 4. The GLib test ignores
    // the locale, so accented letters are refused.
    bool shaped = username->empty() || (username->size() >= 5 && username->size() <= 32 &&
                                        std::all_of(username->begin(), username->end(), [](unsigned char c) {
                                          return g_ascii_isalnum(c) || c == '_';
                                        }));
    if (!shaped) throw HttpError(400, "Tên công khai gồm 5 đến 32 chữ, số hoặc gạch dưới.", "bad_username");
    Chat* taken = groupByName(services, *username);
    // Finding the group itself is no conflict, so a public group can resend its name or change
    // just its case, as from "team_one" to "Team_One".
    if (taken != nullptr && taken != &group) throw HttpError(409, "Tên công khai đã có nhóm dùng.", "username_taken");
    extras.username = *username;
  }
  if (auto found = body.find("is_public"); found != body.end()) {
    if (!found->is_boolean()) throw HttpError(400, "Thiếu hoặc sai trường \"is_public\".", "bad_request");
    extras.isPublic = found->get<bool>();
  }
  tellMembers(services, group);
  return Reply::ok(Json{{"group", groupJson(services, group, me.id)}});
}

Reply rotateInvite(Services& services, Request& request) {
  auto [me, group] = managedGroup(services, request);
  // Overwrites the stored code, so links with the former one stop matching in groupByInvite.
  // Members already in the group are unaffected.
  socialOf(services).groups[group.id].invite = randomHex(8);
  return Reply::ok(Json{{"group", groupJson(services, group, me.id)}});
}

Reply postMember(Services& services, Request& request) {
  auto [me, group] = managedGroup(services, request);
  Json body = request.jsonObject();
  int64_t id = requireInt(body, "account_id");
  std::string role = optionalText(body, "role").value_or("member");
  if (services.model.account(id) == nullptr) throw HttpError(404, "Không tìm thấy tài khoản.", "account_not_found");
  if (services.model.isMember(group, id)) throw HttpError(409, "Người này đã ở trong nhóm.", "already_member");
  // A role other than "leader" or "admin" falls back to "member" without an error, so asking for
  // "owner" adds a plain member. setRole, in contrast, refuses roles it doesn't know.
  addMember(services, group, id, role == "leader" || role == "admin" ? role : "member");
  tellMembers(services, group);
  return Reply::ok(Json{{"ok", true}});
}

Reply setRole(Services& services, Request& request) {
  auto [me, group] = managedGroup(services, request);
  std::string role = requireText(request.jsonObject(), "role");
  // "owner" is left out on purpose of the rule that ownership isn't handed over by this call; it
  // passes on when the owner leaves.
  static const std::set<std::string> kRoles{"admin", "leader", "member"};
  if (kRoles.count(role) == 0) throw HttpError(400, "Vai trò không hợp lệ.", "bad_role");
  int64_t id = managedMember(services, group, request, "Không đổi được vai trò chủ nhóm.");
  socialOf(services).groups[group.id].roles[id] = role;
  tellMembers(services, group);
  return Reply::ok(Json{{"ok", true}});
}

Reply deleteMember(Services& services, Request& request) {
  auto [me, group] = managedGroup(services, request);
  int64_t id = managedMember(services, group, request, "Không thể mời chủ nhóm ra.");
  removeMember(services, group, id, "removed");
  // Sent after the removal, so the remaining members get the list without that person, who has
  // been told by removeMember.
  tellMembers(services, group);
  return Reply::ok(Json{{"ok", true}});
}

Reply leave(Services& services, Request& request) {
  auto [me, group] = memberGroup(services, request);
  SocialState& social = socialOf(services);
  // Read before removeMember, which erases the role it depends on.
  bool owner = roleIn(social, group, me.id) == "owner";
  removeMember(services, group, me.id, "left");
  if (owner) {
    // The next person (not a bot) takes the group over.
    for (int64_t member : group.members) {
      const Account* account = services.model.account(member);
      // The first person in member order takes over, whatever role they had: with the owner gone
      // from [5, 8, 9] and 8 a bot, 9 becomes owner. If just bots remain, no owner is set.
      if (account != nullptr && !account->bot) {
        social.groups[group.id].roles[member] = "owner";
        break;
      }
    }
  }
  tellMembers(services, group);
  return Reply::ok(Json{{"ok", true}});
}

Reply remove(Services& services, Request& request) {
  auto [me, group] = memberGroup(services, request);
  if (roleIn(socialOf(services), group, me.id) != "owner") {
    throw HttpError(403, "Chỉ chủ nhóm mới xoá được nhóm.", "not_owner");
  }
  // A copy, because removeMember erases from group.members and would break a loop running over it.
  // No tellMembers follows, as the member list is empty by then.
  std::vector<int64_t> members = group.members;
  for (int64_t member : members) removeMember(services, group, member, "deleted");
  return Reply::ok(Json{{"ok", true}});
}

}  // namespace

void addGroupRoutes(Router& router, Services& services) {
  Services* s = &services;
  router.add("GET", "/api/v1/groups/search", [s](Request& r) {
    const Account& me = callerAccount(*s, r);
    std::string q = folded(queryValue(r, "q"));
    Json list = Json::array();
    for (Chat* group : allGroups(*s)) {
      GroupExtras& extras = socialOf(*s).groups[group->id];
      // An empty query gives an empty list, not all groups. Groups that aren't public are left out
      // even for their own members.
      if (q.empty() || !extras.isPublic) continue;
      if (folded(group->title).find(q) == std::string::npos && folded(extras.username).find(q) == std::string::npos) continue;
      list.push_back(groupPreviewJson(*s, *group, me.id));
    }
    return Reply::ok(Json{{"groups", list}});
  });
  // This and the search route stand before "/api/v1/groups/{group}", which would otherwise take
  // "find" or "search" as the group's id.
  router.add("GET", "/api/v1/groups/find", [s](Request& r) { return find(*s, r); });
  router.add("POST", "/api/v1/groups/join", [s](Request& r) { return join(*s, r); });
  router.add("POST", "/api/v1/groups", [s](Request& r) { return create(*s, r); });
  router.add("GET", "/api/v1/groups/{group}", [s](Request& r) {
    const Account& me = callerAccount(*s, r);
    Chat& group = groupOf(*s, r);
    // Reading needs membership or a public group, so a group found through search can be opened
    // before joining it.
    if (!s->model.isMember(group, me.id) && !socialOf(*s).groups[group.id].isPublic) {
      throw HttpError(403, "Bạn không ở trong nhóm này.", "not_member");
    }
    return Reply::ok(Json{{"group", groupJson(*s, group, me.id)}});
  });
  router.add("PUT", "/api/v1/groups/{group}/settings", [s](Request& r) { return settings(*s, r); });
  router.add("POST", "/api/v1/groups/{group}/invite/rotate", [s](Request& r) { return rotateInvite(*s, r); });
  router.add("POST", "/api/v1/groups/{group}/members", [s](Request& r) { return postMember(*s, r); });
  router.add("POST", "/api/v1/groups/{group}/members/{account}/role", [s](Request& r) { return setRole(*s, r); });
  router.add("DELETE", "/api/v1/groups/{group}/members/{account}", [s](Request& r) { return deleteMember(*s, r); });
  router.add("POST", "/api/v1/groups/{group}/leave", [s](Request& r) { return leave(*s, r); });
  router.add("DELETE", "/api/v1/groups/{group}", [s](Request& r) { return remove(*s, r); });
}

}  // namespace plimo::dev
