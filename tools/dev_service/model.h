#pragma once

#include <cstdint>
#include <functional>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "tools/dev_service/http_types.h"

namespace plimo::dev {

// Group chats are seen by clients as −(kGroupBase + group id).
inline constexpr int64_t kGroupBase = 1000000000000;

struct Account {
  int64_t id = 0;
  std::string username;
  std::string name;
  std::string avatar;
  std::string about;
  bool bot = false;
  // What a bot does with a text sent to it: "echo" answers with the same text, "" stays silent.
  std::string behaviour;
  // A bot's commands as its profile lists them ([{"command", "description"}, ...]).
  Json commands = Json::array();
  // The "features" object of the account answer (stt, tts, group_files, ...).
  Json features = Json::object();
  int64_t fileBytes = 52428800;
  // Further entries of the answer's "limits" beside "file_bytes" (a file store's "store").
  Json limits = Json::object();
  std::string passwordSalt;
  std::string passwordHash;
};

struct AccountSpec {
  std::string username;
  std::string password;
  std::string name;
  bool bot = false;
  std::string behaviour;
  std::string about;
  Json commands = Json::array();
  Json features = Json::object();
  // 0 picks the next free id.
  int64_t id = 0;
};

enum class ChatKind { person, bot, group };

struct Chat {
  int64_t id = 0;  // the service's own key, never shown to clients
  ChatKind kind = ChatKind::person;
  std::string title;
  std::vector<int64_t> members;
  int64_t groupId = 0;
};

struct Message {
  int64_t id = 0;
  int64_t chat = 0;
  int64_t sender = 0;
  std::string text;
  int64_t date = 0;
  std::string clientId;
  int64_t replyTo = 0;
  // Edits and deletions. A message deleted for both sides stays here, marked; one deleted "for me"
  // lists the accounts that no longer see it.
  bool edited = false;
  int64_t editDate = 0;
  bool deleted = false;
  std::vector<int64_t> hiddenFor;
  // Further members of the message JSON ("forward_from", "saved_from", "file", ...), written after
  // the core ones.
  Json extra = Json::object();
};

struct MessageOptions {
  std::string clientId;
  int64_t replyTo = 0;
  // Becomes Message::extra.
  Json extra = Json::object();
};

// One account's numbered event stream: each recorded frame carries "pts" and "pts_count".
struct SyncEvent {
  int64_t pts = 0;
  int ptsCount = 1;
  Json frame;
};

struct SyncState {
  std::string epoch;
  int64_t pts = 0;
  std::vector<SyncEvent> events;
};

// The in-memory world of one service origin: accounts and their sessions, chats, messages and
// each account's sync position. Not thread-safe; everything runs on the service's main loop.
class Model {
 public:
  using EventObserver = std::function<void(int64_t account, const Json& frame)>;
  using MessageObserver = std::function<void(const Message& message)>;

  explicit Model(std::string epoch);

  // Seconds since the epoch for message dates; the system clock unless replaced.
  void setClock(std::function<int64_t()> nowSeconds) { _nowSeconds = std::move(nowSeconds); }

  // Accounts. addAccount throws HttpError 409 when the username or id is taken.
  Account& addAccount(const AccountSpec& spec);
  Account* account(int64_t id);
  const Account* account(int64_t id) const;
  Account* accountByUsername(std::string_view username);
  bool checkPassword(const Account& account, std::string_view password) const;
  void setPassword(Account& account, std::string_view password);
  // An account known only from another origin's ticket: made on first sight, never signs in here.
  Account& ensureVisitor(int64_t id, const std::string& username, const std::string& name);
  std::vector<const Account*> accounts() const;
  Json accountJson(const Account& account) const;

  // Sessions: opaque bearer tokens. An empty `token` makes a fresh random one.
  std::string openSession(int64_t account, std::string token = {});
  std::optional<int64_t> sessionAccount(std::string_view token) const;
  bool closeSession(std::string_view token);
  int closeSessionsOf(int64_t account);

  // Chats. personChat and botChat return the one chat of that pair, made on first use.
  Chat& personChat(int64_t a, int64_t b);
  Chat& botChat(int64_t user, int64_t bot);
  Chat& addGroup(std::string title, std::vector<int64_t> members);
  Chat* chat(int64_t id);
  const Chat* chat(int64_t id) const;
  // The id a member sees: the peer's account id for person and bot chats, −(kGroupBase + group
  // id) for groups.
  int64_t visibleChatId(const Chat& chat, int64_t viewer) const;
  const Chat* chatSeenAs(int64_t viewer, int64_t visibleId) const;
  std::vector<const Chat*> chatsOf(int64_t account) const;
  bool isMember(const Chat& chat, int64_t account) const;

  // Messages. addMessage records a "message" event for every member and tells the observers.
  const Message& addMessage(int64_t chat, int64_t sender, std::string text, MessageOptions options = {});
  std::vector<const Message*> messages(int64_t chat) const;
  // Any message by its id, deleted ones included; nullptr when unknown.
  Message* findMessage(int64_t id);
  // The "reply" object (or the bare "reply_to") of a message that answers another.
  Json replyJson(const Message& message, int64_t viewer) const;
  Json messageJson(const Message& message, int64_t viewer) const;

  // Sync. recordEvent stamps the frame with the account's next "pts" and "pts_count", keeps
  // it for catch-up and tells the event observers.
  Json recordEvent(int64_t account, Json frame, int ptsCount = 1);
  // Moves the account's position on without events: the client sees a gap.
  void skipPts(int64_t account, int64_t count);
  void startEpoch(int64_t account, std::string epoch);
  const SyncState& sync(int64_t account);
  Json syncMark(int64_t account);

  // State that an endpoint family keeps beside this world: one object per type, made on first use
  // and living as long as the model.
  template <class T>
  T& extra() {
    std::shared_ptr<void>& slot = _extras[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return *static_cast<T*>(slot.get());
  }

  void observeEvents(EventObserver observer) { _eventObservers.push_back(std::move(observer)); }
  void observeMessages(MessageObserver observer) { _messageObservers.push_back(std::move(observer)); }
  // Adds members to the "message" frame a member other than the sender gets (its read state, which
  // the endpoint families keep beside the model).
  using MessageFrameExtras = std::function<void(Json& frame, int64_t member, const Message& message)>;
  void setMessageFrameExtras(MessageFrameExtras extras) { _messageFrameExtras = std::move(extras); }

 private:
  static std::string _hashPassword(std::string_view salt, std::string_view password);

  std::string _epoch;
  std::function<int64_t()> _nowSeconds;
  int64_t _nextAccountId = 1001;
  int64_t _nextChatId = 1;
  int64_t _nextGroupId = 1;
  int64_t _nextMessageId = 1;
  std::map<int64_t, Account> _accounts;
  std::map<std::string, int64_t, std::less<>> _sessions;
  std::map<int64_t, Chat> _chats;
  std::map<std::pair<int64_t, int64_t>, int64_t> _pairChats;
  std::map<int64_t, std::deque<Message>> _messages;
  std::map<int64_t, SyncState> _sync;
  std::vector<EventObserver> _eventObservers;
  std::vector<MessageObserver> _messageObservers;
  MessageFrameExtras _messageFrameExtras;
  std::map<std::type_index, std::shared_ptr<void>> _extras;
};

// Secure random lowercase hexadecimal text of `bytes` bytes.
std::string randomHex(size_t bytes);

}  // namespace plimo::dev
