/*
 * Reads a difference answer into one record. A malformed part throws before anything is returned,
 * so a caller never holds a new mark with only some of its changes. Lists that are absent or null
 * come out empty, which reads the same as no changes of that kind.
 */
#include "app/records/difference.h"

namespace plimo {

namespace {

MessageKey keyOf(const Json& entry) {
  kit::expectObject(entry, "entry");
  return MessageKey{kit::reqInt(entry, "chat_id"), kit::reqInt(entry, "id")};
}

// An id list: absent or null gives none; anything else must be a list of integers.
std::vector<int64_t> ids(const Json& value, std::string_view key) {
  if (!kit::hasValue(value, key)) return {};
  return kit::reqIntList(value, key);
}

}  // namespace

Difference Difference::fromJson(const Json& value) {
  kit::expectObject(value, "difference");
  Difference d;
  d.mark = SyncMark{kit::reqString(value, "epoch"), kit::reqInt(value, "pts")};
  d.reset = kit::flag(value, "reset");
  d.more = kit::flag(value, "more");
  d.messages = kit::optList<ChatMessage>(value, "messages", &ChatMessage::fromJson);
  d.deleted = kit::optList<MessageKey>(value, "deleted", keyOf);
  d.chats = kit::optList<ChatSummary>(value, "chats", &ChatSummary::fromJson);
  d.removed = ids(value, "removed");
  d.tooLong = ids(value, "too_long");
  d.pins = ids(value, "pins");
  d.plans = ids(value, "plans");
  d.stale = kit::optList<MessageKey>(value, "stale", keyOf);
  // Read as a list first, then turned into a set, so a repeated chat id counts once.
  const std::vector<int64_t> known = ids(value, "too_long_known");
  d.tooLongKnown = std::set<int64_t>(known.begin(), known.end());
  // The check comes before the dereference; an absent or null "saved" stays none.
  if (kit::hasValue(value, "saved")) d.saved = SavedDiff::fromJson(*kit::member(value, "saved"));
  return d;
}

}  // namespace plimo
