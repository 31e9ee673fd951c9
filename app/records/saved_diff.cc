/*
 * Reads a sync's saved-messages part all or nothing: a malformed entry throws before any diff is
 * returned.
 */
#include "app/records/saved_diff.h"

namespace plimo {

namespace {

// Ids arrive wrapped in objects, so {"id": 5} gives 5 and a bare 5 throws.
int64_t idOf(const Json& entry) {
  kit::expectObject(entry, "entry");
  return kit::reqInt(entry, "id");
}

}  // namespace

SavedDiff SavedDiff::fromJson(const Json& value) {
  kit::expectObject(value, "saved");
  SavedDiff diff;
  diff.messages = kit::optList<ChatMessage>(value, "messages", &ChatMessage::fromJson);
  diff.deleted = kit::optList<int64_t>(value, "deleted", idOf);
  diff.tooLong = kit::flag(value, "too_long");
  diff.known = kit::flag(value, "known");
  diff.stale = kit::optList<int64_t>(value, "stale", idOf);
  if (const Json* last = kit::member(value, "last_message"); last && !last->is_null()) {
    diff.lastMessage = ChatMessage::fromJson(*last);
  }
  return diff;
}

}  // namespace plimo
