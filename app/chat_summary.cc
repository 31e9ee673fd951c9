/*
 * Reads one chat row from JSON, writes it back and gives its sort dates. Reading picks a profile
 * first and then takes the optional parts; writing chooses the profile key from the flags in info.
 * Both dates prefer the last message over the cleared date and differ in their last resort.
 */
#include "app/chat_summary.h"

#include "app/kit/json_read.h"

namespace plimo {

namespace {

// 0000-01-01T00:00:00Z in the proleptic Gregorian calendar.
constexpr int64_t kYearZeroMs = -62'167'219'200'000;

BotInfo profileOf(const Json& value) {
  // A "person" that is not an object is passed over, while a "group" of any non-null kind is
  // chosen and goes to fromGroup.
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
  // Without a finite number here the date stays unset and the row is still accepted.
  if (std::optional<double> cleared = kit::finiteNumber(kit::memberOrNull(value, "cleared_at"))) {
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
  // Dividing by 1000.0 keeps the milliseconds: 1500 becomes 1.5.
  if (clearedAt) out["cleared_at"] = static_cast<double>(epochMs(*clearedAt)) / 1000.0;
  return out;
}

Instant ChatSummary::listDate() const {
  if (lastMessage) return lastMessage->date;
  if (clearedAt) return *clearedAt;
  return Instant(std::chrono::milliseconds(kYearZeroMs));
}

int64_t storeSortDate(const ChatSummary& row) {
  if (row.lastMessage) return epochMs(row.lastMessage->date);
  if (row.clearedAt) return epochMs(*row.clearedAt);
  return 0;
}

}  // namespace plimo
