/*
 * Reads and writes a row of the chat list, and keeps a list of rows with raised chats on top.
 * ChatRows puts off the moving: raise notes a chat id, and the next list() applies the pending
 * notes in one pass through _settle, so many raises cost one reorder. find searches the rows
 * without settling. Settling replaces the vector's storage, so a pointer from find must not be
 * kept across a list() call or an assignment.
 */
#include "app/records/chat_summary.h"

#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "app/kit/json_read.h"

namespace plimo {

namespace {

// 0000-01-01T00:00:00Z in the proleptic Gregorian calendar.
constexpr int64_t kYearZeroMs = -62'167'219'200'000;

// Tried in the order person, group, bot, so a row with several profiles takes the first. A
// "person" that is not an object is passed over.
BotInfo profileOf(const Json& value) {
  if (const Json& person = kit::memberOrNull(value, "person"); person.is_object()) return BotInfo::fromPerson(person);
  if (kit::hasValue(value, "group")) return BotInfo::fromGroup(kit::memberOrNull(value, "group"));
  const Json* bot = kit::member(value, "bot");
  if (bot == nullptr) throw FormatError("bot: expected object");
  return BotInfo::fromJson(*bot);
}

}  // namespace

ChatSummary ChatSummary::fromJson(const Json& value) {
  kit::expectObject(value, "chat");
  ChatSummary row;
  row.info = profileOf(value);
  if (const Json* last = kit::optObject(value, "last_message")) row.lastMessage = ChatMessage::fromJson(*last);
  row.read = ReadState::fromJson(value);
  if (std::optional<double> cleared = kit::finiteNumber(kit::memberOrNull(value, "cleared_at"))) {
    // An out-of-range clear time becomes none here, while a bad date in the last message throws.
    row.clearedAt = instantFromRealSeconds(*cleared);
  }
  row.room = RoomBlock::tryParse(kit::memberOrNull(value, "room"));
  return row;
}

Json ChatSummary::toJson() const {
  Json out = Json::object();
  const char* key = info.isPerson ? "person" : info.isGroup ? "group" : "bot";
  out[key] = info.toJson();
  out["last_message"] = lastMessage ? lastMessage->toJson() : Json();
  out["read_id"] = read.readId;
  out["bot_read_id"] = read.botReadId;
  out["unread"] = read.unread;
  // Dividing by 1000.0 keeps the milliseconds: 1500 ms is written as 1.5.
  if (clearedAt) out["cleared_at"] = static_cast<double>(epochMs(*clearedAt)) / 1000.0;
  return out;
}

Instant ChatSummary::listDate() const {
  if (lastMessage) return lastMessage->date;
  if (clearedAt) return *clearedAt;
  // With neither a message nor a clear time, the row compares older than one dated at or after the
  // epoch.
  return Instant(std::chrono::milliseconds(kYearZeroMs));
}

int64_t storeSortDate(const ChatSummary& row) {
  if (row.lastMessage) return epochMs(row.lastMessage->date);
  if (row.clearedAt) return epochMs(*row.clearedAt);
  // Differs from listDate: a row with no date gets 0, the epoch, not year zero.
  return 0;
}

// ---- ChatRows --------------------------------------------------------------------------------------

ChatRows& ChatRows::operator=(std::vector<ChatSummary> rows) {
  _rows = std::move(rows);
  // Notes made for the old rows must not reorder the new ones.
  _raised.clear();
  return *this;
}

std::vector<ChatSummary>& ChatRows::list() {
  _settle();
  return _rows;
}

const std::vector<ChatSummary>& ChatRows::list() const {
  // Even the const form may reorder the rows, so it counts as a write when threads share the
  // object.
  _settle();
  return _rows;
}

ChatSummary* ChatRows::find(int64_t chatId) {
  for (ChatSummary& row : _rows) {
    if (row.info.id == chatId) return &row;
  }
  return nullptr;
}

const ChatSummary* ChatRows::find(int64_t chatId) const {
  for (const ChatSummary& row : _rows) {
    if (row.info.id == chatId) return &row;
  }
  return nullptr;
}

void ChatRows::raise(int64_t chatId) {
  // Raising the row already on top, with nothing noted, changes nothing.
  if (_raised.empty() && !_rows.empty() && _rows.front().info.id == chatId) return;
  // With notes pending the front row is not final: for rows 1, 2 after raise(2), raise(1) must
  // still be noted.
  _raised.push_back(chatId);
}

void ChatRows::_settle() const {
  if (_raised.empty()) return;
  // The latest raise of each chat decides its place: newest first.
  std::vector<int64_t> heads;
  std::unordered_set<int64_t> seen;
  // Raises 1, 2, 1 give heads 1, 2, so rows 3, 2, 1 settle as 1, 2, 3.
  for (auto it = _raised.rbegin(); it != _raised.rend(); ++it) {
    if (seen.insert(*it).second) heads.push_back(*it);
  }
  _raised.clear();
  std::unordered_map<int64_t, size_t> at;
  at.reserve(_rows.size());
  // emplace keeps the first index if an id occurs twice; the second row then stays among the rest.
  for (size_t i = 0; i < _rows.size(); ++i) at.emplace(_rows[i].info.id, i);
  std::vector<bool> taken(_rows.size(), false);
  std::vector<ChatSummary> ordered;
  ordered.reserve(_rows.size());
  for (int64_t chat : heads) {
    auto found = at.find(chat);
    // A raised id without a row is forgotten, so adding that row later does not lift it.
    if (found == at.end()) continue;
    taken[found->second] = true;
    ordered.push_back(std::move(_rows[found->second]));
  }
  // Rows not raised keep their relative order. `taken` stops a moved-out row from being moved
  // again.
  for (size_t i = 0; i < _rows.size(); ++i) {
    if (!taken[i]) ordered.push_back(std::move(_rows[i]));
  }
  _rows = std::move(ordered);
}

}  // namespace plimo
