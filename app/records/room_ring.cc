/*
 * Turns a ring frame into a ring with an absolute expiry time. Both identifiers, the caller's id
 * and a positive lifetime are required, and they are checked before the ring is filled in.
 */
#include "app/records/room_ring.h"

#include <algorithm>
#include <cmath>

#include "app/records/room_block.h"

namespace plimo {

std::optional<RoomRing> RoomRing::tryParse(const Json& frame, Instant now) {
  if (!kit::isObject(frame)) return std::nullopt;
  std::optional<std::string> roomId = validRoomId(kit::memberOrNull(frame, "room_id"));
  std::optional<std::string> session = kit::asString(kit::memberOrNull(frame, "session"));
  if (!roomId || !session || !isRoomSessionId(*session)) return std::nullopt;
  const Json& from = kit::memberOrNull(frame, "from");
  if (!kit::isObject(from) || !kit::asInt(kit::memberOrNull(from, "id"))) return std::nullopt;
  // A non-finite number would make the conversion below undefined; it is no ring.
  std::optional<double> expiresIn = kit::finiteNumber(kit::memberOrNull(frame, "expires_in"));
  if (!expiresIn || *expiresIn <= 0) return std::nullopt;
  // Capped before the conversion so the product stays small: 3600 becomes 600 seconds, or 600000
  // ms.
  const double seconds = std::min(*expiresIn, kMaxExpirySeconds);
  RoomRing ring;
  ring.roomId = std::move(*roomId);
  ring.session = std::move(*session);
  ring.title = kit::stringOr(frame, "title");
  ring.from = BotInfo::fromPerson(Json(from));
  // The frame gives a duration, so counting from receipt needs no agreement between the server's
  // clock and this one.
  ring.expiresAt = now + std::chrono::milliseconds(static_cast<int64_t>(std::llround(seconds * 1000)));
  return ring;
}

}  // namespace plimo
