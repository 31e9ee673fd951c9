/*
 * Holds accounts, sessions, chats, messages and sync streams in maps, and hands out references and
 * pointers into them. A new message is stored, rendered once per member from that member's point
 * of view, recorded in each member's event stream, and only then shown to the message observers.
 * Recording an event stamps its position and tells the event observers, so these hear of a message
 * before the message observers do. Chats have an internal id; what clients see is worked out for
 * each viewer.
 */
#include "tools/dev_service/model.h"

#include <glib.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "app/kit/random.h"
#include "app/kit/sha256.h"

namespace plimo::dev {

std::string randomHex(size_t bytes) { return kit::randomHex(bytes * 2); }

// The system clock gives microseconds, hence the division to whole seconds.
Model::Model(std::string epoch)
    : _epoch(std::move(epoch)), _nowSeconds([] { return static_cast<int64_t>(g_get_real_time() / 1000000); }) {}

std::string Model::_hashPassword(std::string_view salt, std::string_view password) {
  return kit::sha256Hex(std::string(salt) + ":" + std::string(password));
}

Account& Model::addAccount(const AccountSpec& spec) {
  if (spec.username.empty()) throw HttpError(400, "Tên đăng nhập không được để trống.", "bad_username");
  // Both uniqueness checks come before the map's operator[], which would otherwise create or reuse
  // an account ahead of the throw.
  if (accountByUsername(spec.username) != nullptr) {
    throw HttpError(409, "Tên đăng nhập đã có người dùng.", "username_taken");
  }
  int64_t id = spec.id != 0 ? spec.id : _nextAccountId;
  if (_accounts.count(id) != 0) throw HttpError(409, "Mã tài khoản đã có.", "id_taken");
  // Keeps the counter above every id in use: an explicit 2000 makes the next automatic id 2001,
  // while an explicit 5 leaves the counter where it was.
  _nextAccountId = std::max(_nextAccountId, id + 1);
  Account& account = _accounts[id];
  account.id = id;
  account.username = spec.username;
  account.name = spec.name.empty() ? spec.username : spec.name;
  account.bot = spec.bot;
  account.behaviour = spec.behaviour;
  account.about = spec.about;
  account.commands = spec.commands.is_array() ? spec.commands : Json::array();
  account.features = spec.features.is_object() ? spec.features : Json::object();
  account.passwordSalt = randomHex(8);
  account.passwordHash = _hashPassword(account.passwordSalt, spec.password);
  return account;
}

// The const overload does the lookup; as_const selects it, as a plain call would recurse into this
// one. Dropping const again is sound because this object is not const here.
Account* Model::account(int64_t id) { return const_cast<Account*>(std::as_const(*this).account(id)); }

const Account* Model::account(int64_t id) const {
  auto found = _accounts.find(id);
  return found == _accounts.end() ? nullptr : &found->second;
}

Account* Model::accountByUsername(std::string_view username) {
  // A linear scan with an exact, case-sensitive comparison.
  for (auto& [id, account] : _accounts) {
    if (account.username == username) return &account;
  }
  return nullptr;
}

bool Model::checkPassword(const Account& account, std::string_view password) const {
  // A visitor or a bot has no password of this origin.
  if (account.passwordHash.empty()) return false;
  return _hashPassword(account.passwordSalt, password) == account.passwordHash;
}

void Model::setPassword(Account& account, std::string_view password) {
  // A new salt goes with each new password, and the hash must be made after it, since
  // checkPassword hashes with the stored salt. Open sessions are left alone; closeSessionsOf ends
  // them.
  account.passwordSalt = randomHex(8);
  account.passwordHash = _hashPassword(account.passwordSalt, password);
}

Account& Model::ensureVisitor(int64_t id, const std::string& username, const std::string& name) {
  auto found = _accounts.find(id);
  // A known id is returned unchanged, even when the username or name passed in differs. A new
  // visitor gets no password hash, which is what makes checkPassword refuse it.
  if (found != _accounts.end()) return found->second;
  Account& account = _accounts[id];
  account.id = id;
  account.username = username;
  account.name = name.empty() ? username : name;
  _nextAccountId = std::max(_nextAccountId, id + 1);
  return account;
}

std::vector<const Account*> Model::accounts() const {
  std::vector<const Account*> list;
  for (const auto& [id, account] : _accounts) list.push_back(&account);
  return list;
}

Json Model::accountJson(const Account& account) const {
  Json features = Json::object();
  // The listed features start as false so that they are present in the answer; the account's own
  // values then replace them or add more. The limits work the same way, so an entry named
  // "file_bytes" would replace the number set first.
  for (const char* key : {"stt", "tts", "voice_chat", "people_chat", "calls", "group_files", "group_calls", "push_fcm"}) {
    features[key] = false;
  }
  for (const auto& [key, value] : account.features.items()) features[key] = value;
  Json limits{{"file_bytes", account.fileBytes}};
  for (const auto& [key, value] : account.limits.items()) limits[key] = value;
  return Json{{"id", account.id},
              {"username", account.username},
              {"name", account.name},
              {"avatar", account.avatar},
              {"about", account.about},
              {"is_bot", account.bot},
              {"features", features},
              {"limits", limits}};
}

std::string Model::openSession(int64_t account, std::string token) {
  if (token.empty()) token = randomHex(24);
  // A token that is already open is moved to this account, not refused.
  _sessions[token] = account;
  return token;
}

std::optional<int64_t> Model::sessionAccount(std::string_view token) const {
  auto found = _sessions.find(token);
  if (found == _sessions.end()) return std::nullopt;
  return found->second;
}

bool Model::closeSession(std::string_view token) {
  auto found = _sessions.find(token);
  if (found == _sessions.end()) return false;
  _sessions.erase(found);
  return true;
}

int Model::closeSessionsOf(int64_t account) {
  int closed = 0;
  for (auto it = _sessions.begin(); it != _sessions.end();) {
    if (it->second == account) {
      // erase() returns the next element, so the iterator is advanced by hand only in the other
      // branch.
      it = _sessions.erase(it);
      ++closed;
    } else {
      ++it;
    }
  }
  return closed;
}

Chat& Model::personChat(int64_t a, int64_t b) {
  // The smaller id goes first, so (7, 3) and (3, 7) both give the key (3, 7) and find the same
  // chat.
  auto key = std::minmax(a, b);
  auto found = _pairChats.find(key);
  if (found != _pairChats.end()) return _chats.at(found->second);
  // Only the second id decides the kind, and only when the chat is made; an id with no account
  // counts as a person. botChat sets the kind itself, so it holds for an existing chat as well.
  const Account* other = account(b);
  bool bot = other != nullptr && other->bot;
  Chat& chat = _chats[_nextChatId];
  chat.id = _nextChatId++;
  chat.kind = bot ? ChatKind::bot : ChatKind::person;
  chat.members = {a, b};
  _pairChats[key] = chat.id;
  return chat;
}

Chat& Model::botChat(int64_t user, int64_t bot) {
  Chat& chat = personChat(user, bot);
  chat.kind = ChatKind::bot;
  return chat;
}

// Chat ids and group ids come from separate counters, so they can differ for one group. The order
// of `members` is kept, and visible roles can depend on it: the first member is the owner when no
// role is recorded.
Chat& Model::addGroup(std::string title, std::vector<int64_t> members) {
  Chat& chat = _chats[_nextChatId];
  chat.id = _nextChatId++;
  chat.kind = ChatKind::group;
  chat.title = std::move(title);
  chat.members = std::move(members);
  chat.groupId = _nextGroupId++;
  return chat;
}

Chat* Model::chat(int64_t id) { return const_cast<Chat*>(std::as_const(*this).chat(id)); }

const Chat* Model::chat(int64_t id) const {
  auto found = _chats.find(id);
  return found == _chats.end() ? nullptr : &found->second;
}

int64_t Model::visibleChatId(const Chat& chat, int64_t viewer) const {
  // Group 5 is seen as -1000000000005 by each viewer. In the other kinds the answer depends on who
  // looks: in a chat of 3 and 7, viewer 3 sees 7 and viewer 7 sees 3.
  if (chat.kind == ChatKind::group) return -(kGroupBase + chat.groupId);
  for (int64_t member : chat.members) {
    if (member != viewer) return member;
  }
  return viewer;
}

const Chat* Model::chatSeenAs(int64_t viewer, int64_t visibleId) const {
  for (const auto& [id, chat] : _chats) {
    // The membership test is needed because visible ids are relative: id 7 means a different chat
    // for each account that talks to 7.
    if (isMember(chat, viewer) && visibleChatId(chat, viewer) == visibleId) return &chat;
  }
  return nullptr;
}

std::vector<const Chat*> Model::chatsOf(int64_t account) const {
  std::vector<const Chat*> list;
  for (const auto& [id, chat] : _chats) {
    if (isMember(chat, account)) list.push_back(&chat);
  }
  return list;
}

bool Model::isMember(const Chat& chat, int64_t account) const {
  return std::find(chat.members.begin(), chat.members.end(), account) != chat.members.end();
}

const Message& Model::addMessage(int64_t chatId, int64_t sender, std::string text, MessageOptions options) {
  const Chat* target = chat(chatId);
  if (target == nullptr) throw HttpError(404, "Không tìm thấy cuộc trò chuyện.", "chat_not_found");
  if (!isMember(*target, sender)) throw HttpError(403, "Bạn không ở trong cuộc trò chuyện này.", "not_member");
  auto& list = _messages[chatId];
  // A deque keeps references to its elements valid when it grows at the end, so `message` survives
  // an observer that adds another message to this chat. A vector would not allow this.
  Message& message = list.emplace_back();
  message.id = _nextMessageId++;
  message.chat = chatId;
  message.sender = sender;
  message.text = std::move(text);
  message.date = _nowSeconds();
  message.clientId = std::move(options.clientId);
  message.replyTo = options.replyTo;
  if (options.extra.is_object()) message.extra = std::move(options.extra);
  // Copy the member list: an observer may add chats, and the frames must not see a half-made state.
  std::vector<int64_t> members = target->members;
  for (int64_t member : members) {
    // Built anew for each member, since the chat id, the sender's side and the client id depend on
    // the viewer.
    Json frame{{"type", "message"}, {"message", messageJson(message, member)}};
    if (_messageFrameExtras && member != sender) _messageFrameExtras(frame, member, message);
    recordEvent(member, std::move(frame));
  }
  // Runs after the frames are recorded, so a message added by an observer, such as a bot's answer,
  // gets later positions than the one it reacts to.
  for (const auto& observer : _messageObservers) observer(message);
  return message;
}

std::vector<const Message*> Model::messages(int64_t chatId) const {
  std::vector<const Message*> list;
  auto found = _messages.find(chatId);
  if (found == _messages.end()) return list;
  for (const Message& message : found->second) list.push_back(&message);
  return list;
}

Message* Model::findMessage(int64_t id) {
  for (auto& [chat, list] : _messages) {
    for (Message& message : list) {
      if (message.id == id) return &message;
    }
  }
  return nullptr;
}

// The service carries what the answered message was, as the viewer sees it: its side, author, text
// and file; a deleted or hidden one by its id and mark; one it no longer has by id alone.
Json Model::replyJson(const Message& message, int64_t viewer) const {
  const Message* replied = nullptr;
  // Only the message's own chat is searched, so a reply id from another chat ends as the bare
  // "reply_to".
  if (auto list = _messages.find(message.chat); list != _messages.end()) {
    for (const Message& m : list->second) {
      if (m.id == message.replyTo) replied = &m;
    }
  }
  if (replied == nullptr) return Json{{"reply_to", message.replyTo}};
  // Checked before the hidden mark, so a message that is both is reported as deleted. Both answers
  // return before the text, author and file are added.
  if (replied->deleted) return Json{{"reply", {{"id", replied->id}, {"deleted", true}}}};
  if (std::find(replied->hiddenFor.begin(), replied->hiddenFor.end(), viewer) != replied->hiddenFor.end()) {
    return Json{{"reply", {{"id", replied->id}, {"hidden", true}}}};
  }
  Json reply{{"id", replied->id}, {"sender", replied->sender == viewer ? "user" : "bot"}};
  if (const Account* author = account(replied->sender)) reply["name"] = author->name;
  reply["text"] = replied->text;
  const Json file = replied->extra.contains("file") ? replied->extra["file"] : Json();
  if (file.is_object() && file.contains("id")) {
    reply["file"] = {{"id", file["id"]}, {"kind", file.value("kind", "document")}, {"name", file.value("name", "")}};
  }
  return Json{{"reply", reply}};
}

Json Model::messageJson(const Message& message, int64_t viewer) const {
  const Chat* owner = chat(message.chat);
  // A message whose chat is unknown gets 0. "bot_id" carries the visible id for all kinds,
  // "chat_id" only for groups and persons.
  int64_t chatId = owner != nullptr ? visibleChatId(*owner, viewer) : 0;
  bool group = owner != nullptr && owner->kind == ChatKind::group;
  bool person = owner != nullptr && owner->kind == ChatKind::person;
  Json json{{"id", message.id}, {"bot_id", chatId}};
  if (group || person) json["chat_id"] = chatId;
  if (person) json["kind"] = "person";
  json["sender"] = message.sender == viewer ? "user" : "bot";
  // Only the sender gets the client id back, to match the message with its own send.
  if (!message.clientId.empty() && message.sender == viewer) json["client_id"] = message.clientId;
  json["text"] = message.text;
  json["date"] = message.date;
  if (message.replyTo != 0) json.update(replyJson(message, viewer));
  if (message.edited) {
    json["edited"] = true;
    json["edit_date"] = message.editDate;
  }
  if (group) {
    if (const Account* from = account(message.sender)) {
      json["from"] = Json{{"id", from->id},
                          {"username", from->username},
                          {"name", from->name},
                          {"is_bot", from->bot},
                          {"avatar", from->avatar}};
    }
  }
  // Written after the core members, so an extra of the same name replaces the core value.
  for (const auto& [key, value] : message.extra.items()) json[key] = value;
  // A call record reads from the viewer's own end: the caller's direction and outcome are not the
  // callee's.
  if (auto call = json.find("call"); call != json.end() && call->is_object() && call->contains("caller")) {
    // With caller 7, viewer 7 gets "out" and, if present, the caller's outcome; viewer 9 gets "in"
    // and keeps the stored outcome. The two helper members are then erased from this copy only, as
    // the stored message needs them for the next viewer.
    const bool mine = (*call)["caller"] == viewer;
    (*call)["direction"] = mine ? "out" : "in";
    if (mine && call->contains("caller_outcome")) (*call)["outcome"] = (*call)["caller_outcome"];
    call->erase("caller");
    call->erase("caller_outcome");
  }
  return json;
}

Json Model::recordEvent(int64_t account, Json frame, int ptsCount) {
  SyncState& state = _sync[account];
  if (state.epoch.empty()) state.epoch = _epoch;
  // The frame carries the position after the step: at 10, a count of 1 gives "pts" 11. Stamping
  // comes before storing, so the kept event and the one given to the observers are the same.
  state.pts += ptsCount;
  frame["pts"] = state.pts;
  frame["pts_count"] = ptsCount;
  state.events.push_back(SyncEvent{state.pts, ptsCount, frame});
  for (const auto& observer : _eventObservers) observer(account, frame);
  return frame;
}

void Model::skipPts(int64_t account, int64_t count) {
  SyncState& state = _sync[account];
  if (state.epoch.empty()) state.epoch = _epoch;
  // From 5, skipping 3 leads to 8, and the next single event is 9. A client still at 5 expected 6
  // and so notices the gap. A negative count moves nothing.
  state.pts += std::max<int64_t>(count, 0);
}

void Model::startEpoch(int64_t account, std::string epoch) {
  SyncState& state = _sync[account];
  state.epoch = std::move(epoch);
  // Positions count within one epoch, so the number restarts and the old events go with it. An
  // empty epoch text falls back to the model's own at the next use.
  state.pts = 0;
  state.events.clear();
}

const SyncState& Model::sync(int64_t account) {
  // Creates the state on first use, so an account without events still has an epoch and position
  // 0.
  SyncState& state = _sync[account];
  if (state.epoch.empty()) state.epoch = _epoch;
  return state;
}

Json Model::syncMark(int64_t account) {
  const SyncState& state = sync(account);
  return Json{{"epoch", state.epoch}, {"pts", state.pts}};
}

}  // namespace plimo::dev
