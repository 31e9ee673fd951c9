/*
 * Reads the pin bar leniently and answers lookups by message id. Each pin is parsed on its own, so
 * a bad one costs only itself.
 */
#include "app/records/pin_snapshot.h"

#include "app/kit/json_read.h"

namespace plimo {

std::optional<PinEntry> PinEntry::tryParse(const Json& value) {
  if (!kit::isObject(value)) return std::nullopt;
  std::optional<int64_t> id = kit::asInt(kit::memberOrNull(value, "message_id"));
  // The pin time is required as a sign of a well-formed pin, though it is not stored.
  if (!id || !kit::isNumber(kit::memberOrNull(value, "pinned_at"))) return std::nullopt;
  PinEntry entry;
  entry.messageId = *id;
  entry.remember = kit::flag(value, "remember");
  entry.preview = kit::stringOr(value, "preview");
  entry.kind = kit::stringOr(value, "kind", "text");
  return entry;
}

PinSnapshot PinSnapshot::fromJson(const Json& value) {
  PinSnapshot snapshot;
  // Null when absent, in which case both counters below become 0.
  const Json& remember = kit::memberOrNull(value, "remember");
  snapshot.total = kit::intOr(value, "total", 0);
  snapshot.etag = kit::stringOr(value, "etag");
  snapshot.rememberCount = kit::intOr(remember, "count", 0);
  snapshot.rememberChars = kit::intOr(remember, "chars", 0);
  snapshot.pins = kit::listOr<PinEntry>(value, "pins", PinEntry::tryParse);
  return snapshot;
}

bool PinSnapshot::isPinned(int64_t messageId) const { return entry(messageId) != nullptr; }

// Searches from the front, so of duplicate ids the first wins. The pointer leads into `pins`, and
// changing that list can leave it dangling.
const PinEntry* PinSnapshot::entry(int64_t messageId) const {
  for (const PinEntry& pin : pins) {
    if (pin.messageId == messageId) return &pin;
  }
  return nullptr;
}

}  // namespace plimo
