/*
 * Turns a JSON answer into the list of people who have seen a message, taking each usable entry
 * and leaving out the rest.
 */
#include "app/records/seen_by.h"

#include <optional>

namespace plimo {

SeenBy SeenBy::fromJson(const Json& value) {
  SeenBy seen;
  seen.entries = kit::listOr<SeenEntry>(value, "seen", [](const Json& entry) -> std::optional<SeenEntry> {
    std::optional<int64_t> id = entry.is_object() ? kit::asInt(entry.value("id", Json())) : std::nullopt;
    // Only the id is essential: returning none drops this entry, not the list.
    if (!id) return std::nullopt;
    return SeenEntry{*id, kit::stringOr(entry, "username"), kit::stringOr(entry, "name"),
                     kit::stringOr(entry, "avatar")};
  });
  return seen;
}

}  // namespace plimo
