#pragma once

// One chat-list row: the chat's profile, its newest message, its read marks, when its history was
// cleared, and the live call room of a group. The same JSON form serves the chat-list answers, the
// JSON chat cache and the device message store.

#include <cstdint>
#include <optional>
#include <vector>

#include "app/kit/json_read.h"
#include "app/records/bot_info.h"
#include "app/records/chat_message.h"
#include "app/records/instant.h"
#include "app/records/read_state.h"
#include "app/records/room_block.h"

namespace plimo {

struct ChatSummary {
  BotInfo info;  // its id is the chat id
  std::optional<RoomBlock> room;  // read only; never written
  std::optional<ChatMessage> lastMessage;
  ReadState read;
  std::optional<Instant> clearedAt;

  // The profile from "person" (an object), else "group" (present and not null), else "bot"; the
  // chosen member must be an object, and a row with none of them throws FormatError, as does a
  // malformed "last_message" or read mark.
  static ChatSummary fromJson(const Json& value);
  // Exactly one of "person", "group", "bot"; "last_message" (or null); "read_id", "bot_read_id",
  // "unread"; "cleared_at" in seconds with a millisecond fraction, only when set. No room.
  Json toJson() const;

  // What orders the chat list: the last message's date, else the cleared date, else 1 January of
  // year 0 (before every real date).
  Instant listDate() const;

  friend bool operator==(const ChatSummary&, const ChatSummary&) = default;
};

// The chat list's rows in list order. Bringing a row to the top is only noted; the rows move when
// the list is next read in order, each once, so a burst of messages over many chats does not shift
// the whole list for every message. Every access by position or in order (begin, end, list, insert,
// erase) puts the list in order first; find does not, and finds a row wherever it stands.
class ChatRows {
 public:
  using iterator = std::vector<ChatSummary>::iterator;
  using const_iterator = std::vector<ChatSummary>::const_iterator;

  ChatRows() = default;
  ChatRows(std::vector<ChatSummary> rows) : _rows(std::move(rows)) {}  // NOLINT: a list of rows is a ChatRows
  ChatRows& operator=(std::vector<ChatSummary> rows);

  std::vector<ChatSummary>& list();
  const std::vector<ChatSummary>& list() const;
  iterator begin() { return list().begin(); }
  iterator end() { return list().end(); }
  const_iterator begin() const { return list().begin(); }
  const_iterator end() const { return list().end(); }
  size_t size() const { return _rows.size(); }
  bool empty() const { return _rows.empty(); }
  iterator insert(const_iterator at, ChatSummary row) { return list().insert(at, std::move(row)); }
  iterator erase(const_iterator at) { return list().erase(at); }
  void push_back(ChatSummary row) { list().push_back(std::move(row)); }

  // The first row of the chat, or null. The pointer holds until the list is next put in order.
  ChatSummary* find(int64_t chatId);
  const ChatSummary* find(int64_t chatId) const;
  // The chat's row goes to the top; the latest raised row ends up first.
  void raise(int64_t chatId);

 private:
  void _settle() const;
  // Mutable: reading the list in order settles the raises noted so far.
  mutable std::vector<ChatSummary> _rows;
  mutable std::vector<int64_t> _raised;
};

// The sort key of a row in the device message store: listDate in milliseconds, or 0 when the row has
// neither a last message nor a cleared date.
int64_t storeSortDate(const ChatSummary& row);

}  // namespace plimo
