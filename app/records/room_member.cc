/*
 * Reads one roster entry, which stands or falls with its participant identity; the other fields
 * default to zero, empty or false.
 */
#include "app/records/room_member.h"

#include <algorithm>

#include "app/records/room_block.h"

namespace plimo {

bool isParticipantIdentity(std::string_view text) {
  // The length, 2 for the prefix plus 16 digits, is tested first, which keeps begin() + 2 inside
  // the text.
  return text.size() == 18 && text.substr(0, 2) == "p_" &&
         std::all_of(text.begin() + 2, text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<RoomMember> RoomMember::tryParse(const Json& value) {
  if (!kit::isObject(value)) return std::nullopt;
  std::optional<std::string> identity = kit::asString(kit::memberOrNull(value, "p"));
  if (!identity || !isParticipantIdentity(*identity)) return std::nullopt;
  RoomMember member;
  member.identity = std::move(*identity);
  // A missing id gives 0 and does not reject the member.
  member.id = roomCount(kit::memberOrNull(value, "id"));
  member.name = kit::stringOr(value, "name");
  member.avatar = kit::stringOr(value, "avatar");
  member.keeper = kit::flag(value, "keeper");
  return member;
}

}  // namespace plimo
