#pragma once

// What the account, people, group, bot and chat endpoint families keep beside the core world
// (Model): preferences, privacy, devices, blocks, contacts, owned bots, quick sign-in keys, group
// roles and links, read marks, cleared histories and the saved-messages chat. One instance per
// Model, reached with `socialOf(services)`; plus the JSON forms those families answer with.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/dev_service/http_types.h"
#include "tools/dev_service/model.h"

namespace plimo::dev {

struct Services;

struct QuickKeyRecord {
  int64_t account = 0;
  std::string publicKey;  // base64url, as sent
  std::string platform;
  std::string deviceName;
};

struct GroupExtras {
  std::map<int64_t, std::string> roles;  // account → "owner", "admin", "leader", "member"
  bool isPublic = false;
  std::string username;  // the public name
  std::string invite;    // the invite code
  std::string about;
  std::string avatar;
};

// Marks of one account in one chat.
struct ChatMarks {
  int64_t readId = 0;
  int64_t clearedUpTo = 0;
  int64_t clearedAt = 0;  // seconds
};

// The next `forwards` forwards copy later: their answer only counts the copies ("copying"), and each
// copy arrives as a "message" event, or with `fail` as a "copy_failed" frame carrying `code`.
struct LateCopies {
  int forwards = 0;
  bool fail = false;
  std::string code;
};

struct SocialState {
  // Preferences: the settings object, the per-chat preferences and the drafts of each account.
  std::map<int64_t, Json> settings;
  std::map<int64_t, std::map<int64_t, Json>> chatPrefs;
  std::map<int64_t, std::map<int64_t, std::string>> drafts;
  std::map<int64_t, Json> privacy;
  std::map<int64_t, std::vector<Json>> devices;
  std::map<int64_t, std::vector<int64_t>> blocks;
  std::map<int64_t, std::map<int64_t, std::string>> contacts;  // account → contact → alias
  std::vector<Json> reports;
  std::set<int64_t> deletedAccounts;

  // Bots the accounts made: bot → owner, and each bot's access token.
  std::map<int64_t, int64_t> botOwner;
  std::map<int64_t, std::string> botTokens;

  // Quick sign-in: keys by key id, enrolments waiting for their finish (challenge → account, key id),
  // and sign-in challenges (challenge → key id). Challenges are single-use.
  std::map<std::string, QuickKeyRecord> quickKeys;
  std::map<std::string, std::pair<int64_t, std::string>> enrolments;
  std::map<std::string, std::string> loginChallenges;

  std::map<int64_t, GroupExtras> groups;                   // by the model's chat id
  std::map<std::pair<int64_t, int64_t>, ChatMarks> marks;  // (chat id, account)

  // The saved-messages chat of each account: message objects, with their own id sequence.
  std::map<int64_t, std::vector<Json>> saved;
  std::map<int64_t, int64_t> nextSavedId;

  // How the next forwards copy (routes_forward.cc).
  LateCopies lateCopies;
};

SocialState& socialOf(Services& services);

// The caller's account; HttpError 401 when the request carries no usable session or ticket.
const Account& callerAccount(Services& services, const Request& request);

// ---- JSON forms ---------------------------------------------------------------------------------

Json groupMemberJson(const Account& account, std::string_view role = "member");
// The role of an account in a group: "owner", "admin", "leader" or "member".
std::string roleIn(SocialState& social, const Chat& group, int64_t account);
// A person as `viewer` sees it (contact, alias and block marks).
Json personJson(Services& services, int64_t viewer, const Account& person);
// The bot form of a bot account.
Json botJson(const Account& bot);
// The group form of a group chat as `viewer` sees it.
Json groupJson(Services& services, const Chat& group, int64_t viewer);
Json groupPreviewJson(Services& services, const Chat& group, int64_t viewer);
// The whole preferences record of an account: {"settings", "chats", "drafts"}.
Json prefsJson(Services& services, int64_t account);

// ---- Chats as one account sees them ---------------------------------------------------------------

struct ChatRef {
  Chat* chat = nullptr;  // null for the saved-messages chat
  int64_t visibleId = 0;
  bool saved = false;
};

// Resolves the chat of a chat path ("people", "chats" or "groups" with the id of its segment) for
// `viewer`; HttpError 404 when there is no such chat, 403 when the viewer is not a member.
ChatRef resolveChat(Services& services, int64_t viewer, std::string_view kind, const std::string& idText);
// The group chat of a group id; HttpError 404 when unknown.
Chat& groupById(Services& services, int64_t groupId);
// The messages of a chat that `viewer` still sees, oldest first.
std::vector<const Message*> visibleMessages(Services& services, const Chat& chat, int64_t viewer);
ChatMarks& marksOf(Services& services, int64_t chat, int64_t account);
// `account` has seen the chat up to message `upTo` (a bot has taken it in): its mark only moves on.
void seenUpTo(Model& model, int64_t chat, int64_t account, int64_t upTo);
// {"read_id", "bot_read_id", "unread"} of a chat for `viewer`.
Json readStateJson(Services& services, const Chat& chat, int64_t viewer);
// The chat-list row of a chat for `viewer`.
Json chatRowJson(Services& services, const Chat& chat, int64_t viewer);
// The profile member of a chat for `viewer`: {"person": ...}, {"bot": ...} or {"group": ...}.
Json chatProfileJson(Services& services, const Chat& chat, int64_t viewer);

// Sends a frame (not numbered) to every open socket of an account.
void pushFrame(Services& services, int64_t account, const Json& frame);

}  // namespace plimo::dev
